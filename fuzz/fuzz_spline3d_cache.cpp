// Any bytes as a three-dimensional spline cache file.
#include <cmath>
#include <cstdlib>

#include "datafile/coefficient_cache.h"
#include "fuzz_support.h"
#include "spline/spline3d.h"

using namespace velka;

namespace {

// The grid a readable cache claims to stand for: its own counts and knots.
void grid_of(const Spline3D& s, Grid3D& g) {
    g.nx = s.nx, g.ny = s.ny, g.nz = s.nz;
    initmem_f1(g.x, 0, s.nx, 0.0);
    initmem_f1(g.y, 0, s.ny, 0.0);
    initmem_f1(g.z, 0, s.nz, 0.0);
    for (int i = 0; i <= s.nx; ++i) g.x(i) = s.x(i);
    for (int j = 0; j <= s.ny; ++j) g.y(j) = s.y(j);
    for (int n = 0; n <= s.nz; ++n) g.z(n) = s.z(n);
}

// A cache agrees with the grid of its own knots only when its stored ranges
// are the end knots, and never with a grid one knot of which has moved.
void check_agreement(const Spline3D& s) {
    Grid3D g;
    grid_of(s, g);
    const bool ranges_are_ends = s.xmin == g.x(0) && s.xmax == g.x(g.nx) &&
                                 s.ymin == g.y(0) && s.ymax == g.y(g.ny) &&
                                 s.zmin == g.z(0) && s.zmax == g.z(g.nz);
    if (spline3d_cache_difference(s, g).empty() != ranges_are_ends) std::abort();
    if (g.ny > 1) {
        g.y(1) = std::nextafter(g.y(1), g.y(2));
        if (spline3d_cache_difference(s, g).empty()) std::abort();
    }
    release_grid3d(g);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    velka_fuzz::prepare_process();
    static const std::string file = velka_fuzz::scratch_path("device.sim3dsplbin");
    velka_fuzz::write_input(file, data, size);
    Spline3D spline;
    if (read_spline3d_cache(file, spline)) {
        // What was accepted must be usable by the evaluation.
        (void)spline3d_value(0.1, 0.2, 25.0, &spline);
        (void)spline3d_dz(0.1, 0.2, 25.0, &spline);
        check_agreement(spline);
    }
    release_spline3d(spline);
    return 0;
}
