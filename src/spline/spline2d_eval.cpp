// Evaluation of the bicubic surfaces: value and partial derivatives inside the
// table, linear continuation of the edge function beyond it (plain family) or
// a continuation that saturates after a reach of wx, wy (saturating family).
#include <cmath>

#include "spline/axis_position.h"
#include "spline/packed_layout.h"
#include "spline/spline2d.h"

namespace velka {
namespace {

constexpr int kPowers = 4;
constexpr int kCellCoefficients = kPowers * kPowers;

// One evaluation point on the surface: the sixteen coefficients of its node,
// c[k][l] at 4k + l (in the packed block, or gathered into `own`), with the
// distances and power limits of both axes.
struct SurfacePoint {
    const float* c;
    AxisPosition px, py;
    float own[kCellCoefficients];
};

// Without a packed block: bisection over the knots, coefficients gathered
// from the coefficient field.
[[gnu::noinline]] void locate_unpacked(const Spline2D* s, double x, double y, SurfacePoint& p) {
    p.px = locate_on_axis(&s->x(0), s->nx, s->xmin, s->xmax, x);
    p.py = locate_on_axis(&s->y(0), s->ny, s->ymin, s->ymax, y);
    for (int k = 0; k < kPowers; ++k)
        for (int l = 0; l < kPowers; ++l) p.own[kPowers * k + l] = s->c(k, l, p.px.cell, p.py.cell);
    p.c = p.own;
}

// Places the point on both axes and finds the sixteen coefficients of its
// node: in the packed block (bucket index, contiguous node) when the record
// has one.
inline void locate(const Spline2D* s, double x, double y, SurfacePoint& p) {
    if (!s->packed) return locate_unpacked(s, x, y, p);
    const double* block = packed_base(s->packed);
    const int nx = s->nx, ny = s->ny;
    p.px = locate_by_index(view_axis_index(block + packed2d_x_index(nx, ny), nx), s->xmin, s->xmax, x);
    p.py = locate_by_index(view_axis_index(block + packed2d_y_index(nx, ny), ny), s->ymin, s->ymax, y);
    p.c = packed2d_nodes(block) +
          kCellCoefficients * (static_cast<long>(p.px.cell) * (ny + 1) + p.py.cell);
}

// Weights of the powers 0..3 of d for the Order-th derivative of
// sum_p c[p] d^p: d^p, p d^(p-1) or p (p-1) d^(p-2); 0 below the order.
template <int Order>
inline void power_weights(double d, double* w) {
    const double d2 = d * d;
    if constexpr (Order == 0) {
        w[0] = 1.0, w[1] = d, w[2] = d2, w[3] = d2 * d;
    } else if constexpr (Order == 1) {
        w[0] = 0.0, w[1] = 1.0, w[2] = 2.0 * d, w[3] = 3.0 * d2;
    } else {
        w[0] = 0.0, w[1] = 0.0, w[2] = 2.0, w[3] = 6.0 * d;
    }
}

// The OX-th x and OY-th y derivative of sum_{k,l} c[k][l] dx^k dy^l over
// k <= KX, l <= KY: the row sums over l are independent of each other, so
// they run side by side instead of in one long chain.
template <int OX, int OY, int KX, int KY>
inline double surface(const float* c, double dx, double dy) {
    double wx[kPowers], wy[kPowers];
    power_weights<OX>(dx, wx);
    power_weights<OY>(dy, wy);
    double sum = 0.0;
    for (int k = OX; k <= KX; ++k) {
        double row = 0.0;
        for (int l = OY; l <= KY; ++l) row += c[kPowers * k + l] * wy[l];
        sum += wx[k] * row;
    }
    return sum;
}

template <int OX, int OY>
[[gnu::always_inline]] inline double surface_quantity(const SurfacePoint& p) {
    const double dx = p.px.d, dy = p.py.d;
    if (p.px.power == kCubicPower) {
        if (p.py.power == kCubicPower) return surface<OX, OY, kCubicPower, kCubicPower>(p.c, dx, dy);
        return surface<OX, OY, kCubicPower, kLinearPower>(p.c, dx, dy);
    }
    if (p.py.power == kCubicPower) return surface<OX, OY, kLinearPower, kCubicPower>(p.c, dx, dy);
    return surface<OX, OY, kLinearPower, kLinearPower>(p.c, dx, dy);
}

[[gnu::always_inline]] inline double surface_value(const SurfacePoint& p) { return surface_quantity<0, 0>(p); }
[[gnu::always_inline]] inline double surface_dx(const SurfacePoint& p) { return surface_quantity<1, 0>(p); }
[[gnu::always_inline]] inline double surface_dy(const SurfacePoint& p) { return surface_quantity<0, 1>(p); }
// The curvature along an outside axis is 0 (the continuation is linear).
[[gnu::always_inline]] inline double surface_dxx(const SurfacePoint& p) { return p.px.outside ? 0.0 : surface_quantity<2, 0>(p); }
[[gnu::always_inline]] inline double surface_dyy(const SurfacePoint& p) { return p.py.outside ? 0.0 : surface_quantity<0, 2>(p); }

// Value and both slopes from one pass over the node's coefficients: the row
// sums of the value serve the x-slope too. Each result is summed in the same
// order as by surface<>, so all three equal the separate evaluators exactly.
template <int KX, int KY>
inline SurfaceValueSlopes surface_all(const float* c, double dx, double dy) {
    double wx0[kPowers], wx1[kPowers], wy0[kPowers], wy1[kPowers];
    power_weights<0>(dx, wx0);
    power_weights<1>(dx, wx1);
    power_weights<0>(dy, wy0);
    power_weights<1>(dy, wy1);
    double value = 0.0, slope_x = 0.0, slope_y = 0.0;
    for (int k = 0; k <= KX; ++k) {
        double row = 0.0, row_slope = 0.0;
        for (int l = 0; l <= KY; ++l) row += c[kPowers * k + l] * wy0[l];
        for (int l = 1; l <= KY; ++l) row_slope += c[kPowers * k + l] * wy1[l];
        value += wx0[k] * row;
        if (k >= 1) slope_x += wx1[k] * row;
        slope_y += wx0[k] * row_slope;
    }
    return {value, slope_x, slope_y};
}

inline SurfaceValueSlopes surface_value_slopes_at(const SurfacePoint& p) {
    const double dx = p.px.d, dy = p.py.d;
    if (p.px.power == kCubicPower) {
        if (p.py.power == kCubicPower) return surface_all<kCubicPower, kCubicPower>(p.c, dx, dy);
        return surface_all<kCubicPower, kLinearPower>(p.c, dx, dy);
    }
    if (p.py.power == kCubicPower) return surface_all<kLinearPower, kCubicPower>(p.c, dx, dy);
    return surface_all<kLinearPower, kLinearPower>(p.c, dx, dy);
}

template <double (*Quantity)(const SurfacePoint&)>
[[gnu::always_inline]] inline double at_point(double x, double y, const Spline2D* s) {
    SurfacePoint p;
    locate(s, x, y, p);
    return Quantity(p);
}

}  // namespace

double spline2d_value(double x, double y, const Spline2D* s) { return at_point<surface_value>(x, y, s); }
double spline2d_dx(double x, double y, const Spline2D* s) { return at_point<surface_dx>(x, y, s); }
double spline2d_dy(double x, double y, const Spline2D* s) { return at_point<surface_dy>(x, y, s); }
SurfaceValueSlopes spline2d_value_slopes(double x, double y, const Spline2D* s) {
    SurfacePoint p;
    locate(s, x, y, p);
    return surface_value_slopes_at(p);
}

double spline2d_dxx(double x, double y, const Spline2D* s) { return at_point<surface_dxx>(x, y, s); }
double spline2d_dyy(double x, double y, const Spline2D* s) { return at_point<surface_dyy>(x, y, s); }

// ---------------------------------------------------------------------------
// Saturating family. Beyond a bound the distance d is replaced by
// g(d, w) = w tanh(d / w), so the continuation levels off at one reach w
// past the table. All surface quantities come from the nearest table point P.
// The derivative formulas are the device model's own (slope of g times the
// edge slope plus g times the edge curvature), not the exact partials.
// ---------------------------------------------------------------------------
double sat_distance(double d, double w) { return w * std::tanh(d / w); }

double sat_distance_slope(double d, double w) {
    const double ch = std::cosh(d / w);
    return 1.0 / (ch * ch);
}

double spline2d_value_sat(double x, double y, const Spline2D* s, double wx, double wy) {
    const bool x_out = x < s->xmin || x > s->xmax;
    const bool y_out = y < s->ymin || y > s->ymax;
    const double px = clamp_to_range(x, s->xmin, s->xmax);
    const double py = clamp_to_range(y, s->ymin, s->ymax);
    SurfacePoint p;
    locate(s, px, py, p);
    double f = surface_value(p);
    if (x_out) f += sat_distance(x - px, wx) * surface_dx(p);
    if (y_out) f += sat_distance(y - py, wy) * surface_dy(p);
    return f;
}

double spline2d_dx_sat(double x, double y, const Spline2D* s, double wx, double /*wy*/) {
    const double px = clamp_to_range(x, s->xmin, s->xmax);
    const double py = clamp_to_range(y, s->ymin, s->ymax);
    SurfacePoint p;
    locate(s, px, py, p);
    if (!(x < s->xmin || x > s->xmax)) return surface_dx(p);
    const double d = x - px;
    return sat_distance_slope(d, wx) * surface_dx(p) + sat_distance(d, wx) * surface_dxx(p);
}

double spline2d_dy_sat(double x, double y, const Spline2D* s, double /*wx*/, double wy) {
    const double px = clamp_to_range(x, s->xmin, s->xmax);
    const double py = clamp_to_range(y, s->ymin, s->ymax);
    SurfacePoint p;
    locate(s, px, py, p);
    if (!(y < s->ymin || y > s->ymax)) return surface_dy(p);
    const double d = y - py;
    return sat_distance_slope(d, wy) * surface_dy(p) + sat_distance(d, wy) * surface_dyy(p);
}

double spline2d_value_slot(double x, double y, const Spline2D* s, double, double) {
    return spline2d_value(x, y, s);
}
double spline2d_dx_slot(double x, double y, const Spline2D* s, double, double) {
    return spline2d_dx(x, y, s);
}
double spline2d_dy_slot(double x, double y, const Spline2D* s, double, double) {
    return spline2d_dy(x, y, s);
}

// ---------------------------------------------------------------------------
// Double-precision value, used to resample a table for the Fourier fit. The
// knots and coefficients are read through the checked accessors; when the
// record's fields have exactly the shape its counts promise, every index used
// below is known to be valid and the reads go straight to the data.
// ---------------------------------------------------------------------------
namespace {

bool double_record_is_sound(const Spline2DDouble* s) {
    const int nx = s->nx, ny = s->ny;
    if (nx < 1 || ny < 1 || !s->x.allocated() || !s->y.allocated() || !s->c.allocated())
        return false;
    if (s->x.lo[0] != 0 || s->x.hi[0] != nx || s->y.lo[0] != 0 || s->y.hi[0] != ny) return false;
    const int hi[4] = {3, 3, nx, ny};
    for (int d = 0; d < 4; ++d)
        if (s->c.lo[d] != 0 || s->c.hi[d] != hi[d]) return false;
    return true;
}

// Cell search over knots read through the checked accessor (same rule as
// the float axes).
AxisPosition locate_checked(const DoubleField1& knots, int n, double lower, double upper,
                            double x) {
    if (x < lower) return {0, x - knots.get(0), kLinearPower, true};
    if (x > upper) return {n, x - knots.get(n), kLinearPower, true};
    int lo = 1, hi = n;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (knots.get(mid) < x)
            lo = mid + 1;
        else
            hi = mid;
    }
    return {lo - 1, x - knots.get(lo - 1), kCubicPower, false};
}

}  // namespace

double spline2d_value_double(double x, double y, const Spline2DDouble* s) {
    const bool sound = double_record_is_sound(s);
    AxisPosition px, py;
    if (sound) {
        px = locate_on_axis(&s->x(0), s->nx, s->xmin, s->xmax, x);
        py = locate_on_axis(&s->y(0), s->ny, s->ymin, s->ymax, y);
    } else {
        px = locate_checked(s->x, s->nx, s->xmin, s->xmax, x);
        py = locate_checked(s->y, s->ny, s->ymin, s->ymax, y);
    }
    double r[kPowers] = {};
    for (int k = 0; k <= px.power; ++k) {
        double c[kPowers] = {};
        for (int l = 0; l <= py.power; ++l)
            c[l] = sound ? s->c(k, l, px.cell, py.cell) : s->c.get(k, l, px.cell, py.cell);
        r[k] = poly_value(c, 1, py.power, py.d);
    }
    return poly_value(r, 1, px.power, px.d);
}

}  // namespace velka
