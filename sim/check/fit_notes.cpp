// How far each interpolant of a loaded set strays from its table, and the
// data ranges beyond which the model extrapolates. Every interpolant is
// evaluated through the model's own evaluators on the loaded records.
#include <algorithm>
#include <cmath>

#include "check/check_internal.h"
#include "fourier/fourier_eval.h"
#include "spline/spline2d.h"
#include "spline/spline3d.h"

using namespace velka;

namespace sim::check {
namespace {

// Entries follow the TableQuantity order; quantity_name, quantity_unit and deviation_of index
// these arrays by q without a bounds check, so q must lie in [0, kNumTableQuantities).
constexpr const char* kQuantityNames[kNumTableQuantities] = {"Cgs", "Cgd", "Cds", "Ids", "Ri",
                                                             "G",   "Rgd", "Tauif", "Rd"};
constexpr const char* kQuantityUnits[kNumTableQuantities] = {"fF", "fF", "fF", "mA", "ohm",
                                                             "mS", "ohm", "ps", "ohm"};
// Points of the local cubic reference along one axis.
constexpr int kStencil = 4;

// One table as plain vectors: knots and row-major values.
struct Table {
    // x holds the knots along the first axis (Vgs), y those along the second (Vds), and z holds
    // (x.size() × y.size()) values row by row, so value (i, j) sits at z[i * y.size() + j].
    std::vector<double> x, y, z;
    int rows() const { return static_cast<int>(x.size()); }
    int columns() const { return static_cast<int>(y.size()); }
    double at(int i, int j) const { return z[static_cast<size_t>(i) * y.size() + j]; }
};

// Rebuilds the table from the spline itself: nx + 1 rows of ny + 1 knot values, each read back
// with table_value.
Table table_of(const Spline2D& s) {
    Table t;
    for (int i = 0; i <= s.nx; ++i) t.x.push_back(s.x(i));
    for (int j = 0; j <= s.ny; ++j) t.y.push_back(s.y(j));
    for (int i = 0; i <= s.nx; ++i)
        for (int j = 0; j <= s.ny; ++j) t.z.push_back(table_value(s, i, j));
    return t;
}

// An interpolant of one quantity, evaluated at (Vgs, Vds).
struct Interpolant {
    // Exactly one of spline and fourier is set, and operator() picks the spline when it is
    // non-null. kind and simtype only label the result.
    const char* kind;
    int simtype;
    const Spline2D* spline;
    const Fourier2D* fourier;
    double operator()(double x, double y) const {
        return spline ? spline2d_value(x, y, spline) : fourier2d_value(x, y, fourier);
    }
};

// Yields up to four interpolants in a fixed order with simtype 1 to 4. Each is included only when
// its loaded flag is set and, except for the plain spline, its data is actually present.
std::vector<Interpolant> interpolants_of(const ModelSet& set, int q) {
    const DeviceConfig& c = set.config;
    std::vector<Interpolant> list;
    if (c.splines_loaded) list.push_back({"spline", 1, &set.spline[q], nullptr});
    if (c.fft_loaded && set.fourier[q].coefficients.allocated())
        list.push_back({"fourier", 2, nullptr, &set.fourier[q]});
    if (c.smooth_loaded && !spline2d_empty(set.spline_smooth[q]))
        list.push_back({"smoothed spline", 3, &set.spline_smooth[q], nullptr});
    if (c.fft_opt_loaded && set.fourier_opt[q].coefficients.allocated())
        list.push_back({"file fourier", 4, nullptr, &set.fourier_opt[q]});
    return list;
}

// at_knots is the largest absolute miss over every table point. at_midpoints is the largest miss
// at each cell centre, measured against a local cubic through the neighbouring table points, so it
// shows overshoot between knots that the knot check cannot see.
FitDeviation deviation_of(const Interpolant& model, const Table& t, int q) {
    FitDeviation d;
    d.quantity = kQuantityNames[q];
    d.unit = kQuantityUnits[q];
    d.kind = model.kind;
    d.simtype = model.simtype;
    const auto [lo, hi] = std::minmax_element(t.z.begin(), t.z.end());
    d.table_span = *hi - *lo;
    for (int i = 0; i < t.rows(); ++i)
        for (int j = 0; j < t.columns(); ++j)
            d.at_knots = std::fmax(d.at_knots, std::fabs(model(t.x[i], t.y[j]) - t.at(i, j)));
    for (int i = 0; i + 1 < t.rows(); ++i) {
        for (int j = 0; j + 1 < t.columns(); ++j) {
            // A table with 3 rows and 4 columns has 2 × 3 = 6 cells, and so 6 centres are
            // compared.
            const double xm = 0.5 * (t.x[i] + t.x[i + 1]), ym = 0.5 * (t.y[j] + t.y[j + 1]);
            const double ref = cell_centre_reference(t.x, t.y, t.z, i, j);
            d.at_midpoints = std::fmax(d.at_midpoints, std::fabs(model(xm, ym) - ref));
        }
    }
    return d;
}

// Lagrange weights at `at` of the stencil of up to four knots around cell
// [k, k+1]; gives the stencil's first index.
int stencil_weights(std::span<const double> knots, int k, double at, double* w, int& count) {
    // With n knots the stencil has min(4, n) points, starting one knot before the cell and shifted
    // inward at the ends. For n = 6: k = 0 gives knots 0–3, k = 2 gives 1–4, and k = 4 gives
    // clamp(3, 0, 2) = 2, so knots 2–5. Example: knots 0, 1, 2, 3 at 1.5 give weights −1/16, 9/16,
    // 9/16, −1/16.
    const int n = static_cast<int>(knots.size());
    count = std::min(kStencil, n);
    const int first = std::clamp(k - 1, 0, n - count);
    for (int a = 0; a < count; ++a) {
        double weight = 1.0;
        for (int b = 0; b < count; ++b)
            if (b != a)
                weight *= (at - knots[first + b]) / (knots[first + a] - knots[first + b]);
        w[a] = weight;
    }
    return first;
}

// Each non-empty spline adds two ranges, first Vgs (x) and then Vds (y); an empty spline adds
// nothing.
void add_spline_ranges(std::vector<AxisRange>& out, const Spline2D& s, const std::string& of) {
    if (spline2d_empty(s)) return;
    out.push_back({"Vgs of " + of, "V", s.xmin, s.xmax});
    out.push_back({"Vds of " + of, "V", s.ymin, s.ymax});
}

void add_spline3d_ranges(std::vector<AxisRange>& out, const Spline3D& s, const std::string& of) {
    if (spline3d_empty(s)) return;
    out.push_back({"Vgs of " + of, "V", s.xmin, s.xmax});
    out.push_back({"Vds of " + of, "V", s.ymin, s.ymax});
    out.push_back({"temperature of " + of, "degC", s.zmin, s.zmax});
}

// The range runs from the first to the last knot, x(0) to x(n).
void add_scale_range(std::vector<AxisRange>& out, const Spline1D& s, const std::string& what) {
    if (s.x.empty()) return;
    out.push_back({what, "", s.x(0), s.x(s.n)});
}

}  // namespace

const char* quantity_name(int q) { return kQuantityNames[q]; }
const char* quantity_unit(int q) { return kQuantityUnits[q]; }

double table_value(const Spline2D& s, int i, int j) { return spline2d_node_value(s, i, j); }

// Only exact zeros count as empty: a single non-zero knot value makes the table non-empty.
bool table_is_empty(const Spline2D& s) {
    if (spline2d_empty(s)) return true;
    for (int i = 0; i <= s.nx; ++i)
        for (int j = 0; j <= s.ny; ++j)
            if (table_value(s, i, j) != 0.0) return false;
    return true;
}

// Tensor product of the two one-dimensional Lagrange stencils, summing up to 4 × 4 table values. z
// must be row-major with y.size() columns, the same layout as Table.
double cell_centre_reference(std::span<const double> x, std::span<const double> y,
                             std::span<const double> z, int i, int j) {
    double wx[kStencil], wy[kStencil];
    int nx = 0, ny = 0;
    const int fx = stencil_weights(x, i, 0.5 * (x[i] + x[i + 1]), wx, nx);
    const int fy = stencil_weights(y, j, 0.5 * (y[j] + y[j + 1]), wy, ny);
    double sum = 0.0;
    for (int a = 0; a < nx; ++a)
        for (int b = 0; b < ny; ++b) sum += wx[a] * wy[b] * z[(fx + a) * y.size() + fy + b];
    return sum;
}

std::vector<FitDeviation> fit_deviations(const ModelSet& set) {
    std::vector<FitDeviation> out;
    // The knots of the INTRINSIC table are the model's table only for a
    // simulation file; a function-coefficient file gives its splines ready-made.
    if (set.config.source_kind != kSourceSimulationFile || !set.config.splines_loaded) return out;
    for (int q = 0; q < kNumTableQuantities; ++q) {
        if (table_is_empty(set.spline[q])) continue;
        // The same table from set.spline[q] is the reference for every interpolant of that
        // quantity, including the spline itself.
        const Table t = table_of(set.spline[q]);
        for (const Interpolant& model : interpolants_of(set, q))
            out.push_back(deviation_of(model, t, q));
    }
    return out;
}

// Only the Ids quantity's interpolants stand for each source, on the assumption that all
// quantities share one grid. Ranges are listed in a fixed order that follows the loaded flags.
std::vector<AxisRange> data_ranges(const ModelSet& set) {
    std::vector<AxisRange> out;
    const DeviceConfig& c = set.config;
    const bool simulation = c.source_kind == kSourceSimulationFile;
    if (c.splines_loaded)
        add_spline_ranges(out, set.spline[kIds],
                          simulation ? "the INTRINSIC table" : "the spline coefficients");
    if (c.smooth_loaded) add_spline_ranges(out, set.spline_smooth[kIds], "INTRINSIC_SPLINE_2D_SMOOTH");
    if (c.fft_opt_loaded) {
        const Fourier2D& f = set.fourier_opt[kIds];
        out.push_back({"Vgs of INTRINSIC_FFT_2D", "V", f.xmin, f.xmax});
        out.push_back({"Vds of INTRINSIC_FFT_2D", "V", f.ymin, f.ymax});
    }
    if (c.has_idsT) add_spline3d_ranges(out, set.idsT_spline, "IDS_TEMP");
    if (c.smooth3d_loaded) add_spline3d_ranges(out, set.idsT_spline_opt, "INTRINSIC_SPLINE_3D_SMOOTH");
    // Only the first entry of each scale table is reported.
    if (set.params.table_n) add_scale_range(out, set.params.scale_n[0], "N of the table_n rows");
    if (set.params.table_w) add_scale_range(out, set.params.scale_w[0], "W of the table_w rows");
    return out;
}

}  // namespace sim::check
