// Two-dimensional bicubic Hermite splines: coefficients from a table and
// evaluation with partial derivatives and continuation beyond the table.
#pragma once

#include "spline/spline_records.h"

namespace velka {
// Builds `out` (its fields must be empty) from the table; false when a field
// could not be created (a table too large for the memory at hand).
[[nodiscard]] bool spline2d_coefficients(const Grid2D& in, Spline2D& out);
[[nodiscard]] bool spline2d_coefficients_double(const Grid2DDouble& in, Spline2DDouble& out);

// Plain family: linear continuation outside the table.
double spline2d_value(double x, double y, const Spline2D* s);
double spline2d_dx(double x, double y, const Spline2D* s);
double spline2d_dy(double x, double y, const Spline2D* s);
double spline2d_dxx(double x, double y, const Spline2D* s);
double spline2d_dyy(double x, double y, const Spline2D* s);

// Value and both first partials of the plain family at one point, located
// once: the same three results as spline2d_value, spline2d_dx, spline2d_dy.
struct SurfaceValueSlopes {
    double value;
    double dx;
    double dy;
};
SurfaceValueSlopes spline2d_value_slopes(double x, double y, const Spline2D* s);

// Saturating family: continuation with reach wx, wy (both > 0).
double spline2d_value_sat(double x, double y, const Spline2D* s, double wx, double wy);
double spline2d_dx_sat(double x, double y, const Spline2D* s, double wx, double wy);
double spline2d_dy_sat(double x, double y, const Spline2D* s, double wx, double wy);

// Slot adapters of the plain family (drop wx, wy).
double spline2d_value_slot(double x, double y, const Spline2D* s, double wx, double wy);
double spline2d_dx_slot(double x, double y, const Spline2D* s, double wx, double wy);
double spline2d_dy_slot(double x, double y, const Spline2D* s, double wx, double wy);

// g(d, w) = w tanh(d / w) and its slope 1 / cosh^2(d / w).
double sat_distance(double d, double w);
double sat_distance_slope(double d, double w);

double spline2d_value_double(double x, double y, const Spline2DDouble* s);

// Builds (or rebuilds) the optional packed accelerator of a record whose
// fields were filled directly (for instance from a function-coefficient
// file). Evaluators also work without it, from `c`.
void spline2d_pack(Spline2D& s);

// As spline2d_coefficients, with the coefficients written straight into the
// packed block: `c` stays empty, so the surface is held once, in the layout
// the evaluators read. The same values as spline2d_coefficients gives.
[[nodiscard]] bool spline2d_coefficients_packed(const Grid2D& in, Spline2D& out);

// Prepares an empty `out` for coefficients computed elsewhere (a cache):
// knots and bounds from the table, the packed block with its axis index. The
// nodes' coefficients (spline2d_packed_nodes, sixteen a node, node (i, j) at
// i (ny + 1) + j, c[k][l] at 4k + l) are left for the caller to write.
[[nodiscard]] bool spline2d_prepare_packed(const Grid2D& in, Spline2D& out);
float* spline2d_packed_nodes(const Spline2D& s);
// As spline2d_prepare_packed for `count` records at once, their packed blocks
// laid one after another in a single allocation, so that a load touches one
// block instead of many (it goes on large pages where the system offers
// them). Gives that allocation, which the caller releases with g_free after
// release_spline2d of every record; null (every record left empty) when it
// cannot be made.
[[nodiscard]] double* spline2d_prepare_packed_together(const Grid2D* tables, Spline2D* out,
                                                       int count);

// Whichever form the record holds its coefficients in.
bool spline2d_empty(const Spline2D& s);
// The table value at node (i, j), 0 <= i <= nx, 0 <= j <= ny: the node's
// constant coefficient.
double spline2d_node_value(const Spline2D& s, int i, int j);
// Every coefficient the record holds, in one span (those a node does not
// define included).
CoefficientSpan spline2d_coefficient_span(const Spline2D& s);

}  // namespace velka
