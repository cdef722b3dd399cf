// Evaluation of the bicubic surfaces: value and partial derivatives inside the
// table, linear continuation of the edge function beyond it (plain family) or
// a continuation that saturates after a reach of wx, wy (saturating family).
#include <cmath>

#include "spline/axis_position.h"
#include "spline/spline2d.h"

namespace {

constexpr int kPowers = 4;
constexpr int kCellCoefficients = kPowers * kPowers;

// One evaluation point on the surface: the sixteen coefficients of its node,
// c[k][l] at 4k + l, with the distances and power limits of both axes.
struct SurfacePoint {
    double c[kCellCoefficients];
    AxisPosition px, py;
};

void load_node(const Spline2D* s, int i, int j, double* c) {
    if (s->packed) {
        const double* node = s->packed + kCellCoefficients * (static_cast<long>(i) * (s->ny + 1) + j);
        for (int t = 0; t < kCellCoefficients; ++t) c[t] = node[t];
        return;
    }
    for (int k = 0; k < kPowers; ++k)
        for (int l = 0; l < kPowers; ++l) c[kPowers * k + l] = s->c(k, l, i, j);
}

SurfacePoint locate(const Spline2D* s, double x, double y) {
    SurfacePoint p;
    p.px = locate_on_axis(&s->x(0), s->nx, s->xmin, s->xmax, x);
    p.py = locate_on_axis(&s->y(0), s->ny, s->ymin, s->ymax, y);
    load_node(s, p.px.cell, p.py.cell, p.c);
    return p;
}

// Row k of the node evaluated along y: sum_l c[k][l] dy^l (or its y slope).
double row_value(const SurfacePoint& p, int k) {
    return poly_value(p.c + kPowers * k, 1, p.py.power, p.py.d);
}
double row_slope(const SurfacePoint& p, int k) {
    return poly_slope(p.c + kPowers * k, 1, p.py.power, p.py.d);
}
double row_curvature(const SurfacePoint& p, int k) {
    return poly_curvature(p.c + kPowers * k, 1, p.py.power, p.py.d);
}

template <typename Row>
void rows(const SurfacePoint& p, Row row, double* out) {
    for (int k = 0; k <= p.px.power; ++k) out[k] = row(p, k);
}

double surface_value(const SurfacePoint& p) {
    double r[kPowers] = {};
    rows(p, row_value, r);
    return poly_value(r, 1, p.px.power, p.px.d);
}

double surface_dx(const SurfacePoint& p) {
    double r[kPowers] = {};
    rows(p, row_value, r);
    return poly_slope(r, 1, p.px.power, p.px.d);
}

double surface_dy(const SurfacePoint& p) {
    double r[kPowers] = {};
    rows(p, row_slope, r);
    return poly_value(r, 1, p.px.power, p.px.d);
}

double surface_dxx(const SurfacePoint& p) {
    if (p.px.outside) return 0.0;
    double r[kPowers] = {};
    rows(p, row_value, r);
    return poly_curvature(r, 1, p.px.power, p.px.d);
}

double surface_dyy(const SurfacePoint& p) {
    if (p.py.outside) return 0.0;
    double r[kPowers] = {};
    rows(p, row_curvature, r);
    return poly_value(r, 1, p.px.power, p.px.d);
}

}  // namespace

double spline2d_value(double x, double y, const Spline2D* s) { return surface_value(locate(s, x, y)); }
double spline2d_dx(double x, double y, const Spline2D* s) { return surface_dx(locate(s, x, y)); }
double spline2d_dy(double x, double y, const Spline2D* s) { return surface_dy(locate(s, x, y)); }
double spline2d_dxx(double x, double y, const Spline2D* s) { return surface_dxx(locate(s, x, y)); }
double spline2d_dyy(double x, double y, const Spline2D* s) { return surface_dyy(locate(s, x, y)); }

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
    const SurfacePoint p = locate(s, px, py);
    double f = surface_value(p);
    if (x_out) f += sat_distance(x - px, wx) * surface_dx(p);
    if (y_out) f += sat_distance(y - py, wy) * surface_dy(p);
    return f;
}

double spline2d_dx_sat(double x, double y, const Spline2D* s, double wx, double /*wy*/) {
    const double px = clamp_to_range(x, s->xmin, s->xmax);
    const double py = clamp_to_range(y, s->ymin, s->ymax);
    const SurfacePoint p = locate(s, px, py);
    if (!(x < s->xmin || x > s->xmax)) return surface_dx(p);
    const double d = x - px;
    return sat_distance_slope(d, wx) * surface_dx(p) + sat_distance(d, wx) * surface_dxx(p);
}

double spline2d_dy_sat(double x, double y, const Spline2D* s, double /*wx*/, double wy) {
    const double px = clamp_to_range(x, s->xmin, s->xmax);
    const double py = clamp_to_range(y, s->ymin, s->ymax);
    const SurfacePoint p = locate(s, px, py);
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
