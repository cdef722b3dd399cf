/*
 * Provides one-dimensional piecewise-cubic Hermite interpolation with two knot-slope rules: a
 * three-point parabola, and the mean of the neighbouring secants. These are combined into tensor
 * interpolation on a rectangular grid, first along the second axis for each first-axis knot, then
 * along the first axis. TerminalGrid::at uses the parabola rule on terminal biases. invert_bias
 * calls it repeatedly in a Newton search with a finite-difference Jacobian. resample then reads a
 * field at the inverse, clamping it to the field's range when the inverse lies outside the grid.
 * table_slope_y uses the secant rule to reproduce the slope the device model takes from a table.
 */
#include "extract/bias_grid.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>

namespace sim::extract {

namespace {

// This caps the Newton iterations. A search that has not met kBiasTolerance by then returns with
// converged false.
constexpr int kNewtonSteps = 40;
constexpr double kBiasTolerance = 1e-9;  // V
constexpr double kDifferenceStep = 1e-4;  // V, for the map's Jacobian
constexpr double kInsideSlack = 1e-9;     // V

// Slope at knot k from the parabola through it and its neighbours.
double knot_slope(const std::vector<double>& x, const std::vector<double>& y, std::size_t k) {
    const std::size_t n = x.size();
    if (n < 2) return 0.0;
    if (n == 2) return (y[1] - y[0]) / (x[1] - x[0]);
    // End knots borrow the parabola through the first or last three knots.
    const std::size_t m = std::clamp<std::size_t>(k, 1, n - 2);
    const double h0 = x[m] - x[m - 1], h1 = x[m + 1] - x[m];
    const double d0 = (y[m] - y[m - 1]) / h0, d1 = (y[m + 1] - y[m]) / h1;
    // This is the interior slope of the parabola. For y = x² on knots 0, 1, 2: d0 = 1 and d1 = 3,
    // so the slope at 1 is (1·1 + 1·3)/2 = 2.
    if (k == m) return (h1 * d0 + h0 * d1) / (h0 + h1);
    // End knots: the slope of the same parabola at the end.
    const double curvature = (d1 - d0) / (h0 + h1);  // second divided difference
    // Same example: curvature = (3 − 1)/2 = 1, so the slope at 0 is 1 − 1·1 = 0, and the slope at
    // 2 (next line) is 3 + 1·1 = 4, both exact.
    if (k == 0) return d0 - curvature * h0;
    return d1 + curvature * h1;
}

// The device model's knot slope: mean of the neighbouring secants.
double secant_mean_slope(const std::vector<double>& x, const std::vector<double>& y, std::size_t k) {
    const std::size_t n = x.size();
    if (n < 2) return 0.0;
    // At the ends, the secant rule uses the one adjacent secant.
    if (k == 0) return (y[1] - y[0]) / (x[1] - x[0]);
    if (k == n - 1) return (y[n - 1] - y[n - 2]) / (x[n - 1] - x[n - 2]);
    return 0.5 * ((y[k] - y[k - 1]) / (x[k] - x[k - 1]) + (y[k + 1] - y[k]) / (x[k + 1] - x[k]));
}

using SlopeRule = double (*)(const std::vector<double>&, const std::vector<double>&, std::size_t);

std::size_t interval_of(const std::vector<double>& x, double at) {
    const auto it = std::upper_bound(x.begin(), x.end(), at);
    // upper_bound finds the first knot above `at`. The interval starts one knot earlier. Clamping
    // to n − 2 puts `at` equal to the last knot into the last interval.
    const std::size_t k = it == x.begin() ? 0 : static_cast<std::size_t>(it - x.begin()) - 1;
    return std::min(k, x.size() - 2);
}

}  // namespace

namespace {

double hermite_with(SlopeRule knot_slope, const std::vector<double>& x,
                    const std::vector<double>& y, double at) {
    // A single knot gives a constant, so interval_of is never reached with fewer than two knots.
    if (x.size() == 1) return y[0];
    // Beyond the knots, the value continues linearly with the end knot's slope.
    if (at <= x.front()) return y.front() + knot_slope(x, y, 0) * (at - x.front());
    if (at >= x.back()) return y.back() + knot_slope(x, y, x.size() - 1) * (at - x.back());
    const std::size_t k = interval_of(x, at);
    const double h = x[k + 1] - x[k];
    const double t = (at - x[k]) / h;
    const double t2 = t * t, t3 = t2 * t;
    // These are the cubic Hermite basis functions in t ∈ [0, 1]. Slopes are scaled by h because
    // they are per unit of x, not of t.
    return (2 * t3 - 3 * t2 + 1) * y[k] + (t3 - 2 * t2 + t) * h * knot_slope(x, y, k) +
           (-2 * t3 + 3 * t2) * y[k + 1] + (t3 - t2) * h * knot_slope(x, y, k + 1);
}

double hermite_slope_with(SlopeRule knot_slope, const std::vector<double>& x,
                          const std::vector<double>& y, double at) {
    if (x.size() == 1) return 0.0;
    if (at <= x.front()) return knot_slope(x, y, 0);
    if (at >= x.back()) return knot_slope(x, y, x.size() - 1);
    const std::size_t k = interval_of(x, at);
    const double h = x[k + 1] - x[k];
    const double t = (at - x[k]) / h;
    const double t2 = t * t;
    // This is the t-derivative of the basis above, divided by h to convert dt to dx.
    return ((6 * t2 - 6 * t) * y[k] + (3 * t2 - 4 * t + 1) * h * knot_slope(x, y, k) +
            (-6 * t2 + 6 * t) * y[k + 1] + (3 * t2 - 2 * t) * h * knot_slope(x, y, k + 1)) /
           h;
}

}  // namespace

double hermite(const std::vector<double>& x, const std::vector<double>& y, double at) {
    return hermite_with(knot_slope, x, y, at);
}

double hermite_slope(const std::vector<double>& x, const std::vector<double>& y, double at) {
    return hermite_slope_with(knot_slope, x, y, at);
}

double table_slope_y(const std::vector<double>& x, const std::vector<double>& y,
                     const std::vector<double>& z, double at_x, double at_y) {
    std::vector<double> along_x(x.size());
    std::vector<double> row(y.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        // z is row-major in (x, y). Each x knot first gets the y-slope of its row, then those
        // slopes are interpolated along x.
        for (std::size_t j = 0; j < y.size(); ++j) row[j] = z[i * y.size() + j];
        along_x[i] = hermite_slope_with(secant_mean_slope, y, row, at_y);
    }
    return hermite_with(secant_mean_slope, x, along_x, at_x);
}

double TerminalGrid::at(const std::vector<double>& field, double vg_at, double vd_at) const {
    std::vector<double> along_vg(vg.size());
    std::vector<double> row(vd.size());
    for (std::size_t i = 0; i < vg.size(); ++i) {
        // Each Vg row is interpolated at vd_at, then the row results are interpolated at vg_at.
        // The field must use the index(i, j) layout.
        for (std::size_t j = 0; j < vd.size(); ++j) row[j] = field[index(i, j)];
        along_vg[i] = hermite(vd, row, vd_at);
    }
    return hermite(vg, along_vg, vg_at);
}

InverseBias invert_bias(const TerminalGrid& grid, double vgs, double vds) {
    // Start from the nearest node's terminal bias shifted by its drops.
    std::size_t best = 0;
    double best_d = INFINITY;
    for (std::size_t k = 0; k < grid.vgs.size(); ++k) {
        // The nearest node is measured by plain Euclidean distance in (vgs, vds), using node
        // order, so `best` decodes as row best / nd and column best % nd.
        const double d = std::hypot(grid.vgs[k] - vgs, grid.vds[k] - vds);
        if (d < best_d) {
            best_d = d;
            best = k;
        }
    }
    const std::size_t nd = grid.vd.size();
    InverseBias r;
    // This assumes the node's drops hold nearby. For example, a node at vg = −0.5 with vgs = −0.52
    // and target vgs = −0.4 starts at vg = −0.38.
    r.vg = grid.vg[best / nd] + (vgs - grid.vgs[best]);
    r.vd = grid.vd[best % nd] + (vds - grid.vds[best]);
    for (int step = 0; step < kNewtonSteps; ++step) {
        const double fgs = grid.at(grid.vgs, r.vg, r.vd) - vgs;
        const double fds = grid.at(grid.vds, r.vg, r.vd) - vds;
        // Convergence is tested before a step is taken, so r holds the point that met the
        // tolerance.
        if (std::hypot(fgs, fds) < kBiasTolerance) {
            r.converged = true;
            break;
        }
        Eigen::Matrix2d j;
        // Each Jacobian column is a forward difference of kDifferenceStep in one terminal bias,
        // reusing the residuals just computed.
        j(0, 0) = (grid.at(grid.vgs, r.vg + kDifferenceStep, r.vd) - vgs - fgs) / kDifferenceStep;
        j(1, 0) = (grid.at(grid.vds, r.vg + kDifferenceStep, r.vd) - vds - fds) / kDifferenceStep;
        j(0, 1) = (grid.at(grid.vgs, r.vg, r.vd + kDifferenceStep) - vgs - fgs) / kDifferenceStep;
        j(1, 1) = (grid.at(grid.vds, r.vg, r.vd + kDifferenceStep) - vds - fds) / kDifferenceStep;
        const Eigen::Vector2d d = j.partialPivLu().solve(Eigen::Vector2d(fgs, fds));
        // A singular or non-finite step ends the search unconverged, which also leaves inside
        // false.
        if (!d.allFinite()) break;
        r.vg -= d(0);
        r.vd -= d(1);
    }
    // Only a converged inverse within the grid rectangle, widened by kInsideSlack, counts as
    // inside.
    r.inside = r.converged && r.vg >= grid.vg.front() - kInsideSlack &&
               r.vg <= grid.vg.back() + kInsideSlack && r.vd >= grid.vd.front() - kInsideSlack &&
               r.vd <= grid.vd.back() + kInsideSlack;
    return r;
}

double resample(const TerminalGrid& grid, const std::vector<double>& field, const InverseBias& where) {
    const double value = grid.at(field, where.vg, where.vd);
    if (where.inside) return value;
    // Outside the rectangle, the linearly continued value is clamped to the field's node range.
    // For example, with nodes spanning 0 to 10, an extrapolated 12 becomes 10.
    const auto [lo, hi] = std::minmax_element(field.begin(), field.end());
    return std::clamp(value, *lo, *hi);
}

}  // namespace sim::extract
