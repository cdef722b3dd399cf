// Input tables and interpolant records of the one-, two- and three-dimensional
// cubic Hermite splines. The first axis is always the gate-source voltage, the
// second the drain-source voltage, the third (3-D) the temperature.
#pragma once

#include <cstdint>

#include "support/array_fields.h"

namespace velka {

// The value fresh coefficient and slope fields are filled with before a fit
// writes them (never read as a result).
inline constexpr double kCoefficientFill = 100.0;
// One-dimensional table (finger-count and finger-width scaling).
struct Grid1D {
    std::int32_t n = 0;  // index of the last knot
    FloatField1 x;       // [0..n] knots, strictly increasing
    FloatField1 y;       // [0..n] values
};

struct Spline1D {
    std::int32_t n = 0;
    double xmin = 0.0;
    double xmax = 0.0;
    FloatField1 x;  // [0..n] knot copy
    FloatField2 c;  // [0..3][0..n]: on [x[i], x[i+1]] f = sum_k c[k][i] (x - x[i])^k
};

// Two-dimensional table on a rectilinear grid.
struct Grid2D {
    std::int32_t nx = 0;  // index of the last first-axis knot
    std::int32_t ny = 0;  // index of the last second-axis knot
    FloatField1 x;        // [0..nx]
    FloatField1 y;        // [0..ny]
    FloatField2 z;        // [0..nx][0..ny]
};

// `packed` is an evaluation accelerator built from `c` and the knots (at fit
// time, or by spline2d_pack / spline3d_pack for records filled directly):
// each cell's coefficients contiguous, plus a lookup of the cells. Its layout
// belongs to the evaluators; nothing else reads it. The record's fields and
// their index order are what the caches and the function-coefficient file
// rely on. Released by release_spline2d / release_spline3d.
struct Spline2D {
    std::int32_t nx = 0;
    std::int32_t ny = 0;
    double xmin = 0.0;
    double xmax = 0.0;
    double ymin = 0.0;
    double ymax = 0.0;
    FloatField1 x;  // [0..nx]
    FloatField1 y;  // [0..ny]
    FloatField4 c;  // [0..3][0..3][0..nx][0..ny]: c[k][l][i][j]
    double* packed = nullptr;  // optional accelerator (tracked allocator)
    // `packed` lies inside a block that holds several records' blocks
    // (spline2d_prepare_packed_together); its owner releases that block.
    bool packed_shared = false;
};

// Double-precision twins used to resample tables for the Fourier fit.
struct Grid2DDouble {
    std::int32_t nx = 0;
    std::int32_t ny = 0;
    DoubleField1 x;
    DoubleField1 y;
    DoubleField2 z;
};

struct Spline2DDouble {
    std::int32_t nx = 0;
    std::int32_t ny = 0;
    double xmin = 0.0;
    double xmax = 0.0;
    double ymin = 0.0;
    double ymax = 0.0;
    DoubleField1 x;
    DoubleField1 y;
    DoubleField4 c;  // [0..3][0..3][0..nx][0..ny]
};

// Three-dimensional table: drain current over Vgs, Vds and temperature.
struct Grid3D {
    std::int32_t nx = 0;
    std::int32_t ny = 0;
    std::int32_t nz = 0;
    FloatField1 x;  // [0..nx]
    FloatField1 y;  // [0..ny]
    FloatField1 z;  // [0..nz]
    FloatField3 v;  // [0..nx][0..ny][0..nz]
};

struct Spline3D {
    std::int32_t nx = 0;
    std::int32_t ny = 0;
    std::int32_t nz = 0;
    double xmin = 0.0;
    double xmax = 0.0;
    double ymin = 0.0;
    double ymax = 0.0;
    double zmin = 0.0;
    double zmax = 0.0;
    FloatField1 x;
    FloatField1 y;
    FloatField1 z;
    FloatField6 c;  // [0..3][0..3][0..3][0..nx][0..ny][0..nz]: c[k][l][m][i][j][n]
    // Optional accelerator, owned (tracked allocator); single precision like
    // `c`, whose values it copies exactly.
    float* packed = nullptr;
};

// The coefficients of a record as one run of single-precision values.
struct CoefficientSpan {
    const float* data = nullptr;
    std::int64_t count = 0;
};

// Whether every coefficient is finite. The check runs without a branch per
// value over runs of a fixed length, which the compiler turns into
// whole-register operations: a loaded spline holds megabytes of
// coefficients, and a test and jump per value cost more than reading them.
bool coefficients_finite(const float* values, std::int64_t count);
inline bool coefficients_finite(CoefficientSpan c) { return coefficients_finite(c.data, c.count); }

// Release every field of a record (empty fields are skipped); the record is
// left empty and may be filled again.
void release_grid1d(Grid1D& g);
void release_grid2d(Grid2D& g);
void release_grid3d(Grid3D& g);
void release_spline1d(Spline1D& s);
void release_spline2d(Spline2D& s);
void release_spline3d(Spline3D& s);

}  // namespace velka
