// Scale factors for an instance whose gate-finger count N or finger width W
// differs from the geometry at which its data file was taken.
//
// The factors follow from the set and the instance alone: first the finger
// count, then the width. Each axis scales by the file's linear scaling
// functions when it has them, else by its scaling tables, else in proportion
// to N / N0 (or W / W0).
#include "device/scaling.h"

#include <cmath>
#include <initializer_list>

#include "spline/spline1d.h"

namespace velka {
namespace {

constexpr double kZeroFactor = 1e-6;  // a linear factor of exactly 0 becomes this

// One scaling axis (finger count or finger width) of a set.
struct ScalingAxis {
    bool width;                       // false: finger count N, true: width W
    double x;                         // the instance's N or W
    double ratio;                     // N / N0 or W / W0
    bool use_functions;               // scale_fn_n / scale_fn_w
    const LinearCoefficients* pairs;  // 12 pairs
    bool use_tables;                  // scale_n / scale_w
    const Spline1D* tables;           // 18 splines
};

// The geometry the file was taken at. A default that is not positive (a file
// may write -1 for "not given") stands for one finger, or unit width.
double file_geometry(double value) { return value > 0.0 ? value : 1.0; }

// Whether the instance asks for another geometry than the file's: -1 and the
// file's own value mean no scaling.
bool scales(double instance_value, double file_value) {
    return instance_value != -1.0 && instance_value != file_value;
}

ScalingAxis finger_count_axis(const ModelSet& set, double n) {
    const ModelParams& p = set.params;
    return {false, n, n / file_geometry(set.default_n), p.n_function != 0, p.scale_fn_n,
            p.table_n == 1, p.scale_n};
}

ScalingAxis finger_width_axis(const ModelSet& set, double w) {
    const ModelParams& p = set.params;
    return {true, w, w / file_geometry(set.default_w), p.w_function != 0, p.scale_fn_w,
            p.table_w == 1, p.scale_w};
}

double function_factor(const ScalingAxis& axis, int pair, bool reciprocal) {
    return linear_factor(axis.pairs[pair], axis.x, reciprocal);
}

double table_factor(const ScalingAxis& axis, int entry) {
    return spline1d_value(axis.x, &axis.tables[entry]);
}

void scale_extrinsic(ExtrinsicFactors& f, const ScalingAxis& a) {
    if (a.use_functions) {
        // The inductances take the reciprocal form along opposite axes: gate
        // and drain along the finger count, source along the width.
        f.Rg *= function_factor(a, kFnRg, true);
        f.Rd *= function_factor(a, kFnRd, true);
        f.Rs *= function_factor(a, kFnRs, true);
        f.Lg *= function_factor(a, kFnLg, !a.width);
        f.Ld *= function_factor(a, kFnLd, !a.width);
        f.Ls *= function_factor(a, kFnLs, a.width);
    } else if (a.use_tables) {
        f.Rg *= table_factor(a, kTabRg);
        f.Rd *= table_factor(a, kTabRd);
        f.Rs *= table_factor(a, kTabRs);
        f.Lg *= table_factor(a, kTabLg);
        f.Ld *= table_factor(a, kTabLd);
        f.Ls *= table_factor(a, kTabLs);
        f.Cpg *= table_factor(a, kTabCpg);
        f.Cpd *= table_factor(a, kTabCpd);
    } else if (!a.width) {
        // More fingers in parallel: every series element falls with N.
        f.Rg /= a.ratio;
        f.Rd /= a.ratio;
        f.Rs /= a.ratio;
        f.Lg /= a.ratio;
        f.Ld /= a.ratio;
        f.Ls /= a.ratio;
    } else {
        // Wider fingers: a longer gate line, wider drain and source contacts.
        f.Rg *= a.ratio;
        f.Rd /= a.ratio;
        f.Rs /= a.ratio;
    }
}

void scale_intrinsic(IntrinsicFactors& f, const ScalingAxis& a) {
    f.NW *= a.ratio;
    if (a.use_functions) {
        f.Cgs *= function_factor(a, kFnCgs, false);
        f.Cgd *= function_factor(a, kFnCgd, false);
        f.Cds *= function_factor(a, kFnCds, false);
        f.Ri *= function_factor(a, kFnRi, true);
        f.G *= function_factor(a, kFnG, false);
        f.Ids *= function_factor(a, kFnIds, false);
    } else if (a.use_tables) {
        f.Rth *= table_factor(a, kTabRth);
        f.Cth *= table_factor(a, kTabCth);
        f.Cgs *= table_factor(a, kTabCgs);
        f.Cgd *= table_factor(a, kTabCgd);
        f.Cds *= table_factor(a, kTabCds);
        f.Ri *= table_factor(a, kTabRi);
        f.Ids *= table_factor(a, kTabIds);
        f.G *= table_factor(a, kTabG);
        f.Rgd *= table_factor(a, kTabRgd);
        f.Tauif *= table_factor(a, kTabTauif);
    } else {
        f.Ri /= a.ratio;
        f.Rgd /= a.ratio;
        f.Rth /= a.ratio;
        f.Cgs *= a.ratio;
        f.Cgd *= a.ratio;
        f.Cds *= a.ratio;
        f.Ids *= a.ratio;
        f.G *= a.ratio;
        f.Cth *= a.ratio;
    }
}

// A factor that came out zero or negative is used by its magnitude.
void make_positive(double& factor) {
    if (!(factor > 0.0)) factor = std::fabs(factor);
}

// Scales a factor set by N, then by W, wherever the instance's geometry
// differs from the file's.
template <typename Factors>
void scale_by_geometry(const ModelSet& set, const Geometry& g, Factors& f,
                       void (*scale)(Factors&, const ScalingAxis&)) {
    const ScaledAxes axes = scaled_axes(set, g);
    if (axes.fingers) scale(f, finger_count_axis(set, g.fingers));
    if (axes.width) scale(f, finger_width_axis(set, g.width));
}

}  // namespace

double linear_factor(const LinearCoefficients& pair, double x, bool reciprocal) {
    double v = pair.a * x + pair.b;
    if (reciprocal) {
        if (v == 0.0) v = 1.0;
        v = 1.0 / v;
    }
    if (v == 0.0) v = kZeroFactor;
    return v;
}

ScaledAxes scaled_axes(const ModelSet& set, const Geometry& g) {
    return {scales(g.fingers, file_geometry(set.default_n)), scales(g.width, file_geometry(set.default_w))};
}

ExtrinsicFactors extrinsic_factors(const ModelSet& set, const Geometry& geometry) {
    ExtrinsicFactors f;
    scale_by_geometry(set, geometry, f, scale_extrinsic);
    for (double* factor : {&f.Rg, &f.Rd, &f.Rs, &f.Lg, &f.Ld, &f.Ls}) make_positive(*factor);
    return f;
}

IntrinsicFactors intrinsic_factors(const ModelSet& set, const Geometry& geometry,
                                   const DeltaMultipliers& delta) {
    IntrinsicFactors f;
    f.Ids = delta.Ids;
    f.Cgs = delta.Cgs;
    f.Cgd = delta.Cgd;
    f.Cds = delta.Cds;
    f.G = delta.G;
    f.Ri = delta.Ri;
    scale_by_geometry(set, geometry, f, scale_intrinsic);
    for (double* factor : {&f.Ids, &f.Cgs, &f.Cgd, &f.Cds, &f.Ri, &f.G, &f.Rgd, &f.Rth, &f.Cth})
        make_positive(*factor);
    return f;
}

}  // namespace velka
