// Two- and three-dimensional cosine-series records.
#pragma once

#include <cstdint>

#include "support/array_fields.h"

namespace velka {

// One full period of the cosine series.
inline constexpr double kTwoPi = 6.283185307179586;
struct Fourier2D {
    std::int32_t N1 = 0;  // highest harmonic on the first axis (Vgs)
    std::int32_t N2 = 0;  // highest harmonic on the second axis (Vds)
    double x0 = 0.0, x1 = 0.0, xmin = 0.0, xmax = 0.0, fx = 0.0;
    double y0 = 0.0, y1 = 0.0, ymin = 0.0, ymax = 0.0, fy = 0.0;
    DoubleField2 coefficients;  // [0..N1][0..N2]
};

struct Fourier3D {
    std::int32_t N1 = 0, N2 = 0, N3 = 0;
    double x0 = 0.0, x1 = 0.0, xmin = 0.0, xmax = 0.0, fx = 0.0;
    double y0 = 0.0, y1 = 0.0, ymin = 0.0, ymax = 0.0, fy = 0.0;
    double z0 = 0.0, z1 = 0.0, zmin = 0.0, zmax = 0.0, fz = 0.0;
    DoubleField3 coefficients;  // [0..N1][0..N2][0..N3]
};

}  // namespace velka
