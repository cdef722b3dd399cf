// Speed of the interpolation routines against straightforward baselines, on
// tables of a realistic size: 41 gate-source by 61 drain-source voltages, and
// 5 temperatures for the drain current over temperature.
//
//   1. spline value + both slopes at random interior points, against the
//      bicubic two-dimensional interpolation of GSL on the same table;
//   2. cosine-series value + both slopes at N1 = N2 = 15, against the series
//      written out with a trigonometric call per term;
//   3. the tricubic fit of the 5 x 41 x 61 table, against one 64 x 64
//      inversion per cell (timed on a sample of cells and scaled);
//   4. the cosine-series fit of one 41 x 61 table with the loader's step
//      rules, against the mirrored double sum written out term by term.
//
// After the benchmarks have run, the four speed ratios are printed.
#include <benchmark/benchmark.h>
#include <gsl/gsl_interp2d.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "fourier/fourier_eval.h"
#include "fourier/fourier_fit.h"
#include "spline/spline2d.h"
#include "spline/spline3d.h"

using namespace velka;

namespace {

constexpr int kVgs = 41;
constexpr int kVds = 61;
constexpr int kTemps = 5;
constexpr double kVgsLow = -1.5, kVgsHigh = 0.5;
constexpr double kVdsLow = 0.0, kVdsHigh = 6.0;
constexpr double kTempsC[kTemps] = {-40.0, 0.0, 25.0, 85.0, 125.0};
constexpr int kQueryPoints = 1024;
constexpr int kHarmonics = 15;
constexpr double kTwoPi = 6.283185307179586;

// The fixed tables below always fit; a failure is a defect worth stopping for.
void require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "interp_bench: %s failed\n", what);
    std::abort();
}

// Drain current in mA of a typical transistor over Vgs, Vds and temperature.
double drain_current(double vgs, double vds, double temp) {
    const double channel = 60.0 * (1.0 + std::tanh(2.5 * (vgs + 0.6)));
    return channel * std::tanh(1.8 * vds) * (1.0 + 0.04 * vds) * (1.0 - 0.0015 * (temp - 25.0));
}

double vgs_knot(int i) { return kVgsLow + (kVgsHigh - kVgsLow) * i / (kVgs - 1); }
double vds_knot(int j) { return kVdsLow + (kVdsHigh - kVdsLow) * j / (kVds - 1); }

// ---------------------------------------------------------------------------
// Shared tables, built once.
// ---------------------------------------------------------------------------
struct Tables {
    Grid2D grid;
    Spline2D spline;
    Grid2DDouble grid_double;
    Spline2DDouble spline_double;
    Grid3D grid3;
    Fourier2D series;
    std::vector<double> qx, qy;  // random interior query points

    // GSL's interpolant of the same (single-precision) table.
    std::vector<double> gx, gy, gz;
    gsl_interp2d* gsl = nullptr;
    gsl_interp_accel* xacc = nullptr;
    gsl_interp_accel* yacc = nullptr;

