// Evaluation of the tricubic interpolant: value and partial derivatives inside
// the grid; outside, the trilinear Taylor expansion at the nearest grid point
// P in the directions that lie outside, with each derivative evaluator giving
// the exact derivative of that expansion.
#include "spline/axis_position.h"
#include "spline/spline3d.h"

namespace velka {
namespace {

constexpr int kPowers = 4;
constexpr int kAxes = 3;

// Derivative orders along x, y, z as bits: x = 4, y = 2, z = 1.
constexpr int kX = 4, kY = 2, kZ = 1;
constexpr int kAllOrders = 8;

// Terms of the expansion in the order they are summed: f, then the single,
// double and triple products of the outside distances.
constexpr int kExpansionOrder[kAllOrders] = {0, kX, kY, kZ, kX | kY, kX | kZ, kY | kZ, kX | kY | kZ};

struct CellPoint {
    double a[kTricubicTerms];  // a[16k + 4l + m]
    double dx, dy, dz;
};

void load_cell(const Spline3D* s, int i, int j, int n, double* a) {
    if (s->packed) {
        const float* cell =
            s->packed + kTricubicTerms * ((static_cast<long>(i) * s->ny + j) * s->nz + n);
        for (int t = 0; t < kTricubicTerms; ++t) a[t] = cell[t];
        return;
    }
    for (int t = 0; t < kTricubicTerms; ++t) a[t] = s->c(t >> 4, (t >> 2) & 3, t & 3, i, j, n);
}

// Locates a point inside the grid (bounds included).
CellPoint locate_inside(const Spline3D* s, double x, double y, double z) {
    CellPoint p;
    const int i = cell_of(&s->x(0), s->nx, x);
    const int j = cell_of(&s->y(0), s->ny, y);
    const int n = cell_of(&s->z(0), s->nz, z);
    p.dx = x - static_cast<double>(s->x(i));
    p.dy = y - static_cast<double>(s->y(j));
    p.dz = z - static_cast<double>(s->z(n));
    load_cell(s, i, j, n, p.a);
    return p;
}

double along(const double* c, int stride, bool differentiate, double d) {
    return differentiate ? poly_slope(c, stride, kCubicPower, d) : poly_value(c, stride, kCubicPower, d);
}

// In-range derivative of orders `orders` (bits kX, kY, kZ), z innermost.
double cell_derivative(const CellPoint& p, int orders) {
    double v[kPowers];
    for (int k = 0; k < kPowers; ++k) {
        double w[kPowers];
        for (int l = 0; l < kPowers; ++l) w[l] = along(p.a + 16 * k + 4 * l, 1, orders & kZ, p.dz);
        v[k] = along(w, 1, orders & kY, p.dy);
    }
    return along(v, 1, orders & kX, p.dx);
}

// All eight derivatives of orders up to one per axis at once (index = orders).
void cell_jet(const CellPoint& p, double* jet) {
    double wz[2][kPowers][kPowers];  // [z order][k][l]
    for (int k = 0; k < kPowers; ++k)
        for (int l = 0; l < kPowers; ++l)
            for (int oz = 0; oz < 2; ++oz) wz[oz][k][l] = along(p.a + 16 * k + 4 * l, 1, oz, p.dz);
    for (int oz = 0; oz < 2; ++oz) {
        for (int oy = 0; oy < 2; ++oy) {
            double v[kPowers];
            for (int k = 0; k < kPowers; ++k) v[k] = along(wz[oz][k], 1, oy, p.dy);
            for (int ox = 0; ox < 2; ++ox) jet[ox * kX + oy * kY + oz * kZ] = along(v, 1, ox, p.dx);
        }
    }
}

// Evaluator of derivative orders `base`. Inside: the cell's polynomial.
// Outside: sum over the subsets S of the outside axes not already
// differentiated of f_{base + S}(P) times the product of their distances.
double evaluate(const Spline3D* s, double x, double y, double z, int base) {
    const double lower[kAxes] = {s->xmin, s->ymin, s->zmin};
    const double upper[kAxes] = {s->xmax, s->ymax, s->zmax};
    const double q[kAxes] = {x, y, z};
    const int bit[kAxes] = {kX, kY, kZ};
    double clamped[kAxes], dist[kAxes];
    int outside = 0;
    for (int a = 0; a < kAxes; ++a) {
        clamped[a] = clamp_to_range(q[a], lower[a], upper[a]);
        dist[a] = 0.0;
        if (q[a] < lower[a] || q[a] > upper[a]) {
            outside |= bit[a];
            dist[a] = q[a] - clamped[a];
        }
    }
    const CellPoint p = locate_inside(s, clamped[0], clamped[1], clamped[2]);
    if (outside == 0) return cell_derivative(p, base);

    const int free_axes = outside & ~base;
    if (free_axes == 0) return cell_derivative(p, base);
    double jet[kAllOrders];
    cell_jet(p, jet);
    double sum = 0.0;
    for (const int subset : kExpansionOrder) {
        if ((subset & ~free_axes) != 0) continue;
        double term = jet[base | subset];
        for (int a = 0; a < kAxes; ++a)
            if (subset & bit[a]) term *= dist[a];
        sum += term;
    }
    return sum;
}

}  // namespace

double spline3d_value(double x, double y, double z, const Spline3D* s) { return evaluate(s, x, y, z, 0); }
double spline3d_dx(double x, double y, double z, const Spline3D* s) { return evaluate(s, x, y, z, kX); }
double spline3d_dy(double x, double y, double z, const Spline3D* s) { return evaluate(s, x, y, z, kY); }
double spline3d_dz(double x, double y, double z, const Spline3D* s) { return evaluate(s, x, y, z, kZ); }
double spline3d_dxy(double x, double y, double z, const Spline3D* s) {
    return evaluate(s, x, y, z, kX | kY);
}
double spline3d_dxz(double x, double y, double z, const Spline3D* s) {
    return evaluate(s, x, y, z, kX | kZ);
}
double spline3d_dyz(double x, double y, double z, const Spline3D* s) {
    return evaluate(s, x, y, z, kY | kZ);
}
double spline3d_dxyz(double x, double y, double z, const Spline3D* s) {
    return evaluate(s, x, y, z, kX | kY | kZ);
}

}  // namespace velka
