// Where a query coordinate lies on one spline axis: the node whose polynomial
// applies, the distance from that node and the highest power that is used.
// Shared by the one-, two- and three-dimensional evaluators.
#pragma once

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
// left, the first knot to cell 0 and the last knot to cell n - 1. Bisection
// with the same comparison as a scan from the lower end, so both agree; a
// NaN coordinate compares false everywhere and lands in cell 0.
template <typename Knot>
inline int cell_of(const Knot* knots, int n, double x) {
    int lo = 1;
    int hi = n;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (static_cast<double>(knots[mid]) < x)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo - 1;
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
inline double poly_value(const double* c, int stride, int power, double d) {
    double v = c[power * stride];
    for (int p = power - 1; p >= 0; --p) v = v * d + c[p * stride];
    return v;
}

inline double poly_slope(const double* c, int stride, int power, double d) {
    if (power < 1) return 0.0;
    double v = power * c[power * stride];
    for (int p = power - 1; p >= 1; --p) v = v * d + p * c[p * stride];
    return v;
}

inline double poly_curvature(const double* c, int stride, int power, double d) {
    if (power < 2) return 0.0;
    double v = power * (power - 1) * c[power * stride];
    for (int p = power - 1; p >= 2; --p) v = v * d + p * (p - 1) * c[p * stride];
    return v;
}