    Tables() {
        grid.nx = kVgs - 1;
        grid.ny = kVds - 1;
        initmem_f1(grid.x, 0, grid.nx, 0.0);
        initmem_f1(grid.y, 0, grid.ny, 0.0);
        initmem_f2(grid.z, 0, grid.nx, 0, grid.ny, 0.0);
        for (int i = 0; i < kVgs; ++i) grid.x(i) = static_cast<float>(vgs_knot(i));
        for (int j = 0; j < kVds; ++j) grid.y(j) = static_cast<float>(vds_knot(j));
        for (int i = 0; i < kVgs; ++i)
            for (int j = 0; j < kVds; ++j)
                grid.z(i, j) = static_cast<float>(drain_current(grid.x(i), grid.y(j), 25.0));
        require(spline2d_coefficients(grid, spline), "the spline fit");

        grid_double.nx = grid.nx;
        grid_double.ny = grid.ny;
        require(grid_double.x.initmem(0, grid.nx) && grid_double.y.initmem(0, grid.ny) &&
                    grid_double.z.initmem(0, grid.nx, 0, grid.ny),
                "the double table");
        for (int i = 0; i < kVgs; ++i) grid_double.x(i) = grid.x(i);
        for (int j = 0; j < kVds; ++j) grid_double.y(j) = grid.y(j);
        for (int i = 0; i < kVgs; ++i)
            for (int j = 0; j < kVds; ++j) grid_double.z(i, j) = grid.z(i, j);
        require(spline2d_coefficients_double(grid_double, spline_double), "the double spline fit");

        grid3.nx = grid.nx;
        grid3.ny = grid.ny;
        grid3.nz = kTemps - 1;
        initmem_f1(grid3.x, 0, grid3.nx, 0.0);
        initmem_f1(grid3.y, 0, grid3.ny, 0.0);
        initmem_f1(grid3.z, 0, grid3.nz, 0.0);
        initmem_f3(grid3.v, 0, grid3.nx, 0, grid3.ny, 0, grid3.nz, 0.0);
        for (int i = 0; i < kVgs; ++i) grid3.x(i) = grid.x(i);
        for (int j = 0; j < kVds; ++j) grid3.y(j) = grid.y(j);
        for (int n = 0; n < kTemps; ++n) grid3.z(n) = static_cast<float>(kTempsC[n]);
        for (int i = 0; i < kVgs; ++i)
            for (int j = 0; j < kVds; ++j)
                for (int n = 0; n < kTemps; ++n)
                    grid3.v(i, j, n) = static_cast<float>(drain_current(grid.x(i), grid.y(j), kTempsC[n]));

        std::mt19937 rng(2024);
        std::uniform_real_distribution<double> ux(kVgsLow, kVgsHigh), uy(kVdsLow, kVdsHigh);
        for (int n = 0; n < kQueryPoints; ++n) {
            qx.push_back(ux(rng));
            qy.push_back(uy(rng));
        }

        series.N1 = series.N2 = kHarmonics;
        series.x0 = kVgsLow - 0.5, series.x1 = 2 * kVgsHigh - kVgsLow + 0.75;
        series.xmin = kVgsLow, series.xmax = kVgsHigh, series.fx = 1.0 / (series.x1 - series.x0);
        series.y0 = kVdsLow - 1.5, series.y1 = 2 * kVdsHigh - kVdsLow + 2.25;
        series.ymin = kVdsLow, series.ymax = kVdsHigh, series.fy = 1.0 / (series.y1 - series.y0);
        require(series.coefficients.initmem(0, kHarmonics, 0, kHarmonics), "the series");
        std::uniform_real_distribution<double> ua(-1.0, 1.0);
        for (int k = 0; k <= kHarmonics; ++k)
            for (int l = 0; l <= kHarmonics; ++l)
                series.coefficients(k, l) = 50.0 * ua(rng) / (1.0 + k * k + l * l);

        for (int i = 0; i < kVgs; ++i) gx.push_back(grid.x(i));
        for (int j = 0; j < kVds; ++j) gy.push_back(grid.y(j));
        gz.assign(kVgs * kVds, 0.0);
        gsl = gsl_interp2d_alloc(gsl_interp2d_bicubic, kVgs, kVds);
        for (int i = 0; i < kVgs; ++i)
            for (int j = 0; j < kVds; ++j) gsl_interp2d_set(gsl, gz.data(), i, j, grid.z(i, j));
        gsl_interp2d_init(gsl, gx.data(), gy.data(), gz.data(), kVgs, kVds);
        xacc = gsl_interp_accel_alloc();
        yacc = gsl_interp_accel_alloc();
    }
};

Tables& tables() {
    static Tables t;
    return t;
}

