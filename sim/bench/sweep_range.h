// Numbers and sweeps as the user types them: SI unit suffixes (f p n u m k
// M G T, so "1G" is 1e9 and "100m" is 0.1), single values, linear ranges
// "start:stop:step" and logarithmic ranges "start:stop:decN" (N points per
// decade) or "start:stop" with a point count.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace sim::bench {

// A finite number in plain decimal form: an optional sign, digits with an
// optional decimal point, an optional exponent ("-0.3", "5e9", ".5E-3").
// Hexadecimal, "inf", "nan", blanks and trailing text give nullopt.
std::optional<double> parse_decimal(const std::string& text);

// A decimal number with an optional SI suffix; nullopt for anything else.
std::optional<double> parse_si_number(const std::string& text);

struct SweepParse {
    std::vector<double> values;
    std::string error;  // empty on success
};

// "v", "start:stop:step", "start:stop:decN"; with log_points > 0 the form
// "start:stop" gives that many logarithmically spaced points.
SweepParse parse_sweep(const std::string& text, int log_points = 0);

// Largest number of points a sweep may have (guards against typos like a
// step of 1n over 40 G).
constexpr std::size_t kMaxSweepPoints = 1000000;

}  // namespace sim::bench
