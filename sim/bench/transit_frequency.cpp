// fT and fmax of a swept two-port: the frequencies where |h21| and Mason's U
// reach unity, extrapolated along their -20 dB per decade roll-off.
//
// A transistor's gains follow the single-pole roll-off only over a band: below
// it, gate leakage and the output conductance flatten them; above it, the
// extrinsic elements' resonances bend them. The estimate is taken from that
// band alone, and as an average over log-frequency rather than over points,
// so that a denser grid or a longer sweep does not move it.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

#include "bench/two_port.h"

namespace sim::bench {

namespace {

constexpr double kSlopeDbPerDecade = -20.0;

// Deviations from -20 dB per decade that still count as the roll-off, tried
// from the tightest: the tightest band that is wide enough gives the
// estimate least bent by parasitics.
constexpr std::array<double, 4> kSlopeTolerancesDbPerDecade{0.25, 0.5, 1.0, 2.0};

// Width and point count a band needs before a tolerance is accepted.
constexpr double kMinBandDecades = 0.3;
constexpr std::size_t kMinBandPoints = 3;

struct Curve {
    std::vector<double> log_f;   // log10 of frequency, ascending, no repeats
    std::vector<double> level;   // dB
};

// The finite points of a sweep, sorted by frequency (the caller's list need
// not be sorted); of repeated frequencies the first is kept.
Curve usable_points(const std::vector<double>& freq_hz, const std::vector<double>& level_db) {
    std::vector<std::size_t> order;
    const std::size_t n = std::min(freq_hz.size(), level_db.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (std::isfinite(freq_hz[i]) && freq_hz[i] > 0.0 && std::isfinite(level_db[i])) {
            order.push_back(i);
        }
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return freq_hz[a] < freq_hz[b]; });
    order.erase(std::unique(order.begin(), order.end(),
                            [&](std::size_t a, std::size_t b) { return freq_hz[a] == freq_hz[b]; }),
                order.end());
    Curve curve;
    for (const std::size_t i : order) {
        curve.log_f.push_back(std::log10(freq_hz[i]));
        curve.level.push_back(level_db[i]);
    }
    return curve;
}

// Slope at each point (dB per decade), from the secant through its two
// neighbours (one neighbour at the ends): on an uneven grid this weights the
// two segments by their width in log-frequency.
std::vector<double> local_slopes(const Curve& c) {
    const std::size_t n = c.log_f.size();
    std::vector<double> slope(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t lo = i > 0 ? i - 1 : i;
        const std::size_t hi = i + 1 < n ? i + 1 : i;
        slope[i] = (c.level[hi] - c.level[lo]) / (c.log_f[hi] - c.log_f[lo]);
    }
    return slope;
}

struct Band {
    std::size_t first = 0;
    std::size_t last = 0;  // inclusive
    double decades(const Curve& c) const { return c.log_f[last] - c.log_f[first]; }
    std::size_t points() const { return last - first + 1; }
};

// The widest run of consecutive points whose slope lies within the tolerance
// of -20 dB per decade; a band of no points when there is none.
Band widest_rolloff_band(const Curve& c, const std::vector<double>& slope, double tolerance) {
    Band best{0, 0};
    bool found = false;
    std::size_t i = 0;
    while (i < slope.size()) {
        if (std::abs(slope[i] - kSlopeDbPerDecade) > tolerance) {
            ++i;
            continue;
        }
        Band run{i, i};
        while (run.last + 1 < slope.size() &&
               std::abs(slope[run.last + 1] - kSlopeDbPerDecade) <= tolerance) {
            ++run.last;
        }
        if (!found || run.decades(c) > best.decades(c)) best = run;
        found = true;
        i = run.last + 1;
    }
    return found ? best : Band{1, 0};
}

// Level at 1 Hz of the -20 dB per decade line that fits the band: the mean of
// level + 20·log10(f) over log-frequency (trapezoidal), so that every part of
// the band counts by its width, whatever the grid's density there.
double intercept_at_1hz_db(const Curve& c, const Band& band) {
    const auto offset = [&](std::size_t i) { return c.level[i] - kSlopeDbPerDecade * c.log_f[i]; };
    double area = 0.0;
    for (std::size_t i = band.first; i < band.last; ++i) {
        area += 0.5 * (offset(i) + offset(i + 1)) * (c.log_f[i + 1] - c.log_f[i]);
    }
    return area / band.decades(c);
}

// Frequency where a gain (dB) on a -20 dB per decade roll-off reaches 0 dB;
// 0 when the sweep shows no such roll-off.
double unity_gain_by_extrapolation(const std::vector<double>& freq_hz,
                                   const std::vector<double>& level_db) {
    const Curve curve = usable_points(freq_hz, level_db);
    if (curve.log_f.size() < 2) return 0.0;
    const std::vector<double> slope = local_slopes(curve);
    Band chosen{1, 0};
    for (const double tolerance : kSlopeTolerancesDbPerDecade) {
        const Band band = widest_rolloff_band(curve, slope, tolerance);
        if (band.first > band.last) continue;
        if (band.points() >= 2) chosen = band;
        if (band.points() >= kMinBandPoints && band.decades(curve) >= kMinBandDecades) break;
    }
    if (chosen.first > chosen.last) return 0.0;
    return std::pow(10.0, intercept_at_1hz_db(curve, chosen) / -kSlopeDbPerDecade);
}

}  // namespace

TransitFrequencies transit_frequencies(const std::vector<double>& freq_hz,
                                       const std::vector<double>& h21_db,
                                       const std::vector<double>& mason_u_db) {
    TransitFrequencies t;
    t.ft_hz = unity_gain_by_extrapolation(freq_hz, h21_db);
    // U is a power gain: 10·log10 U falls at -20 dB per decade as well.
    t.fmax_hz = unity_gain_by_extrapolation(freq_hz, mason_u_db);
    return t;
}

}  // namespace sim::bench