// ---------------------------------------------------------------------------
// 1. Spline value and slopes.
// ---------------------------------------------------------------------------
void BM_SplineEval_Ours(benchmark::State& state) {
    const Tables& t = tables();
    for (auto _ : state) {
        double sum = 0.0;
        for (int n = 0; n < kQueryPoints; ++n) {
            sum += spline2d_value(t.qx[n], t.qy[n], &t.spline);
            sum += spline2d_dx(t.qx[n], t.qy[n], &t.spline);
            sum += spline2d_dy(t.qx[n], t.qy[n], &t.spline);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kQueryPoints);
}

// The same three results from the combined evaluator the device uses when it
// needs a table value with its slopes: the cell is located once.
void BM_SplineEvalCombined_Ours(benchmark::State& state) {
    const Tables& t = tables();
    for (auto _ : state) {
        double sum = 0.0;
        for (int n = 0; n < kQueryPoints; ++n) {
            const SurfaceValueSlopes f = spline2d_value_slopes(t.qx[n], t.qy[n], &t.spline);
            sum += f.value + f.dx + f.dy;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kQueryPoints);
}

void BM_SplineEval_Gsl(benchmark::State& state) {
    Tables& t = tables();
    for (auto _ : state) {
        double sum = 0.0;
        for (int n = 0; n < kQueryPoints; ++n) {
            sum += gsl_interp2d_eval(t.gsl, t.gx.data(), t.gy.data(), t.gz.data(), t.qx[n], t.qy[n], t.xacc, t.yacc);
            sum += gsl_interp2d_eval_deriv_x(t.gsl, t.gx.data(), t.gy.data(), t.gz.data(), t.qx[n], t.qy[n], t.xacc, t.yacc);
            sum += gsl_interp2d_eval_deriv_y(t.gsl, t.gx.data(), t.gy.data(), t.gz.data(), t.qx[n], t.qy[n], t.xacc, t.yacc);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kQueryPoints);
}

// ---------------------------------------------------------------------------
// 2. Cosine-series value and slopes. The baseline sums term by term with one
//    cosine per row of the outer axis and one cosine or sine per term.
// ---------------------------------------------------------------------------
double literal_series(double x, double y, const Fourier2D& r, int ox, int oy) {
    const double wx = kTwoPi * r.fx, wy = kTwoPi * r.fy;
    const double tx = wx * (x - r.x0), ty = wy * (y - r.y0);
    double s = 0.0;
    for (int k = 0; k <= r.N1; ++k) {
        const double fk = ox ? -k * wx * std::sin(k * tx) : std::cos(k * tx);
        for (int l = 0; l <= r.N2; ++l) {
            const double fl = oy ? -l * wy * std::sin(l * ty) : std::cos(l * ty);
            s += r.coefficients(k, l) * fk * fl;
        }
    }
    return s;
}

void BM_SeriesEval_Ours(benchmark::State& state) {
    const Tables& t = tables();
    for (auto _ : state) {
        double sum = 0.0;
        for (int n = 0; n < kQueryPoints; ++n) {
            sum += fourier2d_value(t.qx[n], t.qy[n], &t.series);
            sum += fourier2d_dx(t.qx[n], t.qy[n], &t.series);
            sum += fourier2d_dy(t.qx[n], t.qy[n], &t.series);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kQueryPoints);
}

void BM_SeriesEval_Literal(benchmark::State& state) {
    const Tables& t = tables();
    for (auto _ : state) {
        double sum = 0.0;
        for (int n = 0; n < kQueryPoints; ++n) {
            sum += literal_series(t.qx[n], t.qy[n], t.series, 0, 0);
            sum += literal_series(t.qx[n], t.qy[n], t.series, 1, 0);
            sum += literal_series(t.qx[n], t.qy[n], t.series, 0, 1);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kQueryPoints);
}

// ---------------------------------------------------------------------------
// 3. Tricubic fit. The baseline builds, inverts and applies the 64 x 64
//    matrix of every cell of an evenly spread sample; its time is scaled to
//    all cells (the node-derivative estimates it would also need are left
//    out, which only favours the baseline).
// ---------------------------------------------------------------------------
constexpr int kSampleCells = 96;
constexpr int kAllCells = (kVgs - 1) * (kVds - 1) * (kTemps - 1);

void BM_TricubicFit_Ours(benchmark::State& state) {
    const Tables& t = tables();
    for (auto _ : state) {
        Spline3D s;
        require(spline3d_coefficients(t.grid3, s), "the tricubic fit");
        benchmark::DoNotOptimize(s.packed);
        release_spline3d(s);
    }
}

void BM_TricubicFit_LiteralSample(benchmark::State& state) {
    const Tables& t = tables();
    std::vector<double> m(kTricubicTerms * kTricubicTerms), inv(m.size());
    double b[kTricubicTerms], a[kTricubicTerms];
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (double& v : b) v = u(rng);
    for (auto _ : state) {
        for (int c = 0; c < kSampleCells; ++c) {
            const int cell = c * (kAllCells / kSampleCells);
            const int n = cell % (kTemps - 1), j = cell / (kTemps - 1) % (kVds - 1),
                      i = cell / ((kTemps - 1) * (kVds - 1));
            const double hx = double(t.grid3.x(i + 1)) - t.grid3.x(i);
            const double hy = double(t.grid3.y(j + 1)) - t.grid3.y(j);
            const double hz = double(t.grid3.z(n + 1)) - t.grid3.z(n);
            double det = 0.0;
            spline3d_cell_matrix(hx, hy, hz, m.data());
            require(matrix_invert(m.data(), kTricubicTerms, inv.data(), kTricubicTerms,
                                  kTricubicTerms, &det),
                    "the cell inversion");
            matrix_multiply(inv.data(), kTricubicTerms, b, 1, a, 1, kTricubicTerms, kTricubicTerms, 1);
            benchmark::DoNotOptimize(a[0]);
        }
    }
}

// ---------------------------------------------------------------------------
// 4. Cosine-series fit of one table with the loader's step rules: smallest
//    knot spacing, at least a thirtieth of the range, five steps of
//    extension on each side, then the roll-off of the high harmonics.
// ---------------------------------------------------------------------------
struct StepRules {
    double a, b, c, d, hx, hy;
};

StepRules step_rules(const Spline2DDouble& s) {
    StepRules r{s.x(0), s.x(s.nx), s.y(0), s.y(s.ny), 0.0, 0.0};
    r.hx = s.x(1) - s.x(0);
    for (int i = 1; i < s.nx; ++i) r.hx = std::min(r.hx, s.x(i + 1) - s.x(i));
    r.hy = s.y(1) - s.y(0);
    for (int j = 1; j < s.ny; ++j) r.hy = std::min(r.hy, s.y(j + 1) - s.y(j));
    r.hx = std::max(r.hx, (r.b - r.a) / 30);
    r.hy = std::max(r.hy, (r.d - r.c) / 30);
    return r;
}

void taper_like_the_loader(const Fourier2D& fit, double hx, double hy, const StepRules& r,
                           Fourier2D& out) {
    const int nx = static_cast<int>((r.b - r.a) / hx), ny = static_cast<int>((r.d - r.c) / hy);
    const double tx = 5 * std::tanh(0.1 * nx - 3), ty = 5 * std::tanh(0.1 * ny - 3);
    require(fourier2d_taper(fit, out, static_cast<int>(tx + 10), static_cast<int>(tx + 15), 2,
                            static_cast<int>(ty + 10), static_cast<int>(ty + 15), 2),
            "the taper");
}

void BM_SeriesFit_Ours(benchmark::State& state) {
    const Tables& t = tables();
    for (auto _ : state) {
        const StepRules r = step_rules(t.spline_double);
        double hx = r.hx, hy = r.hy;
        Fourier2D fit, out;
        require(fourier2d_resample_fit(t.spline_double, 5 * hx, r.a, r.b, hx, 5 * hy, r.c, r.d, hy,
                                       fit),
                "the series fit");
        taper_like_the_loader(fit, hx, hy, r, out);
        benchmark::DoNotOptimize(out.coefficients.data);
        release_fourier2d(fit);
        release_fourier2d(out);
        release_cosine_tables();  // every load of a file builds them anew
    }
}

// The same fit with the mirrored double sum written out: resample, cosine
// tables from their definition, O(n^4) transform, roll-off.
void BM_SeriesFit_Literal(benchmark::State& state) {
    const Tables& t = tables();
    for (auto _ : state) {
        const StepRules r = step_rules(t.spline_double);
        double hx = r.hx, hy = r.hy;
        const double ex = 5 * hx, ey = 5 * hy;
        const double lx = r.b - r.a + 2 * ex, ly = r.d - r.c + 2 * ey;
        int nx = static_cast<int>(lx / hx + 0.5), ny = static_cast<int>(ly / hy + 0.5);
        nx += nx % 2;
        ny += ny % 2;
        hx = lx / nx;
        hy = ly / ny;
        const double x0 = r.a - ex, x1 = 2 * r.b - r.a + 3 * ex + hx;
        const double y0 = r.c - ey, y1 = 2 * r.d - r.c + 3 * ey + hy;
        std::vector<double> samples((nx + 1) * (ny + 1));
        auto tt = [&](int i, int j) -> double& { return samples[i * (ny + 1) + j]; };
        for (int i = 0; i <= nx; ++i)
            for (int j = 0; j <= ny; ++j) tt(i, j) = spline2d_value_double(x0 + i * hx, y0 + j * hy, &t.spline_double);
        std::vector<double> cx((nx + 1) * (2 * nx + 1)), cy((ny + 1) * (2 * ny + 1));
        for (int k = 0; k <= nx; ++k)
            for (int m = 0; m <= 2 * nx; ++m) cx[k * (2 * nx + 1) + m] = std::cos(kTwoPi * k * m / (2 * nx + 1));
        for (int l = 0; l <= ny; ++l)
            for (int m = 0; m <= 2 * ny; ++m) cy[l * (2 * ny + 1) + m] = std::cos(kTwoPi * l * m / (2 * ny + 1));
        auto Cx = [&](int k, int m) { return cx[k * (2 * nx + 1) + m]; };
        auto Cy = [&](int l, int m) { return cy[l * (2 * ny + 1) + m]; };
        Fourier2D fit, out;
        require(fit.coefficients.initmem(0, nx, 0, ny), "the literal series");
        fit.N1 = nx, fit.N2 = ny;
        fit.x0 = x0, fit.x1 = x1, fit.xmin = r.a, fit.xmax = r.b, fit.fx = 1 / (x1 - x0);
        fit.y0 = y0, fit.y1 = y1, fit.ymin = r.c, fit.ymax = r.d, fit.fy = 1 / (y1 - y0);
        for (int k = 0; k <= nx; ++k)
            for (int l = 0; l <= ny; ++l) {
                double s = 0.0;
                for (int i = 0; i <= nx; ++i)
                    for (int j = 0; j <= ny; ++j) {
                        s += Cx(k, i) * Cy(l, j) * tt(i, j);
                        if (i > 0) s += Cx(k, nx + i) * Cy(l, j) * tt(nx + 1 - i, j);
                        if (j > 0) s += Cx(k, i) * Cy(l, ny + j) * tt(i, ny + 1 - j);
                        if (i > 0 && j > 0) s += Cx(k, nx + i) * Cy(l, ny + j) * tt(nx + 1 - i, ny + 1 - j);
                    }
                const double w = (k == 0 ? 1.0 : 2.0) * (l == 0 ? 1.0 : 2.0);
                fit.coefficients(k, l) = w * s / ((2.0 * nx + 1) * (2.0 * ny + 1));
            }
        taper_like_the_loader(fit, hx, hy, r, out);
        benchmark::DoNotOptimize(out.coefficients.data);
        release_fourier2d(fit);
        release_fourier2d(out);
    }
}

BENCHMARK(BM_SplineEval_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SplineEvalCombined_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SplineEval_Gsl)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SeriesEval_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SeriesEval_Literal)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TricubicFit_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TricubicFit_LiteralSample)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SeriesFit_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SeriesFit_Literal)->Unit(benchmark::kMicrosecond);

}  // namespace

// The literal tricubic fit runs on a sample of the cells; this scales its time
// to the whole table.
double tricubic_literal_sample_scale() { return double(kAllCells) / kSampleCells; }
