// Release of the spline input tables and interpolant records. Every field is
// returned to its allocator and the record is reset, so it can be filled again.
#include "spline/spline_records.h"

#include <cstdint>
#include <cstring>

namespace velka {
namespace {

void release_f1(FloatField1& f) {
    if (!f.empty()) ofree_f1(f);
}

}  // namespace

void release_grid1d(Grid1D& g) {
    release_f1(g.x);
    release_f1(g.y);
    g.n = 0;
}

void release_grid2d(Grid2D& g) {
    release_f1(g.x);
    release_f1(g.y);
    if (!g.z.empty()) ofree_f2(g.z);
    g.nx = g.ny = 0;
}

void release_grid3d(Grid3D& g) {
    release_f1(g.x);
    release_f1(g.y);
    release_f1(g.z);
    if (!g.v.empty()) ofree_f3(g.v);
    g.nx = g.ny = g.nz = 0;
}

namespace {

// A float is finite when its exponent bits are not all ones.
constexpr std::uint32_t kFloatExponentBits = 0x7f800000u;
constexpr std::int64_t kFiniteRun = 64;

std::uint32_t exponent_saturated(const float* v, std::int64_t n) {
    std::uint32_t any = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        std::uint32_t bits;
        std::memcpy(&bits, v + i, sizeof bits);
        any |= static_cast<std::uint32_t>((bits & kFloatExponentBits) == kFloatExponentBits);
    }
    return any;
}

}  // namespace

bool coefficients_finite(const float* values, std::int64_t count) {
    std::int64_t i = 0;
    for (; i + kFiniteRun <= count; i += kFiniteRun)
        if (exponent_saturated(values + i, kFiniteRun) != 0) return false;
    return exponent_saturated(values + i, count - i) == 0;
}

void release_spline1d(Spline1D& s) {
    release_f1(s.x);
    if (!s.c.empty()) ofree_f2(s.c);
    s.n = 0;
    s.xmin = s.xmax = 0.0;
}

void release_spline2d(Spline2D& s) {
    release_f1(s.x);
    release_f1(s.y);
    if (!s.c.empty()) ofree_f4(s.c);
    if (s.packed && !s.packed_shared) g_free(s.packed);
    s.packed = nullptr;
    s.packed_shared = false;
    s.nx = s.ny = 0;
    s.xmin = s.xmax = s.ymin = s.ymax = 0.0;
}

void release_spline3d(Spline3D& s) {
    release_f1(s.x);
    release_f1(s.y);
    release_f1(s.z);
    if (!s.c.empty()) ofree_f6(s.c);
    if (s.packed) {
        g_free(s.packed);
        s.packed = nullptr;
    }
    s.nx = s.ny = s.nz = 0;
    s.xmin = s.xmax = s.ymin = s.ymax = s.zmin = s.zmax = 0.0;
}

}  // namespace velka
