// Coefficients of the bicubic Hermite surface through a two-dimensional table.
//
// The node derivatives are not solved for: the slopes along each axis are the
// mean of the two neighbouring secants (a single secant at the two ends), the
// cross derivative is the same estimate applied along y to the x slopes. Each
// cell then gets the unique bicubic that matches value, both slopes and the
// cross derivative at its four corners, in unscaled cell coordinates:
//
//   f(x, y) = sum_{k,l} c[k][l][i][j] (x - x[i])^k (y - y[j])^l.
//
// The upper-edge nodes keep the coefficients that describe the edge function
// and its normal slope, which the evaluators use beyond the table.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "spline/packed_layout.h"
#include "spline/spline2d.h"

namespace velka {
namespace {

constexpr double kKnotFill = 0.0;
constexpr int kPowers = 4;

// ---------------------------------------------------------------------------
// Node derivative estimate along one line of a table: secant slopes at the
// ends, the mean of the two adjacent secants inside. `u(m)` and `t(m)` read
// the values and knots of the line; `store(m, v)` writes the estimate.
// ---------------------------------------------------------------------------
template <typename Values, typename Knots, typename Store>
void estimate_slopes(int n, Values u, Knots t, Store store) {
    double previous = (u(1) - u(0)) / (t(1) - t(0));
    store(0, previous);
    for (int m = 1; m < n; ++m) {
        const double next = (u(m + 1) - u(m)) / (t(m + 1) - t(m));
        store(m, 0.5 * (previous + next));
        previous = next;
    }
    store(n, previous);
}

// Corner data of one node: value, x slope, y slope, cross derivative.
struct NodeData {
    double z, p, q, r;
};

// The sixteen coefficients of one node, c[k][l] at index 4k + l. Every value
// is rounded to the coefficient type `Coef` as soon as it is computed, and the
// later formulas read the rounded values, exactly as the coefficient field
// holds them.
template <typename Coef>
struct NodeCoefficients {
    Coef c[kPowers][kPowers];
};

// `v` rounded to the coefficient type, as a double. The rounding goes through
// a volatile store: an optimiser that vectorises the node formulas may
// otherwise keep the unrounded double and feed it to the later formulas,
// which makes the stored coefficients depend on the optimisation level.
template <typename Coef>
double rounded(double v) {
    volatile Coef held = static_cast<Coef>(v);
    return static_cast<double>(held);
}

// One-dimensional cubic Hermite coefficients between two nodes, in the form
// c3 = (u1' h/2 + u0' h/2 + u0 - u1) / (h^3/2), c2 = (u1' - u0' - 3 c3 h^2) / 2h,
// with c2 formed from the rounded c3.
template <typename Coef>
void hermite_along(double u0, double u1, double s0, double s1, double h, double& c2,
                   double& c3) {
    c3 = rounded<Coef>((s1 * h / 2 + s0 * h / 2 + u0 - u1) / (h * h * h / 2));
    c2 = rounded<Coef>((s1 - s0 - 3 * c3 * h * h) / (2 * h));
}

// Fills the coefficients of node (i, j); `n00` is the node itself, `n10` its
// neighbour in x, `n01` in y, `n11` the far corner (the ones that exist).
// `c` holds the rounded values as doubles until they are stored.
template <typename Coef>
void node_coefficients(const NodeData& n00, const NodeData* n10, const NodeData* n01,
                       const NodeData* n11, double hx, double hy, NodeCoefficients<Coef>& out) {
    double c[kPowers][kPowers] = {};
    c[0][0] = rounded<Coef>(n00.z);
    c[1][0] = rounded<Coef>(n00.p);
    c[0][1] = rounded<Coef>(n00.q);
    c[1][1] = rounded<Coef>(n00.r);
    if (n10) {
        hermite_along<Coef>(n00.z, n10->z, n00.p, n10->p, hx, c[2][0], c[3][0]);
        hermite_along<Coef>(n00.q, n10->q, n00.r, n10->r, hx, c[2][1], c[3][1]);
    }
    if (n01) {
        hermite_along<Coef>(n00.z, n01->z, n00.q, n01->q, hy, c[0][2], c[0][3]);
        hermite_along<Coef>(n00.p, n01->p, n00.r, n01->r, hy, c[1][2], c[1][3]);
    }
    if (n11) {
        // Residuals at the far corner of the twelve coefficients already known
        // (every c[k][l] with k < 2 or l < 2).
        const double hxp[kPowers] = {1.0, hx, hx * hx, hx * hx * hx};
        const double hyp[kPowers] = {1.0, hy, hy * hy, hy * hy * hy};
        double s00 = 0.0, s10 = 0.0, s01 = 0.0, s11 = 0.0;
        for (int k = 0; k < kPowers; ++k) {
            for (int l = 0; l < kPowers; ++l) {
                if (k >= 2 && l >= 2) continue;
                const double v = c[k][l];
                s00 += v * hxp[k] * hyp[l];
                if (k >= 1) s10 += k * v * hxp[k - 1] * hyp[l];
                if (l >= 1) s01 += l * v * hxp[k] * hyp[l - 1];
                if (k >= 1 && l >= 1) s11 += k * l * v * hxp[k - 1] * hyp[l - 1];
            }
        }
        const double r00 = (n11->z - s00) / (hx * hx * hy * hy);
        const double r10 = (n11->p - s10) / (hx * hy * hy);
        const double r01 = (n11->q - s01) / (hx * hx * hy);
        const double r11 = (n11->r - s11) / (hx * hy);
        c[3][3] = rounded<Coef>((r11 + 4 * r00 - 2 * r10 - 2 * r01) / (hx * hy));
        c[3][2] = rounded<Coef>((r10 - 2 * r00 - c[3][3] * hx * hy) / hx);
        c[2][3] = rounded<Coef>((r01 - 2 * r00 - c[3][3] * hx * hy) / hy);
        c[2][2] = rounded<Coef>(r00 - c[3][2] * hx - c[2][3] * hy - c[3][3] * hx * hy);
    }
    for (int k = 0; k < kPowers; ++k)
        for (int l = 0; l < kPowers; ++l) out.c[k][l] = static_cast<Coef>(c[k][l]);
}

// Which coefficients a node defines: the four low ones always, the cubic ones
// along an axis only where the node has a neighbour on that axis.
bool defined_at(int k, int l, bool has_x_neighbour, bool has_y_neighbour) {
    const bool high_k = k >= 2, high_l = l >= 2;
    if (high_k && !has_x_neighbour) return false;
    if (high_l && !has_y_neighbour) return false;
    return true;
}

// The whole construction, shared by both precisions through an accessor
// record `A` that reads the table and writes the working and output arrays.
template <typename Coef, typename A>
void build_surface(A& a, int nx, int ny) {
    // Slopes along x (per column), along y (per row), cross from the x slopes.
    for (int j = 0; j <= ny; ++j)
        estimate_slopes(
            nx, [&](int m) { return a.z(m, j); }, [&](int m) { return a.x(m); },
            [&](int m, double v) { a.set_p(m, j, v); });
    for (int i = 0; i <= nx; ++i)
        estimate_slopes(
            ny, [&](int m) { return a.z(i, m); }, [&](int m) { return a.y(m); },
            [&](int m, double v) { a.set_q(i, m, v); });
    for (int i = 0; i <= nx; ++i)
        estimate_slopes(
            ny, [&](int m) { return a.p(i, m); }, [&](int m) { return a.y(m); },
            [&](int m, double v) { a.set_r(i, m, v); });

    auto node = [&](int i, int j) { return NodeData{a.z(i, j), a.p(i, j), a.q(i, j), a.r(i, j)}; };
    for (int i = 0; i <= nx; ++i) {
        for (int j = 0; j <= ny; ++j) {
            const bool xn = i < nx, yn = j < ny;
            const double hx = xn ? a.x(i + 1) - a.x(i) : 0.0;
            const double hy = yn ? a.y(j + 1) - a.y(j) : 0.0;
            const NodeData n00 = node(i, j);
            NodeData n10{}, n01{}, n11{};
            if (xn) n10 = node(i + 1, j);
            if (yn) n01 = node(i, j + 1);
            if (xn && yn) n11 = node(i + 1, j + 1);
            NodeCoefficients<Coef> nc{};
            node_coefficients(n00, xn ? &n10 : nullptr, yn ? &n01 : nullptr,
                              xn && yn ? &n11 : nullptr, hx, hy, nc);
            for (int k = 0; k < kPowers; ++k)
                for (int l = 0; l < kPowers; ++l)
                    if (defined_at(k, l, xn, yn)) a.set_c(k, l, i, j, nc.c[k][l]);
        }
    }
}

// Single precision: table, knots, working arrays and coefficients in floats.
// The coefficients go to the record's field, or, with `nodes` set, straight
// into the packed block's nodes.
struct FloatAccess {
    const Grid2D& in;
    Spline2D& out;
    FloatField2 wp, wq, wr;  // x slope, y slope, cross derivative
    float* nodes = nullptr;

