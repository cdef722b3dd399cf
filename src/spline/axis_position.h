// Where a query coordinate lies on one spline axis: the node whose polynomial
// applies, the distance from that node and the highest power that is used.
// Shared by the one-, two- and three-dimensional evaluators.
#pragma once

#include <cmath>
#include <cstdint>

namespace velka {
inline constexpr int kCubicPower = 3;   // inside the table: the full cubic
inline constexpr int kLinearPower = 1;  // beyond it: value and slope of the edge node

struct AxisPosition {
    int cell;      // node index of the polynomial
    double d;      // distance from that node
    int power;     // highest power of d that is used (3 inside, 1 outside)
    bool outside;  // strictly below the first or above the last knot
};

// Cell of an inside coordinate: the first knot m >= 1 that is not below x,
// minus one. A coordinate on an interior knot thus belongs to the cell on its
// left, the first knot to cell 0 and the last knot to cell n - 1. This is the
// cell a scan from the lower end finds, by a bisection without data-dependent
// branches (random bias points would mispredict every step); a NaN coordinate
// compares false everywhere and lands in cell 0. The result never exceeds
// n - 1, even for a coordinate beyond the last knot.
template <typename Knot>
inline int cell_of(const Knot* knots, int n, double x) {
    const Knot* base = knots + 1;
    int len = n;
    while (len > 1) {
        const int half = len / 2;
        base = static_cast<double>(base[half - 1]) < x ? base + half : base;
        len -= half;
    }
    int m = static_cast<int>(base - knots) + (static_cast<double>(*base) < x ? 1 : 0);
    if (m > n) m = n;
    return m - 1;
}

// Classifies x against [knots[0], knots[n]] (strict comparisons: the bounds
// themselves are inside) and places it.
template <typename Knot>
inline AxisPosition locate_on_axis(const Knot* knots, int n, double lower, double upper,
                                   double x) {
    if (x < lower) return {0, x - static_cast<double>(knots[0]), kLinearPower, true};
    if (x > upper) return {n, x - static_cast<double>(knots[n]), kLinearPower, true};
    const int i = cell_of(knots, n, x);
    return {i, x - static_cast<double>(knots[i]), kCubicPower, false};
}

// Clamps x into [lower, upper]; inside (and NaN) coordinates are kept.
inline double clamp_to_range(double x, double lower, double upper) {
    if (x < lower) return lower;
    if (x > upper) return upper;
    return x;
}

// Polynomial sum_{p <= power} c[p] d^p and its first and second derivative
// in d, by Horner's rule; `stride` steps between successive coefficients.
template <typename Coef>
inline double poly_value(const Coef* c, int stride, int power, double d) {
    double v = c[power * stride];
    for (int p = power - 1; p >= 0; --p) v = v * d + c[p * stride];
    return v;
}

template <typename Coef>
inline double poly_slope(const Coef* c, int stride, int power, double d) {
    if (power < 1) return 0.0;
    double v = power * c[power * stride];
    for (int p = power - 1; p >= 1; --p) v = v * d + p * c[p * stride];
    return v;
}

// ---------------------------------------------------------------------------
// Bucket index of one axis, kept in a spline's packed block: the knots as
// doubles and, for each of 4n equal buckets over [knots[0], knots[n]], a
// knot index from which the scan for any coordinate of that bucket may
// start. The scan then takes one or two steps on evenly spaced tables and
// gives exactly the cell of the scan from the lower end.
//
// Layout (in doubles): lower, scale, knots[0..n], then 4n int32 starts.
// ---------------------------------------------------------------------------
inline constexpr int kBucketsPerCell = 4;

inline std::int64_t axis_index_doubles(int n) {
    const std::int64_t buckets = static_cast<std::int64_t>(kBucketsPerCell) * n;
    return 2 + (n + 1) + (buckets + 1) / 2;
}

struct AxisIndex {
    double lower;
    double scale;  // buckets per unit of the axis
    int n;
    int buckets;
    const double* knots;
    const std::int32_t* start;
};

inline AxisIndex view_axis_index(const double* area, int n) {
    AxisIndex a;
    a.lower = area[0];
    a.scale = area[1];
    a.n = n;
    a.buckets = kBucketsPerCell * n;
    a.knots = area + 2;
    a.start = reinterpret_cast<const std::int32_t*>(area + 2 + (n + 1));
    return a;
}

// Fills the index of knots[0..n] into `area`. False when the axis has no
// positive finite extent (the caller then keeps no packed block).
template <typename Knot>
inline bool build_axis_index(const Knot* knots, int n, double* area) {
    const double lower = knots[0], upper = knots[n];
    const double span = upper - lower;
    if (!(span > 0.0) || !std::isfinite(span)) return false;
    const int buckets = kBucketsPerCell * n;
    area[0] = lower;
    area[1] = buckets / span;
    for (int m = 0; m <= n; ++m) area[2 + m] = knots[m];
    auto* start = reinterpret_cast<std::int32_t*>(area + 2 + (n + 1));
    auto first_knot_not_below = [&](double v) { return cell_of(knots, n, v) + 1; };
    for (int b = 0; b < buckets; ++b) {
        // First knot not below the lowest coordinate that can fall into
        // bucket b; that edge is lowered a little for the rounding of the
        // bucket computation, so the scan never starts past the answer.
        const double edge = lower + b / area[1];
        const double next = lower + (b + 1) / area[1];
        const double margin = 1e-9 * (std::fabs(edge) + span);
        const int first = b == 0 ? 1 : first_knot_not_below(edge - margin);
        const int last = first_knot_not_below(next + margin);
        // A bucket whose answers are `first` or the knot after it is marked
        // positive: one comparison decides. Others are scanned (negative).
        start[b] = last - first <= 1 ? first : -first;
    }
    return true;
}

// Cell of an inside coordinate through the index (same result as cell_of).
inline int cell_by_index(const AxisIndex& a, double x) {
    const double t = (x - a.lower) * a.scale;
    int b = 0;
    if (t >= a.buckets)
        b = a.buckets - 1;
    else if (t > 0.0)
        b = static_cast<int>(t);
    int m = a.start[b];
    if (m > 0) {
        m += a.knots[m] < x ? 1 : 0;
        return (m > a.n ? a.n : m) - 1;
    }
    m = -m;
    while (m < a.n && a.knots[m] < x) ++m;
    return m - 1;
}

inline AxisPosition locate_by_index(const AxisIndex& a, double lower, double upper, double x) {
    if (x < lower) return {0, x - a.knots[0], kLinearPower, true};
    if (x > upper) return {a.n, x - a.knots[a.n], kLinearPower, true};
    const int i = cell_by_index(a, x);
    return {i, x - a.knots[i], kCubicPower, false};
}

}  // namespace velka
