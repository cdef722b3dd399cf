/*
 * Parses numbers and sweep ranges as the user types them. parse_decimal checks the decimal syntax
 * by hand before handing the text to strtod, and parse_si_number strips one trailing SI letter and
 * scales the result. parse_sweep splits the text on colons, parses start and stop, and dispatches
 * on the third field to the linear or the logarithmic generator. Every failure returns empty
 * values and an error that quotes the whole input.
 */
#include "bench/sweep_range.h"

#include <cmath>
#include <cstdlib>

namespace sim::bench {

namespace {

struct Suffix {
    char letter;
    double factor;
};
// Case matters, so 'm' is milli and 'M' is mega; only the last character is checked, so "1k" gives
// 1e3 but "1kHz" fails.
constexpr Suffix kSuffixes[] = {{'f', 1e-15}, {'p', 1e-12}, {'n', 1e-9}, {'u', 1e-6},
                                {'m', 1e-3},  {'k', 1e3},   {'M', 1e6},  {'G', 1e9},
                                {'T', 1e12}};

std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(sep, start);
        parts.push_back(text.substr(start, at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

SweepParse fail(const std::string& text, const std::string& why) {
    return SweepParse{{}, "'" + text + "': " + why};
}

SweepParse linear_sweep(const std::string& text, double start, double stop, double step) {
    if (!(step != 0.0) || !std::isfinite(step)) return fail(text, "the step must not be 0");
    // A zero span gives 0 intervals and a single point; otherwise the step must point from start
    // towards stop, so 0:1:-0.1 gives -10 and fails.
    if ((stop - start) / step < 0.0) return fail(text, "the step goes away from the stop value");
    // For 0:0.3:0.1 this is 2.9999999999999996, which the tolerance below counts as 3 intervals,
    // giving 4 points.
    const double intervals = (stop - start) / step;
    if (intervals + 1.0 > static_cast<double>(kMaxSweepPoints))
        return fail(text, "more than " + std::to_string(kMaxSweepPoints) + " points");
    // A stop value within a millionth of a step of the grid counts as on it.
    const auto count = static_cast<std::size_t>(std::floor(intervals + 1e-6)) + 1;
    SweepParse out;
    // Each value is start plus i steps rather than a running sum, so rounding does not build up
    // along the sweep; the last value may still overshoot the stop slightly, e.g.
    // 0.30000000000000004.
    for (std::size_t i = 0; i < count; ++i) out.values.push_back(start + step * i);
    return out;
}

SweepParse log_sweep(const std::string& text, double start, double stop, double points_per_decade,
                     std::size_t total) {
    if (!(start > 0.0) || !(stop > 0.0))
        return fail(text, "a logarithmic sweep needs positive start and stop values");
    if (stop < start) return fail(text, "the stop value is below the start value");
    const double decades = std::log10(stop / start);
    std::size_t count = total;
    // With decN the count is floor(decades × N) + 1, so 1G:100G:dec10 spans 2 decades and gives 21
    // points; a trailing part of a step is dropped.
    if (count == 0) count = static_cast<std::size_t>(std::floor(decades * points_per_decade + 1e-6)) + 1;
    if (count > kMaxSweepPoints) return fail(text, "too many points");
    SweepParse out;
    if (count == 1) {
        out.values.push_back(start);
        return out;
    }
    // A fixed count spreads the points evenly so the last one lands on stop; decN steps exactly
    // 1/N decade from start, so stop is reached only when the range is a whole number of steps.
    const double per_point = total ? decades / static_cast<double>(count - 1) : 1.0 / points_per_decade;
    for (std::size_t i = 0; i < count; ++i)
        out.values.push_back(start * std::pow(10.0, per_point * static_cast<double>(i)));
    return out;
}

}  // namespace

std::optional<double> parse_decimal(const std::string& text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    auto digits = [&] {
        const std::size_t start = i;
        while (i < n && text[i] >= '0' && text[i] <= '9') ++i;
        return i - start;
    };
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t mantissa = digits();
    if (i < n && text[i] == '.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0) return std::nullopt;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        if (digits() == 0) return std::nullopt;
    }
    if (i != n) return std::nullopt;
    const double value = std::strtod(text.c_str(), nullptr);
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<double> parse_si_number(const std::string& text) {
    if (text.empty()) return std::nullopt;
    std::string digits = text;
    double factor = 1.0;
    for (const Suffix& s : kSuffixes) {
        if (digits.back() == s.letter) {
            factor = s.factor;
            digits.pop_back();
            break;
        }
    }
    const std::optional<double> value = parse_decimal(digits);
    if (!value || !std::isfinite(*value * factor)) return std::nullopt;
    return *value * factor;
}

SweepParse parse_sweep(const std::string& text, int log_points) {
    const std::vector<std::string> parts = split(text, ':');
    std::vector<double> numbers;
    // Only start and stop are parsed here; the third field is either a step or decN and is handled
    // below.
    for (std::size_t i = 0; i < parts.size() && i < 2; ++i) {
        const auto v = parse_si_number(parts[i]);
        if (!v) return fail(text, "'" + parts[i] + "' is not a number (suffixes f p n u m k M G T)");
        numbers.push_back(*v);
    }
    if (parts.size() == 1) {
        if (log_points > 0) return fail(text, "--log needs a range start:stop");
        return SweepParse{{numbers[0]}, ""};
    }
    if (parts.size() == 2) {
        // With N ≥ 2 the points run evenly in log from start to stop, e.g. 1:100 with --log 3
        // gives 1, 10, 100; --log 1 on a range is rejected.
        if (log_points > 1) return log_sweep(text, numbers[0], numbers[1], 0.0, log_points);
        return fail(text, "expected start:stop:step, start:stop:decN, or start:stop with --log N");
    }
    if (parts.size() != 3) return fail(text, "expected start:stop:step");
    const std::string& third = parts[2];
    // rfind at position 0 tests for a "dec" prefix; the rest goes through parse_si_number, so
    // "dec1k" means 1000 points per decade.
    if (third.rfind("dec", 0) == 0) {
        const auto per_decade = parse_si_number(third.substr(3));
        if (!per_decade || !(*per_decade >= 1.0) || std::floor(*per_decade) != *per_decade)
            return fail(text, "decN needs a whole number of points per decade, at least 1");
        return log_sweep(text, numbers[0], numbers[1], *per_decade, 0);
    }
    if (log_points > 0) return fail(text, "--log takes a range start:stop without a step");
    const auto step = parse_si_number(third);
    if (!step) return fail(text, "'" + third + "' is not a step");
    return linear_sweep(text, numbers[0], numbers[1], *step);
}

}  // namespace sim::bench
