// Values measured on a rectangular grid of terminal biases (Vg, Vd), and
// their resampling onto a rectangular grid of intrinsic biases (Vgs, Vds).
//
// Each terminal bias maps to an intrinsic bias by the drops of the DC
// currents across Rg, Rd and Rs. The map is smooth and one-to-one, so a
// target intrinsic bias is found by inverting it (Newton on the
// interpolated map), and every quantity is read there by piecewise-cubic
// Hermite interpolation in the terminal coordinates (slopes by three-point
// differences, exact for quadratics; no smoothing). Targets whose inverse
// lies outside the measured rectangle are outside the measured hull: their
// values continue the edge linearly, kept within the measured range of the
// quantity, and they are flagged.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace sim::extract {

// Piecewise-cubic Hermite interpolation of samples on increasing knots,
// continued linearly beyond them.
double hermite(const std::vector<double>& x, const std::vector<double>& y, double at);
double hermite_slope(const std::vector<double>& x, const std::vector<double>& y, double at);

// The slope along the second axis at (x, y) of the surface that the device
// model builds from a table z[i][j] on knots x, y (piecewise-cubic Hermite
// along each axis, knot slopes the mean of the neighbouring secants and the
// one secant at the ends).
double table_slope_y(const std::vector<double>& x, const std::vector<double>& y,
                     const std::vector<double>& z, double at_x, double at_y);

struct TerminalGrid {
    std::vector<double> vg;  // increasing
    std::vector<double> vd;  // increasing
    // At node (i, j), index i * vd.size() + j.
    std::vector<double> vgs;
    std::vector<double> vds;

    std::size_t index(std::size_t i, std::size_t j) const { return i * vd.size() + j; }
    // Interpolated value of a field given at the nodes.
    double at(const std::vector<double>& field, double vg_at, double vd_at) const;
};

struct InverseBias {
    double vg = 0.0;
    double vd = 0.0;
    bool inside = false;  // within the measured rectangle
    bool converged = false;
};

// The terminal bias whose intrinsic bias is (vgs, vds).
InverseBias invert_bias(const TerminalGrid& grid, double vgs, double vds);

// A field resampled at intrinsic biases: value at the inverse bias (clamped
// to the measured range of the field when outside).
double resample(const TerminalGrid& grid, const std::vector<double>& field,
                const InverseBias& where);

}  // namespace sim::extract
