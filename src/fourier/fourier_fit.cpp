// Fitting a two-dimensional cosine series to a table.
//
// The table's spline is sampled on a regular grid that reaches beyond the
// table on every side; the samples are mirrored so that their periodic
// continuation is even and continuous, and the discrete cosine transform of
// one period gives the coefficients. The series passes through every sample.
// A smooth window then rolls off the high harmonics.
#include "fourier/fourier_fit.h"

#include <cmath>

#include "spline/spline2d.h"
#include "support/diagnostics.h"

namespace velka {
namespace {

constexpr double kQuarterTurn = 1.5707963267948966;

// Largest harmonic count per axis a resampling may ask for: far beyond any
// table (a table of n knots gives about n + 10) and small enough that the
// sample grid and the transform stay bounded.
constexpr double kMaxHarmonics = 4000.0;

// Process-wide cosine tables of the last fit: C[k][m] = cos(2 pi k m / (2n + 1)).
DoubleField2 g_cos_x;
DoubleField2 g_cos_y;

void release_table(DoubleField2& t) {
    if (t.allocated()) t.free();
}

// Builds C[k][m] for k = 0..n, m = 0..2n. cos(2 pi k m / N) depends only on
// k m modulo N = 2n + 1, so row 1 (which holds all N distinct values) is
// computed and every other row picks from it.
bool build_cosine_table(DoubleField2& t, int n) {
    const int period = 2 * n + 1;
    if (t.allocated() && t.lo[0] == 0 && t.hi[0] == n && t.lo[1] == 0 && t.hi[1] == 2 * n)
        return true;  // same counts as the last fit: same table
    release_table(t);
    if (!t.initmem(0, n, 0, 2 * n)) return false;
    for (int m = 0; m < period; ++m) {
        t(0, m) = 1.0;
        t(1, m) = std::cos(kTwoPi * m / period);
    }
    for (int k = 2; k <= n; ++k) {
        int r = 0;
        for (int m = 0; m < period; ++m) {
            t(k, m) = t(1, r);
            r += k;
            if (r >= period) r -= period;
        }
    }
    return true;
}

bool bounds_are(const DoubleField2& f, int n1, int n2) {
    return f.lo[0] == 0 && f.hi[0] == n1 && f.lo[1] == 0 && f.hi[1] == n2;
}

// Folded cosine weights of one axis: W[k][i] = C[k][i] plus, for i > 0, the
// entry of the mirrored sample C[k][2n + 1 - i]. With them the mirrored
// double sum becomes sum_i sum_j Wx[k][i] Wy[l][j] t[i][j].
void folded_weights(const DoubleField2& c, int n, double* w) {
    for (int k = 0; k <= n; ++k) {
        double* row = w + static_cast<long>(k) * (n + 1);
        row[0] = c(k, 0);
        for (int i = 1; i <= n; ++i) row[i] = c(k, i) + c(k, 2 * n + 1 - i);
    }
}

}  // namespace

void release_cosine_tables() {
    release_table(g_cos_x);
    release_table(g_cos_y);
}

// The refusals below are notices: the sample counts follow from a table's
// knots, so the caller fails its load instead of the process ending.
bool fourier2d_fit_samples(int nx, int ny, const DoubleField2* t, double x0, double x1,
                           double xmin, double xmax, double y0, double y1, double ymin,
                           double ymax, Fourier2D& result) {
    if (nx < 1) {
        report_diagnostic("fourier2d_fit_samples: Invalid number of harmonics n1!\n",
                          kDiagnosticNotice);
        return false;
    }
    if (ny < 1) {
        report_diagnostic("fourier2d_fit_samples: Invalid number of harmonics n2!\n",
                          kDiagnosticNotice);
        return false;
    }
    if (!t || !t->allocated()) {
        report_diagnostic("fourier2d_fit_samples: Nil Pointer t!\n", kDiagnosticNotice);
        return false;
    }
    if (!bounds_are(*t, nx, ny)) {
        report_diagnostic("fourier2d_fit_samples: Wrong Number of Points t!\n", kDiagnosticNotice);
        return false;
    }

    DoubleField2& a = result.coefficients;
    if (a.allocated() && !bounds_are(a, nx, ny)) a.free();
    if (a.allocated()) {
        DoubleField2::fill(a.begin_data(), a.count(), 0.0);
    } else if (!a.initmem(0, nx, 0, ny)) {
        return false;
    }
    result.N1 = nx;
    result.N2 = ny;
    result.x0 = x0;
    result.x1 = x1;
    result.xmin = xmin;
    result.xmax = xmax;
    result.fx = 1.0 / (x1 - x0);
    result.y0 = y0;
    result.y1 = y1;
    result.ymin = ymin;
    result.ymax = ymax;
    result.fy = 1.0 / (y1 - y0);

    if (!build_cosine_table(g_cos_x, nx) || !build_cosine_table(g_cos_y, ny)) return false;

    // Separable transform: first along y for every sample row, then along x.
    DoubleField2 wx, wy, u;  // folded weights and the row transform U[i][l]
    if (!wx.initmem(0, nx, 0, nx) || !wy.initmem(0, ny, 0, ny) || !u.initmem(0, nx, 0, ny))
        return false;
    folded_weights(g_cos_x, nx, wx.begin_data());
    folded_weights(g_cos_y, ny, wy.begin_data());
    for (int i = 0; i <= nx; ++i) {
        const double* ti = &(*t)(i, 0);
        for (int l = 0; l <= ny; ++l) {
            const double* wl = &wy(l, 0);
            double s = 0.0;
            for (int j = 0; j <= ny; ++j) s += wl[j] * ti[j];
            u(i, l) = s;
        }
    }
    const double norm = 1.0 / ((2.0 * nx + 1.0) * (2.0 * ny + 1.0));
    for (int k = 0; k <= nx; ++k) {
        const double* wk = &wx(k, 0);
        double* ak = &a(k, 0);
        for (int i = 0; i <= nx; ++i) {
            const double w = wk[i];
            const double* ui = &u(i, 0);
            for (int l = 0; l <= ny; ++l) ak[l] += w * ui[l];
        }
        for (int l = 0; l <= ny; ++l) {
            const double weight = (k == 0 ? 1.0 : 2.0) * (l == 0 ? 1.0 : 2.0);
            ak[l] = weight * ak[l] * norm;
        }
    }
    return true;
}

bool fourier2d_resample_fit(const Spline2DDouble& source, double ex, double a, double b, double& hx,
                            double ey, double c, double d, double& hy, Fourier2D& result) {
    // Sample counts: the extended range over the wanted step, rounded, made even.
    auto sample_count = [](double length, double step) {
        const double ratio = length / step + 0.5;
        if (!(ratio >= 0.0)) return -1;  // negative, or not a number
        if (ratio > kMaxHarmonics) return -1;
        int n = static_cast<int>(ratio);
        if (n % 2) ++n;
        return n;
    };
    const double lx = b - a + 2.0 * ex;
    const double ly = d - c + 2.0 * ey;
    const int nx = sample_count(lx, hx);
    const int ny = sample_count(ly, hy);
    if (nx < 1 || ny < 1)
        return fourier2d_fit_samples(nx, ny, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, result);
    hx = lx / nx;
    hy = ly / ny;
    const double x0 = a - ex;
    const double x1 = 2.0 * b - a + 3.0 * ex + hx;
    const double y0 = c - ey;
    const double y1 = 2.0 * d - c + 3.0 * ey + hy;

    DoubleField2 t;
    if (!t.initmem(0, nx, 0, ny)) return false;
    for (int i = 0; i <= nx; ++i)
        for (int j = 0; j <= ny; ++j) t(i, j) = spline2d_value_double(x0 + i * hx, y0 + j * hy, &source);
    const bool ok = fourier2d_fit_samples(nx, ny, &t, x0, x1, a, b, y0, y1, c, d, result);
    t.free();
    return ok;
}

// Window of one axis: 1 below K, 0 above N, a |cos|^p roll-off between.
namespace {
double axis_window(int k, int K, int N, int p) {
    if (k < K) return 1.0;
    if (k > N) return 0.0;
    if (K == N) return 1.0;
    const double c = std::fabs(std::cos((k - K) * kQuarterTurn / (N - K)));
    return p < 2 ? c : std::pow(c, p);
}
}  // namespace

double fourier_window(int k, int K, int N, int p, int l, int L, int M, int q) {
    return axis_window(k, K, N, p) * axis_window(l, L, M, q);
}

bool fourier2d_taper(const Fourier2D& source, Fourier2D& target, int KX, int NX, int px, int KY,
                     int NY, int py) {
    target.N1 = NX;
    target.N2 = NY;
    target.x0 = source.x0;
    target.x1 = source.x1;
    target.xmin = source.xmin;
    target.xmax = source.xmax;
    target.fx = source.fx;
    target.y0 = source.y0;
    target.y1 = source.y1;
    target.ymin = source.ymin;
    target.ymax = source.ymax;
    target.fy = source.fy;
    if (!target.coefficients.initmem(0, NX, 0, NY)) return false;
    const DoubleField2& a = source.coefficients;
    const bool has_source = a.allocated();
    for (int k = 0; k <= NX; ++k) {
        for (int l = 0; l <= NY; ++l) {
            // Harmonics the source does not carry count as 0.
            const bool present = has_source && k >= a.lo[0] && k <= a.hi[0] && l >= a.lo[1] &&
                                 l <= a.hi[1];
            const double v = present ? a(k, l) : 0.0;
            target.coefficients(k, l) = v * fourier_window(k, KX, NX, px, l, KY, NY, py);
        }
    }
    return true;
}

}  // namespace velka
