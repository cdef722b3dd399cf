// Layout of the packed evaluation block of the two-dimensional splines: the
// per-node coefficients, each node's sixteen values contiguous in single
// precision (as the coefficient field holds them; one cache line a node),
// followed by the bucket index of both axes. Offsets are counted in doubles.
#pragma once

#include <cstdint>

#include "spline/axis_position.h"

namespace velka {
// The block starts at the first cache-line boundary inside its allocation,
// so that a node's coefficients share as few lines as possible.
inline constexpr std::uintptr_t kCacheLine = 64;
inline constexpr std::int64_t kAlignmentSlackDoubles = kCacheLine / sizeof(double);

inline double* packed_base(double* allocation) {
    const auto a = reinterpret_cast<std::uintptr_t>(allocation);
    return reinterpret_cast<double*>((a + kCacheLine - 1) & ~(kCacheLine - 1));
}
inline const double* packed_base(const double* allocation) {
    return packed_base(const_cast<double*>(allocation));
}

inline constexpr int kSurfaceTerms = 16;  // bicubic coefficients of one node

// Two dimensions: node (i, j), 0 <= i <= nx, 0 <= j <= ny, at float
// 16 (i (ny + 1) + j) of the block; the coefficients take this many doubles.
inline std::int64_t packed2d_coefficients(int nx, int ny) {
    return static_cast<std::int64_t>(nx + 1) * (ny + 1) * kSurfaceTerms * sizeof(float) /
           sizeof(double);
}
inline float* packed2d_nodes(double* block) { return reinterpret_cast<float*>(block); }
inline const float* packed2d_nodes(const double* block) {
    return reinterpret_cast<const float*>(block);
}
inline std::int64_t packed2d_x_index(int nx, int ny) { return packed2d_coefficients(nx, ny); }
inline std::int64_t packed2d_y_index(int nx, int ny) {
    return packed2d_x_index(nx, ny) + axis_index_doubles(nx);
}
inline std::int64_t packed2d_doubles(int nx, int ny) {
    return packed2d_y_index(nx, ny) + axis_index_doubles(ny);
}

}  // namespace velka
