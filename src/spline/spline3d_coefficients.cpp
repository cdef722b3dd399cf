// Coefficients of the tricubic Hermite interpolant of a table over gate-source
// voltage, drain-source voltage and temperature.
//
// The node derivatives are estimated from the table: first derivatives along
// an axis are the slopes of the parabola through three neighbouring nodes
// (one-sided secants at the ends), mixed derivatives the same estimate applied
// to the estimates along another axis. Each cell then gets the unique tricubic
// that matches value and seven derivatives at its eight corners.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "spline/spline3d.h"
#include "support/tracked_alloc.h"

namespace velka {
namespace {

constexpr int kPowers = 4;
constexpr int kQuantities = 8;  // f, fx, fy, fz, fxy, fxz, fyz, fxyz
constexpr int kCorners = 8;
constexpr const char* kSingularMessage =
    "spline3d_coefficients: Fehler bei der Invertierung der Matrix!\n";

// Derivative orders (along x, y, z) of the eight corner quantities.
constexpr int kOrder[kQuantities][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1},
                                        {1, 1, 0}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};

// Cell widths inside this range are solved by the factorisation; anything
// else (zero, denormal, huge or not finite) goes through the literal
// inversion, so that degenerate cells behave exactly as the inversion does.
constexpr double kSmallestRegularWidth = 1e-30;
constexpr double kLargestRegularWidth = 1e30;

// ---------------------------------------------------------------------------
// Node derivative estimate along one line: slope at t[m] of the parabola
// through the nodes m - 1, m, m + 1; one-sided secants at both ends.
// ---------------------------------------------------------------------------
template <typename Values, typename Knots, typename Store>
void estimate_parabolic_slopes(int n, Values u, Knots t, Store store) {
    store(0, (u(1) - u(0)) / (t(1) - t(0)));
    for (int m = 1; m < n; ++m) {
        const double hl = t(m) - t(m - 1);
        const double hr = t(m + 1) - t(m);
        store(m, ((u(m) - u(m - 1)) / (hl * hl) + (u(m + 1) - u(m)) / (hr * hr)) /
                     (1.0 / hl + 1.0 / hr));
    }
    store(n, (u(n) - u(n - 1)) / (t(n) - t(n - 1)));
}

// Applies the estimate along `axis` (0, 1, 2) to every line of `src`.
void derivative_along(const Grid3D& g, int axis, const FloatField3& src, FloatField3& dst) {
    const FloatField1& knots = axis == 0 ? g.x : axis == 1 ? g.y : g.z;
    auto t = [&](int m) { return static_cast<double>(knots(m)); };
    if (axis == 0) {
        for (int j = 0; j <= g.ny; ++j)
            for (int n = 0; n <= g.nz; ++n)
                estimate_parabolic_slopes(
                    g.nx, [&](int m) { return static_cast<double>(src(m, j, n)); }, t,
                    [&](int m, double v) { dst(m, j, n) = static_cast<float>(v); });
    } else if (axis == 1) {
        for (int i = 0; i <= g.nx; ++i)
            for (int n = 0; n <= g.nz; ++n)
                estimate_parabolic_slopes(
                    g.ny, [&](int m) { return static_cast<double>(src(i, m, n)); }, t,
                    [&](int m, double v) { dst(i, m, n) = static_cast<float>(v); });
    } else {
        for (int i = 0; i <= g.nx; ++i)
            for (int j = 0; j <= g.ny; ++j)
                estimate_parabolic_slopes(
                    g.nz, [&](int m) { return static_cast<double>(src(i, j, m)); }, t,
                    [&](int m, double v) { dst(i, j, m) = static_cast<float>(v); });
    }
}

// The eight corner quantities of every node: index q as in kOrder.
struct NodeDerivatives {
    FloatField3 field[kQuantities];  // field[0] is unused (the table itself)
};

bool create_derivatives(const Grid3D& g, NodeDerivatives& d) {
    bool ok = true;
    for (int q = 1; q < kQuantities; ++q) {
        initmem_f3(d.field[q], 0, g.nx, 0, g.ny, 0, g.nz, 0.0);
        ok = ok && !d.field[q].empty();
    }
    if (!ok) return false;
    derivative_along(g, 0, g.v, d.field[1]);            // fx
    derivative_along(g, 1, g.v, d.field[2]);            // fy
    derivative_along(g, 2, g.v, d.field[3]);            // fz
    derivative_along(g, 0, d.field[2], d.field[4]);     // fxy = E_x(fy)
    derivative_along(g, 2, d.field[1], d.field[5]);     // fxz = E_z(fx)
    derivative_along(g, 1, d.field[3], d.field[6]);     // fyz = E_y(fz)
    derivative_along(g, 0, d.field[6], d.field[7]);     // fxyz = E_x(fyz)
    return true;
}

void release_derivatives(NodeDerivatives& d) {
    for (int q = 1; q < kQuantities; ++q)
        if (!d.field[q].empty()) ofree_f3(d.field[q]);
}

// Right-hand side of cell (i, j, n): b[8q + corner].
void corner_data(const Grid3D& g, const NodeDerivatives& d, int i, int j, int n, double* b) {
    for (int q = 0; q < kQuantities; ++q) {
        const FloatField3& f = q == 0 ? g.v : d.field[q];
        for (int corner = 0; corner < kCorners; ++corner) {
            const int tx = corner >> 2, ty = (corner >> 1) & 1, tz = corner & 1;
            b[kCorners * q + corner] = f(i + tx, j + ty, n + tz);
        }
    }
}

bool regular_width(double h) {
    const double a = std::fabs(h);
    return a >= kSmallestRegularWidth && a <= kLargestRegularWidth;
}

// One-dimensional cubic Hermite coefficients from u(0), u(h), u'(0), u'(h)
// (data order 2 * derivative + end).
void hermite_coefficients(double u0, double u1, double s0, double s1, double h, double* c,
                          int stride) {
    const double secant = (u1 - u0) / h;
    c[0] = u0;
    c[stride] = s0;
    c[2 * stride] = (3.0 * secant - 2.0 * s0 - s1) / h;
    c[3 * stride] = (s0 + s1 - 2.0 * secant) / (h * h);
}

// The literal route for a cell: build the 64 x 64 matrix, invert it, apply
// the inverse. Scratch is two 64 x 64 matrices of the tracked allocator,
// taken when the first such cell appears. False when the matrix is singular.
struct LiteralSolver {
    double* matrix = nullptr;
    double* inverse = nullptr;
    double hx = std::numeric_limits<double>::quiet_NaN(), hy = hx, hz = hx;

