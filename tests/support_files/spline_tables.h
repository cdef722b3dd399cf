// Small tables for the spline tests: grids sampled from known functions.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "spline/spline_records.h"

namespace spline_tables {

using namespace velka;

using Fn2 = std::function<double(double, double)>;
using Fn3 = std::function<double(double, double, double)>;

// nx and ny are one less than the vector lengths, so they are the last valid indices; e.g. five xs
// give nx = 4 and indices 0..4. f is called at the float-rounded coordinates, so z agrees with the
// stored x and y rather than the original doubles.
inline Grid2D grid2d(const std::vector<double>& xs, const std::vector<double>& ys, const Fn2& f) {
    Grid2D g;
    g.nx = static_cast<int>(xs.size()) - 1;
    g.ny = static_cast<int>(ys.size()) - 1;
    initmem_f1(g.x, 0, g.nx, 0.0);
    initmem_f1(g.y, 0, g.ny, 0.0);
    initmem_f2(g.z, 0, g.nx, 0, g.ny, 0.0);
    for (int i = 0; i <= g.nx; ++i) g.x(i) = static_cast<float>(xs[i]);
    for (int j = 0; j <= g.ny; ++j) g.y(j) = static_cast<float>(ys[j]);
    for (int i = 0; i <= g.nx; ++i)
        for (int j = 0; j <= g.ny; ++j) g.z(i, j) = static_cast<float>(f(g.x(i), g.y(j)));
    return g;
}

// Fills the caller's grid in place; a failed initmem is reported through EXPECT_TRUE, which does
// not stop the test. Unlike grid2d, f receives the exact doubles.
inline void grid2d_double(const std::vector<double>& xs, const std::vector<double>& ys,
                          const Fn2& f, Grid2DDouble& g) {
    g.nx = static_cast<int>(xs.size()) - 1;
    g.ny = static_cast<int>(ys.size()) - 1;
    EXPECT_TRUE(g.x.initmem(0, g.nx) && g.y.initmem(0, g.ny) && g.z.initmem(0, g.nx, 0, g.ny));
    for (int i = 0; i <= g.nx; ++i) g.x(i) = xs[i];
    for (int j = 0; j <= g.ny; ++j) g.y(j) = ys[j];
    for (int i = 0; i <= g.nx; ++i)
        for (int j = 0; j <= g.ny; ++j) g.z(i, j) = f(xs[i], ys[j]);
}

// Works like grid2d in three dimensions, with v sampled at float-rounded x, y and z.
inline Grid3D grid3d(const std::vector<double>& xs, const std::vector<double>& ys,
                     const std::vector<double>& zs, const Fn3& f) {
    Grid3D g;
    g.nx = static_cast<int>(xs.size()) - 1;
    g.ny = static_cast<int>(ys.size()) - 1;
    g.nz = static_cast<int>(zs.size()) - 1;
    initmem_f1(g.x, 0, g.nx, 0.0);
    initmem_f1(g.y, 0, g.ny, 0.0);
    initmem_f1(g.z, 0, g.nz, 0.0);
    initmem_f3(g.v, 0, g.nx, 0, g.ny, 0, g.nz, 0.0);
    for (int i = 0; i <= g.nx; ++i) g.x(i) = static_cast<float>(xs[i]);
    for (int j = 0; j <= g.ny; ++j) g.y(j) = static_cast<float>(ys[j]);
    for (int n = 0; n <= g.nz; ++n) g.z(n) = static_cast<float>(zs[n]);
    for (int i = 0; i <= g.nx; ++i)
        for (int j = 0; j <= g.ny; ++j)
            for (int n = 0; n <= g.nz; ++n)
                g.v(i, j, n) = static_cast<float>(f(g.x(i), g.y(j), g.z(n)));
    return g;
}

// Returns n + 1 evenly spaced points from a to b inclusive; e.g. uniform(0, 1, 4) gives 0, 0.25,
// 0.5, 0.75, 1. n must be positive, since each point divides by n.
inline std::vector<double> uniform(double a, double b, int n) {
    std::vector<double> v(n + 1);
    for (int i = 0; i <= n; ++i) v[i] = a + (b - a) * i / n;
    return v;
}

}  // namespace spline_tables
