// One-dimensional cubic Hermite splines of the finger-count and finger-width
// scaling tables: node slopes from the mean of the adjacent secants, cubic
// between the knots, straight continuation of the end node beyond them.
#include "spline/spline1d.h"

#include "spline/axis_position.h"

namespace velka {
namespace {

constexpr int kPowers = 4;

}  // namespace

bool spline1d_coefficients(const Grid1D& in, Spline1D& out) {
    const int n = in.n;
    // Checked before the fields are created, so a record that already held fields on entry makes
    // the build return false.
    const bool was_empty = out.x.empty() && out.c.empty();
    FloatField1 slope;
    initmem_f1(slope, 0, n, kCoefficientFill);
    initmem_f1(out.x, 0, n, 0.0);
    initmem_f2(out.c, 0, 3, 0, n, kCoefficientFill);
    const bool ready = was_empty && !slope.empty() && !out.x.empty() && !out.c.empty();
    if (ready) {
        auto secant = [&](int m) {
            return (static_cast<double>(in.y(m + 1)) - in.y(m)) /
                   (static_cast<double>(in.x(m + 1)) - in.x(m));
        };
        // End nodes take their single adjacent secant, interior nodes the mean of both: for y = 0,
        // 1, 4 at x = 0, 1, 2 the secants 1 and 3 give slopes 1, 2, 3.
        slope(0) = static_cast<float>(secant(0));
        for (int m = 1; m < n; ++m) slope(m) = static_cast<float>(0.5 * (secant(m - 1) + secant(m)));
        slope(n) = static_cast<float>(secant(n - 1));

        for (int i = 0; i <= n; ++i) out.x(i) = in.x(i);
        out.n = n;
        out.xmin = in.x(0);
        out.xmax = in.x(n);
        for (int i = 0; i <= n; ++i) {
            out.c(0, i) = in.y(i);
            out.c(1, i) = slope(i);
            // The last node keeps only value and slope, which is all the straight continuation
            // beyond the table reads.
            if (i == n) continue;
            const double h = static_cast<double>(in.x(i + 1)) - in.x(i);
            const double s0 = out.c(1, i), s1 = slope(i + 1);
            // c3 and then c2 (from the rounded c3) make the cubic reach y(i+1) with slope s1 at d
            // = h: h = 1, y 0 to 1, slopes 1 and 2 give c3 = 1, c2 = -1.
            out.c(3, i) = static_cast<float>((s1 * h / 2 + s0 * h / 2 + out.c(0, i) - in.y(i + 1)) /
                                             (h * h * h / 2));
            out.c(2, i) = static_cast<float>((s1 - s0 - 3 * static_cast<double>(out.c(3, i)) * h * h) /
                                             (2 * h));
        }
    }
    if (!slope.empty()) ofree_f1(slope);
    return ready;
}

double spline1d_value(double x, const Spline1D* s) {
    const AxisPosition p = locate_on_axis(&s->x(0), s->n, s->xmin, s->xmax, x);
    double c[kPowers] = {};
    // Outside the table only the edge node's value and slope are read.
    for (int k = 0; k <= p.power; ++k) c[k] = s->c(k, p.cell);
    return poly_value(c, 1, p.power, p.d);
}

}  // namespace velka