    bool ready() {
        constexpr int bytes = kTricubicTerms * kTricubicTerms * sizeof(double);
        if (!matrix) matrix = static_cast<double*>(g_malloc(bytes));
        if (!inverse) inverse = static_cast<double*>(g_malloc(bytes));
        return matrix && inverse;
    }

    bool solve(const double* b, double cx, double cy, double cz, double* a) {
        if (!ready()) return false;
        // The inverse depends only on the widths: reuse it for the same triple.
        if (!(cx == hx && cy == hy && cz == hz)) {
            double det = 0.0;
            spline3d_cell_matrix(cx, cy, cz, matrix);
            hx = hy = hz = std::numeric_limits<double>::quiet_NaN();
            if (!matrix_invert(matrix, kTricubicTerms, inverse, kTricubicTerms, kTricubicTerms,
                               &det))
                return false;
            hx = cx;
            hy = cy;
            hz = cz;
        }
        matrix_multiply(inverse, kTricubicTerms, b, 1, a, 1, kTricubicTerms, kTricubicTerms, 1);
        return true;
    }

    ~LiteralSolver() {
        if (matrix) g_free(matrix);
        if (inverse) g_free(inverse);
    }
};

bool create_output(const Grid3D& in, Spline3D& out) {
    const bool was_empty = out.x.empty() && out.y.empty() && out.z.empty() && out.c.empty();
    initmem_f1(out.x, 0, in.nx, 0.0);
    initmem_f1(out.y, 0, in.ny, 0.0);
    initmem_f1(out.z, 0, in.nz, 0.0);
    initmem_f6(out.c, 0, 3, 0, 3, 0, 3, 0, in.nx, 0, in.ny, 0, in.nz, 0.0);
    if (!was_empty || out.x.empty() || out.y.empty() || out.z.empty() || out.c.empty())
        return false;
    out.nx = in.nx;
    out.ny = in.ny;
    out.nz = in.nz;
    for (int i = 0; i <= in.nx; ++i) out.x(i) = in.x(i);
    for (int j = 0; j <= in.ny; ++j) out.y(j) = in.y(j);
    for (int n = 0; n <= in.nz; ++n) out.z(n) = in.z(n);
    out.xmin = in.x(0);
    out.xmax = in.x(in.nx);
    out.ymin = in.y(0);
    out.ymax = in.y(in.ny);
    out.zmin = in.z(0);
    out.zmax = in.z(in.nz);
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// The condition matrix of one cell. Power rows X_t = (1, t hx, (t hx)^2,
// (t hx)^3) for the corner flag t; a differentiated factor uses k X_t[k-1].
// ---------------------------------------------------------------------------
void spline3d_cell_matrix(double hx, double hy, double hz, double* m) {
    double rows[3][2][2][kPowers];  // [axis][corner flag][derivative order][power]
    const double h[3] = {hx, hy, hz};
    for (int axis = 0; axis < 3; ++axis) {
        for (int t = 0; t < 2; ++t) {
            const double th = t * h[axis];
            const double p[kPowers] = {1.0, th, th * th, th * th * th};
            for (int k = 0; k < kPowers; ++k) {
                rows[axis][t][0][k] = p[k];
                rows[axis][t][1][k] = k == 0 ? 0.0 : k * p[k - 1];
            }
        }
    }
    for (int q = 0; q < kQuantities; ++q) {
        for (int corner = 0; corner < kCorners; ++corner) {
            const int t[3] = {corner >> 2, (corner >> 1) & 1, corner & 1};
            double* row = m + (kCorners * q + corner) * kTricubicTerms;
            for (int k = 0; k < kPowers; ++k)
                for (int l = 0; l < kPowers; ++l)
                    for (int mm = 0; mm < kPowers; ++mm)
                        row[16 * k + 4 * l + mm] = rows[0][t[0]][kOrder[q][0]][k] *
                                                   rows[1][t[1]][kOrder[q][1]][l] *
                                                   rows[2][t[2]][kOrder[q][2]][mm];
        }
    }
}

// ---------------------------------------------------------------------------
// Separable solve. Arrange the conditions as G[rx][ry][rz] with r = 2 * order
// + corner flag per axis; then the coefficients follow from one-dimensional
// Hermite coefficients along z, then y, then x.
// ---------------------------------------------------------------------------
void spline3d_cell_solve(const double* b, double hx, double hy, double hz, double* a) {
    double g[kPowers][kPowers][kPowers];
    for (int q = 0; q < kQuantities; ++q) {
        for (int corner = 0; corner < kCorners; ++corner) {
            const int tx = corner >> 2, ty = (corner >> 1) & 1, tz = corner & 1;
            g[2 * kOrder[q][0] + tx][2 * kOrder[q][1] + ty][2 * kOrder[q][2] + tz] =
                b[kCorners * q + corner];
        }
    }
    double gz[kPowers][kPowers][kPowers];  // [rx][ry][m]
    for (int rx = 0; rx < kPowers; ++rx)
        for (int ry = 0; ry < kPowers; ++ry)
            hermite_coefficients(g[rx][ry][0], g[rx][ry][1], g[rx][ry][2], g[rx][ry][3], hz,
                                 &gz[rx][ry][0], 1);
    double gy[kPowers][kPowers][kPowers];  // [rx][l][m]
    for (int rx = 0; rx < kPowers; ++rx)
        for (int m = 0; m < kPowers; ++m)
            hermite_coefficients(gz[rx][0][m], gz[rx][1][m], gz[rx][2][m], gz[rx][3][m], hy,
                                 &gy[rx][0][m], kPowers);
    for (int l = 0; l < kPowers; ++l)
        for (int m = 0; m < kPowers; ++m)
            hermite_coefficients(gy[0][l][m], gy[1][l][m], gy[2][l][m], gy[3][l][m], hx,
                                 &a[4 * l + m], 16);
}

bool spline3d_coefficients(const Grid3D& in, Spline3D& out) {
    NodeDerivatives d;
    if (!create_output(in, out) || !create_derivatives(in, d)) {
        release_derivatives(d);
        return false;
    }
    LiteralSolver literal;
    double b[kTricubicTerms], a[kTricubicTerms];
    for (int i = 0; i < in.nx; ++i) {
        const double hx = static_cast<double>(in.x(i + 1)) - in.x(i);
        for (int j = 0; j < in.ny; ++j) {
            const double hy = static_cast<double>(in.y(j + 1)) - in.y(j);
            for (int n = 0; n < in.nz; ++n) {
                const double hz = static_cast<double>(in.z(n + 1)) - in.z(n);
                corner_data(in, d, i, j, n, b);
                if (regular_width(hx) && regular_width(hy) && regular_width(hz)) {
                    spline3d_cell_solve(b, hx, hy, hz, a);
                } else if (!literal.solve(b, hx, hy, hz, a)) {
                    std::fputs(kSingularMessage, stdout);
                    std::fflush(stdout);
                    release_derivatives(d);
                    spline3d_pack(out);
                    return false;
                }
                for (int s = 0; s < kTricubicTerms; ++s)
                    out.c(s >> 4, (s >> 2) & 3, s & 3, i, j, n) = static_cast<float>(a[s]);
            }
        }
    }
    release_derivatives(d);
    spline3d_pack(out);
    return true;
}

// ---------------------------------------------------------------------------
// Packed copy for evaluation: cell (i, j, n), i < nx, j < ny, n < nz, holds
// its 64 coefficients contiguously (index 16k + 4l + m) in single precision,
// as `c` holds them (half the memory of doubles, the same values). Skipped
// when the coefficient field does not have the record's shape.
// ---------------------------------------------------------------------------
bool spline3d_allocate_packed(Spline3D& s) {
    if (s.packed) {
        g_free(s.packed);
        s.packed = nullptr;
    }
    if (s.nx < 1 || s.ny < 1 || s.nz < 1) return false;
    const std::int64_t bytes = spline3d_packed_terms(s) * static_cast<std::int64_t>(sizeof(float));
    if (bytes > std::numeric_limits<int>::max()) return false;
    s.packed = static_cast<float*>(g_malloc(static_cast<int>(bytes)));
    return s.packed != nullptr;
}

std::int64_t spline3d_packed_terms(const Spline3D& s) {
    return static_cast<std::int64_t>(s.nx) * s.ny * s.nz * kTricubicTerms;
}

void spline3d_pack_terms(Spline3D& s, int first_term, int terms, const float* planes) {
    // Plane t holds term first_term + t of every node (i, j, n), the node at
    // (i (ny + 1) + j) (nz + 1) + n. Each cell gathers its terms from the
    // planes (read in order, one stream a plane) and is written in one run.
    const std::int64_t node_count = static_cast<std::int64_t>(s.nx + 1) * (s.ny + 1) * (s.nz + 1);
    float* cell = s.packed + first_term;
    for (int i = 0; i < s.nx; ++i) {
        for (int j = 0; j < s.ny; ++j) {
            const std::int64_t row = (static_cast<std::int64_t>(i) * (s.ny + 1) + j) * (s.nz + 1);
            for (int n = 0; n < s.nz; ++n, cell += kTricubicTerms) {
                const float* term = planes + row + n;
                for (int t = 0; t < terms; ++t) cell[t] = term[t * node_count];
            }
        }
    }
}

void spline3d_pack(Spline3D& s) {
    if (s.c.empty()) return;  // a record held in packed form only stays as it is
    const int expected_hi[6] = {3, 3, 3, s.nx, s.ny, s.nz};
    for (int dim = 0; dim < 6; ++dim) {
        if (s.c.lo(dim) != 0 || s.c.hi(dim) != expected_hi[dim]) {
            if (s.packed) g_free(s.packed);
            s.packed = nullptr;
            return;
        }
    }
    if (!spline3d_allocate_packed(s)) return;
    spline3d_pack_terms(s, 0, kTricubicTerms, s.c.data());
}

bool spline3d_empty(const Spline3D& s) { return s.c.empty() && !s.packed; }

CoefficientSpan spline3d_coefficient_span(const Spline3D& s) {
    if (s.packed) return {s.packed, spline3d_packed_terms(s)};
    if (s.c.empty()) return {};
    return {s.c.data(), s.c.count()};
}

void spline3d_keep_packed_only(Spline3D& s) {
    if (s.packed && !s.c.empty()) ofree_f6(s.c);
}

}  // namespace velka
