// Three-dimensional tricubic Hermite splines (drain current over temperature).
#pragma once

#include "spline/spline_records.h"

namespace velka {
// Fills `out` (fields empty on entry) from the table; true when every cell
// was solved. False when a field could not be created, or when a cell matrix
// is singular: that prints a message on standard output and stops, the
// remaining cells stay 0, and the record must not be used.
[[nodiscard]] bool spline3d_coefficients(const Grid3D& in, Spline3D& out);

// Gauss-Jordan inversion with complete pivoting. Row-major; true on success,
// false when singular (det set to 0).
[[nodiscard]] bool matrix_invert(const double* src, int src_row, double* dst, int dst_row, int n,
                                 double* det);
// C = A * B, row-major.
void matrix_multiply(const double* a, int a_row, const double* b, int b_row, double* c, int c_row,
                     int rows_a, int cols_a, int cols_b);

// One tricubic cell in unscaled cell coordinates. Its 64 conditions are the
// value and the seven derivatives f, fx, fy, fz, fxy, fxz, fyz, fxyz
// (q = 0..7) at the eight corners (corner = 4 tx + 2 ty + tz); its 64
// unknowns are the coefficients a[16k + 4l + m] of x^k y^l z^m.
inline constexpr int kTricubicTerms = 64;

// The condition matrix of a cell with widths hx, hy, hz: row 8q + corner,
// column 16k + 4l + m, row-major.
void spline3d_cell_matrix(double hx, double hy, double hz, double* m);

// Solves the cell's conditions b (index 8q + corner) for its coefficients a.
// The matrix is the Kronecker product of three one-dimensional Hermite
// matrices (up to the order of its rows), so the solve is three passes of
// one-dimensional Hermite coefficients instead of a 64 x 64 inversion.
void spline3d_cell_solve(const double* b, double hx, double hy, double hz, double* a);

// Evaluators with multilinear continuation outside the grid.
double spline3d_value(double x, double y, double z, const Spline3D* s);
double spline3d_dx(double x, double y, double z, const Spline3D* s);
double spline3d_dy(double x, double y, double z, const Spline3D* s);
double spline3d_dz(double x, double y, double z, const Spline3D* s);
double spline3d_dxy(double x, double y, double z, const Spline3D* s);
double spline3d_dxz(double x, double y, double z, const Spline3D* s);
double spline3d_dyz(double x, double y, double z, const Spline3D* s);
double spline3d_dxyz(double x, double y, double z, const Spline3D* s);

// Builds the optional packed accelerator of a filled record (for instance
// after reading it from a cache). Safe to call again; a record whose `c` has
// been given up (spline3d_keep_packed_only) keeps its packed block.
void spline3d_pack(Spline3D& s);

// Building the packed block piece by piece, from coefficient planes laid out
// as `c` lays them out (term by term, every node of a term together):
// spline3d_allocate_packed makes the block for the record's counts (false
// when it cannot be made), spline3d_pack_terms copies `terms` planes holding
// the terms first_term, first_term + 1, ... into it.
[[nodiscard]] bool spline3d_allocate_packed(Spline3D& s);
std::int64_t spline3d_packed_terms(const Spline3D& s);
void spline3d_pack_terms(Spline3D& s, int first_term, int terms, const float* planes);

// Whichever form the record holds its coefficients in.
bool spline3d_empty(const Spline3D& s);
// Every coefficient the record holds, packed block or field.
CoefficientSpan spline3d_coefficient_span(const Spline3D& s);

// Releases `c` when the packed block holds the coefficients, so that a loaded
// spline is held once; the evaluators read the packed block alone.
void spline3d_keep_packed_only(Spline3D& s);

}  // namespace velka