    double x(int m) const { return in.x(m); }
    double y(int m) const { return in.y(m); }
    double z(int i, int j) const { return in.z(i, j); }
    double p(int i, int j) const { return wp(i, j); }
    double q(int i, int j) const { return wq(i, j); }
    double r(int i, int j) const { return wr(i, j); }
    void set_p(int i, int j, double v) { wp(i, j) = static_cast<float>(v); }
    void set_q(int i, int j, double v) { wq(i, j) = static_cast<float>(v); }
    void set_r(int i, int j, double v) { wr(i, j) = static_cast<float>(v); }
    void set_c(int k, int l, int i, int j, float v) {
        if (nodes)
            nodes[kSurfaceTerms * (static_cast<std::int64_t>(i) * (out.ny + 1) + j) + kPowers * k + l] = v;
        else
            out.c(k, l, i, j) = v;
    }
};

// Double precision: every array access goes through the checked accessors.
struct DoubleAccess {
    const Grid2DDouble& in;
    Spline2DDouble& out;
    DoubleField2 wp, wq, wr;

    double x(int m) const { return in.x.get(m); }
    double y(int m) const { return in.y.get(m); }
    double z(int i, int j) const { return in.z.get(i, j); }
    double p(int i, int j) const { return wp.get(i, j); }
    double q(int i, int j) const { return wq.get(i, j); }
    double r(int i, int j) const { return wr.get(i, j); }
    void set_p(int i, int j, double v) { wp.set_value(v, i, j); }
    void set_q(int i, int j, double v) { wq.set_value(v, i, j); }
    void set_r(int i, int j, double v) { wr.set_value(v, i, j); }
    void set_c(int k, int l, int i, int j, double v) { out.c.set_value(v, k, l, i, j); }
};

// Sets the coefficients that the upper-edge nodes do not define.
void fill_undefined(Spline2D& s, float fill) {
    auto fill_node = [&](int i, int j) {
        for (int k = 0; k < kPowers; ++k)
            for (int l = 0; l < kPowers; ++l)
                if (!defined_at(k, l, i < s.nx, j < s.ny)) s.c(k, l, i, j) = fill;
    };
    for (int j = 0; j <= s.ny; ++j) fill_node(s.nx, j);
    for (int i = 0; i < s.nx; ++i) fill_node(i, s.ny);
}

void copy_bounds(int nx, int ny, double xmin, double xmax, double ymin, double ymax,
                 Spline2D& out) {
    out.nx = nx;
    out.ny = ny;
    out.xmin = xmin;
    out.xmax = xmax;
    out.ymin = ymin;
    out.ymax = ymax;
}

// The fit through `a`: the working arrays and knots are created, the surface
// built, the working arrays released. `make_storage` creates where the
// coefficients go (after the knots and bounds are set) and tells whether it
// could; `finish` completes the record after the surface is built.
template <typename MakeStorage, typename Finish>
bool fit_surface(FloatAccess& a, MakeStorage make_storage, Finish finish) {
    const Grid2D& in = a.in;
    Spline2D& out = a.out;
    const int nx = in.nx, ny = in.ny;
    // A record that already holds fields is not overwritten; the field module
    // reports the refused creation.
    const bool was_empty = spline2d_empty(out) && out.x.empty() && out.y.empty();
    initmem_f2(a.wp, 0, nx, 0, ny, kCoefficientFill);
    initmem_f2(a.wq, 0, nx, 0, ny, kCoefficientFill);
    initmem_f2(a.wr, 0, nx, 0, ny, kCoefficientFill);
    initmem_f1(out.x, 0, nx, kKnotFill);
    initmem_f1(out.y, 0, ny, kKnotFill);
    bool ready = was_empty && !a.wp.empty() && !a.wq.empty() && !a.wr.empty() &&
                 !out.x.empty() && !out.y.empty();
    if (ready) {
        for (int i = 0; i <= nx; ++i) out.x(i) = in.x(i);
        for (int j = 0; j <= ny; ++j) out.y(j) = in.y(j);
        copy_bounds(nx, ny, in.x(0), in.x(nx), in.y(0), in.y(ny), out);
    }
    ready = make_storage(ready);
    if (ready) {
        build_surface<float>(a, nx, ny);
        finish();
    }
    if (!a.wp.empty()) ofree_f2(a.wp);
    if (!a.wq.empty()) ofree_f2(a.wq);
    if (!a.wr.empty()) ofree_f2(a.wr);
    return ready;
}

// The packed block of a record whose counts and knots are set: allocated
// (zero when `zeroed`) with the bucket index of both axes built; null when
// it cannot be made.
double* allocate_packed_block(const Spline2D& s, bool zeroed) {
    const std::int64_t bytes = (packed2d_doubles(s.nx, s.ny) + kAlignmentSlackDoubles) *
                               static_cast<std::int64_t>(sizeof(double));
    if (bytes > std::numeric_limits<int>::max()) return nullptr;
    const int size = static_cast<int>(bytes);
    auto* allocation = static_cast<double*>(zeroed ? g_calloc(size) : g_malloc(size));
    if (!allocation) return nullptr;
    double* block = packed_base(allocation);
    if (!build_axis_index(&s.x(0), s.nx, block + packed2d_x_index(s.nx, s.ny)) ||
        !build_axis_index(&s.y(0), s.ny, block + packed2d_y_index(s.nx, s.ny))) {
        g_free(allocation);
        return nullptr;
    }
    return allocation;
}

}  // namespace

bool spline2d_coefficients(const Grid2D& in, Spline2D& out) {
    const int nx = in.nx, ny = in.ny;
    const bool c_was_empty = out.c.empty();
    FloatAccess a{in, out, {}, {}, {}};
    const bool ready = fit_surface(
        a,
        [&](bool knots_ready) {
            // Created zero (fresh pages, not written) and given the fill value
            // only where no node defines a coefficient: the surface writes
            // every other.
            initmem_f4(out.c, 0, 3, 0, 3, 0, nx, 0, ny, 0.0);
            return knots_ready && !out.c.empty();
        },
        [&] {
            fill_undefined(out, static_cast<float>(kCoefficientFill));
            spline2d_pack(out);
        });
    if (!ready && c_was_empty && !out.c.empty())
        std::fill_n(out.c.data(), out.c.count(), static_cast<float>(kCoefficientFill));
    return ready;
}

bool spline2d_coefficients_packed(const Grid2D& in, Spline2D& out) {
    FloatAccess a{in, out, {}, {}, {}};
    return fit_surface(
        a,
        [&](bool knots_ready) {
            if (!knots_ready || in.nx < 1 || in.ny < 1) return false;
            // Zero: the entries no node defines stay 0, as the packed form
            // holds them.
            out.packed = allocate_packed_block(out, true);
            if (!out.packed) return false;
            a.nodes = packed2d_nodes(packed_base(out.packed));
            return true;
        },
        [] {});
}

bool spline2d_prepare_packed(const Grid2D& in, Spline2D& out) {
    if (!spline2d_empty(out) || !out.x.empty() || !out.y.empty() || in.nx < 1 || in.ny < 1)
        return false;
    initmem_f1(out.x, 0, in.nx, kKnotFill);
    initmem_f1(out.y, 0, in.ny, kKnotFill);
    if (out.x.empty() || out.y.empty()) return false;
    for (int i = 0; i <= in.nx; ++i) out.x(i) = in.x(i);
    for (int j = 0; j <= in.ny; ++j) out.y(j) = in.y(j);
    copy_bounds(in.nx, in.ny, in.x(0), in.x(in.nx), in.y(0), in.y(in.ny), out);
    out.packed = allocate_packed_block(out, false);
    return out.packed != nullptr;
}

namespace {

bool same_knots(const Spline2D& a, const Spline2D& b) {
    return a.nx == b.nx && a.ny == b.ny &&
           std::memcmp(&a.x(0), &b.x(0), sizeof(float) * (static_cast<std::size_t>(a.nx) + 1)) == 0 &&
           std::memcmp(&a.y(0), &b.y(0), sizeof(float) * (static_cast<std::size_t>(a.ny) + 1)) == 0;
}

}  // namespace

double* spline2d_prepare_packed_together(const Grid2D* tables, Spline2D* out, int count) {
    std::int64_t doubles = 0;
    for (int q = 0; q < count; ++q) {
        if (!spline2d_empty(out[q]) || !out[q].x.empty() || !out[q].y.empty() ||
            tables[q].nx < 1 || tables[q].ny < 1)
            return nullptr;
        doubles += packed2d_doubles(tables[q].nx, tables[q].ny) + kAlignmentSlackDoubles;
    }
    const std::int64_t bytes = doubles * static_cast<std::int64_t>(sizeof(double));
    if (count < 1 || bytes > std::numeric_limits<int>::max()) return nullptr;
    auto* block = static_cast<double*>(g_malloc(static_cast<int>(bytes)));
    if (!block) return nullptr;
    double* region = block;
    bool ready = true;
    for (int q = 0; q < count && ready; ++q) {
        const Grid2D& in = tables[q];
        Spline2D& s = out[q];
        initmem_f1(s.x, 0, in.nx, kKnotFill);
        initmem_f1(s.y, 0, in.ny, kKnotFill);
        ready = !s.x.empty() && !s.y.empty();
        if (!ready) break;
        for (int i = 0; i <= in.nx; ++i) s.x(i) = in.x(i);
        for (int j = 0; j <= in.ny; ++j) s.y(j) = in.y(j);
        copy_bounds(in.nx, in.ny, in.x(0), in.x(in.nx), in.y(0), in.y(in.ny), s);
        double* base = packed_base(region);
        double* index = base + packed2d_x_index(s.nx, s.ny);
        const std::int64_t index_doubles = packed2d_doubles(s.nx, s.ny) - packed2d_x_index(s.nx, s.ny);
        if (q > 0 && same_knots(out[q - 1], s)) {
            // The quantities of one table share its knots: the index is
            // built once and copied.
            const double* before = packed_base(out[q - 1].packed) + packed2d_x_index(s.nx, s.ny);
            std::memcpy(index, before, static_cast<std::size_t>(index_doubles) * sizeof(double));
        } else {
            ready = build_axis_index(&s.x(0), s.nx, index) &&
                    build_axis_index(&s.y(0), s.ny, base + packed2d_y_index(s.nx, s.ny));
        }
        s.packed = region;
        s.packed_shared = true;
        region += packed2d_doubles(in.nx, in.ny) + kAlignmentSlackDoubles;
    }
    if (ready) return block;
    for (int q = 0; q < count; ++q) release_spline2d(out[q]);
    g_free(block);
    return nullptr;
}

float* spline2d_packed_nodes(const Spline2D& s) {
    return s.packed ? packed2d_nodes(packed_base(s.packed)) : nullptr;
}

bool spline2d_empty(const Spline2D& s) { return s.c.empty() && !s.packed; }

double spline2d_node_value(const Spline2D& s, int i, int j) {
    if (!s.c.empty()) return s.c(0, 0, i, j);
    return packed2d_nodes(packed_base(s.packed))[kSurfaceTerms * (static_cast<std::int64_t>(i) * (s.ny + 1) + j)];
}

CoefficientSpan spline2d_coefficient_span(const Spline2D& s) {
    if (!s.c.empty()) return {s.c.data(), s.c.count()};
    if (!s.packed) return {};
    return {packed2d_nodes(packed_base(s.packed)),
            static_cast<std::int64_t>(s.nx + 1) * (s.ny + 1) * kSurfaceTerms};
}

bool spline2d_coefficients_double(const Grid2DDouble& in, Spline2DDouble& out) {
    const int nx = in.nx, ny = in.ny;
    DoubleAccess a{in, out, {}, {}, {}};
    bool ready = a.wp.initmem(0, nx, 0, ny) && a.wq.initmem(0, nx, 0, ny) &&
                 a.wr.initmem(0, nx, 0, ny);
    ready = ready && out.x.initmem(0, nx) && out.y.initmem(0, ny) &&
            out.c.initmem(0, 3, 0, 3, 0, nx, 0, ny);
    if (ready) {
        DoubleField4::fill(out.c.begin_data(), out.c.count(), kCoefficientFill);
        for (int i = 0; i <= nx; ++i) out.x.set_value(in.x.get(i), i);
        for (int j = 0; j <= ny; ++j) out.y.set_value(in.y.get(j), j);
        out.nx = nx;
        out.ny = ny;
        out.xmin = in.x.get(0);
        out.xmax = in.x.get(nx);
        out.ymin = in.y.get(0);
        out.ymax = in.y.get(ny);
        build_surface<double>(a, nx, ny);
    }
    // The working arrays are released by their destructors on every path.
    return ready;
}

// ---------------------------------------------------------------------------
// Packed copy for evaluation: node (i, j) holds its sixteen coefficients
// contiguously, c[k][l] at 4k + l, followed by the bucket index
// of both axes. Entries a node does not define (the cubic ones at the upper
// edges) are stored as 0 so the evaluators never meet the fill value. Skipped
// when the coefficient field does not have the record's shape or an axis has
// no extent; the evaluators then read `c` and search the knots directly.
// ---------------------------------------------------------------------------
void spline2d_pack(Spline2D& s) {
    if (s.packed && !s.packed_shared) g_free(s.packed);
    s.packed = nullptr;
    s.packed_shared = false;
    if (s.c.empty() || s.x.empty() || s.y.empty() || s.nx < 1 || s.ny < 1) return;
    const FloatField4& c = s.c;
    const int expected_hi[4] = {3, 3, s.nx, s.ny};
    for (int d = 0; d < 4; ++d)
        if (c.lo(d) != 0 || c.hi(d) != expected_hi[d]) return;
    if (s.x.lo(0) != 0 || s.x.hi(0) != s.nx || s.y.lo(0) != 0 || s.y.hi(0) != s.ny) return;
    double* allocation = allocate_packed_block(s, false);
    if (!allocation) return;
    double* block = packed_base(allocation);
    // With all lower bounds 0 the coefficient field is sixteen planes, one
    // per term 4k + l, each holding every node (i, j) at i (ny + 1) + j.
    const std::int64_t nodes = static_cast<std::int64_t>(s.nx + 1) * (s.ny + 1);
    const float* planes = c.data();
    float* const packed_nodes = packed2d_nodes(block);
    for (std::int64_t n = 0; n < nodes; ++n) {
        float* node = packed_nodes + kSurfaceTerms * n;
        for (int t = 0; t < kSurfaceTerms; ++t) node[t] = planes[t * nodes + n];
    }
    // The upper-edge nodes do not define their cubic terms across the edge.
    auto clear_undefined = [&](int i, int j) {
        float* node = packed_nodes + kSurfaceTerms * (static_cast<std::int64_t>(i) * (s.ny + 1) + j);
        for (int k = 0; k < kPowers; ++k)
            for (int l = 0; l < kPowers; ++l)
                if (!defined_at(k, l, i < s.nx, j < s.ny)) node[kPowers * k + l] = 0.0f;
    };
    for (int j = 0; j <= s.ny; ++j) clear_undefined(s.nx, j);
    for (int i = 0; i < s.nx; ++i) clear_undefined(i, s.ny);
    s.packed = allocation;
}

}  // namespace velka
