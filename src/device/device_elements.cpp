// Element values of the equivalent circuit at the present bias: the intrinsic
// quantities from the selected interpolants (or from the analytic functions of
// a function-coefficient file), scaled for the instance's geometry, then the
// extrinsic resistances and the temperature step.
#include "device/device_elements.h"

#include <cmath>

#include "device/element_functions.h"
#include "device/evaluation_context.h"
#include "host/instance_params.h"
#include "host/model_set_registry.h"
#include "spline/spline2d.h"
#include "spline/spline3d.h"

namespace {

// Table units: mA and mS, fF, ps.
constexpr double kMilli = 0.001;
constexpr double kFemto = 1e-15;
constexpr double kPico = 1e-12;

// Replacements of degenerate element values.
constexpr double kMinResistance = 0.1;        // ohm, for Ri, Rgd and Rd
constexpr double kMinTempResistance = 1e-6;   // ohm, after the temperature step
constexpr double kMinThermalResistance = 1e-12;
constexpr double kOpenDelayBranch = 1e9;      // ohm, delay branch switched off
constexpr double kMinDelayResistance = 1e5;   // ohm

// ---------------------------------------------------------------------------
// Table interpolants through the evaluator slots.
// ---------------------------------------------------------------------------

// One table quantity of the selected family at (x, y): value and, when
// wanted, both partials, all times `scale`.
class TableReader {
public:
    TableReader(const EvaluationContext& ctx, bool fourier, Partials partials)
        : ctx_(ctx),
          fourier_(fourier),
          partials_(partials == Partials::kYes),
          plain_splines_(ctx.spline_value_slot == spline2d_value_slot &&
                         ctx.spline_dx_slot == spline2d_dx_slot &&
                         ctx.spline_dy_slot == spline2d_dy_slot) {}

    ElementValue read(TableQuantity q, double x, double y, double scale) const {
        ElementValue e;
        if (fourier_) {
            const Fourier2D* r = ctx_.fourier[q];
            e.v = ctx_.fourier_value_slot(x, y, r, ctx_.wx, ctx_.wy) * scale;
            if (partials_) {
                e.dx = ctx_.fourier_dx_slot(x, y, r, ctx_.wx, ctx_.wy) * scale;
                e.dy = ctx_.fourier_dy_slot(x, y, r, ctx_.wx, ctx_.wy) * scale;
            }
        } else {
            const Spline2D* s = ctx_.spline[q];
            if (partials_ && plain_splines_) {
                // The plain family at one point: locate the cell once.
                const SurfaceValueSlopes f = spline2d_value_slopes(x, y, s);
                e.v = f.value * scale;
                e.dx = f.dx * scale;
                e.dy = f.dy * scale;
                return e;
            }
            e.v = ctx_.spline_value_slot(x, y, s, ctx_.wx, ctx_.wy) * scale;
            if (partials_) {
                e.dx = ctx_.spline_dx_slot(x, y, s, ctx_.wx, ctx_.wy) * scale;
                e.dy = ctx_.spline_dy_slot(x, y, s, ctx_.wx, ctx_.wy) * scale;
            }
        }
        return e;
    }

    bool partials() const { return partials_; }

private:
    const EvaluationContext& ctx_;
    bool fourier_;
    bool partials_;
    bool plain_splines_;  // the slots hold the plain spline family
};

bool spline_usable(const Spline2D* s) {
    return s != nullptr && !s->x.empty() && !s->y.empty() && !s->c.empty();
}

// The interpolants an evaluation is about to read exist: the records were
// selected (a kind whose data the set lacks selects nothing) and the slots
// are installed.
bool tables_ready(const EvaluationContext& ctx, const ModelSet& set, int simtype) {
    bool ok = true;
    if (uses_fourier(simtype)) {
        ok = ctx.fourier_value_slot && ctx.fourier_dx_slot && ctx.fourier_dy_slot;
        for (const Fourier2D* r : ctx.fourier) ok = ok && r != nullptr;
    } else {
        ok = ctx.spline_value_slot && ctx.spline_dx_slot && ctx.spline_dy_slot;
        for (int q = 0; q < kNumTableQuantities; ++q) {
            // Rgd, Tauif and Rd are never read for a function-coefficient set,
            // the two-dimensional drain current not with a temperature table.
            const bool unread = (set.config.source_kind == kSourceFunctionFile &&
                                 (q == kRgd || q == kTauif || q == kRd)) ||
                                (set.config.has_idsT && q == kIds);
            if (!unread) ok = ok && spline_usable(ctx.spline[q]);
        }
    }
    if (set.config.has_idsT) {
        ok = ok && ctx.idsT != nullptr && !ctx.idsT->c.empty() && !ctx.idsT->x.empty();
    }
    return ok;
}

ElementValue constant(double v) { return ElementValue{v, 0.0, 0.0}; }

// Intrinsic elements from the tables (Simtype 1 to 4).
void table_elements(const EvaluationContext& ctx, const ModelSet& set, const HostInstance* inst,
                    const IntrinsicFactors& fi, const ExtrinsicFactors& fe, double ids_control,
                    Partials partials, DeviceElements& e) {
    const DeviceConfig& cfg = set.config;
    const TableReader table(ctx, uses_fourier(simtype_of(inst)), partials);
    const double x = ctx.Vgs;
    const double y = ctx.Vds;

    e.Ri = table.read(kRi, x, y, fi.Ri);
    if (e.Ri.v == 0.0) e.Ri.v = kMinResistance;

    if (cfg.source_kind == kSourceFunctionFile) {
        e.Rd = constant(fe.Rd * cfg.Rd);
        e.Rif = constant(kOpenDelayBranch);
        e.Rgd = constant(kMinResistance);
    } else {
        if (param_real(inst, Param::Use_tauif) == 0.0) {
            e.Rif = constant(kOpenDelayBranch);
        } else {
            e.Rif = table.read(kTauif, x, y, fi.Tauif * kPico / cfg.Cif);
            if (!(e.Rif.v >= kMinDelayResistance)) e.Rif = constant(kMinDelayResistance);
            // Without Cif the branch is open: no current and no slopes.
            if (std::isinf(e.Rif.v)) e.Rif.dx = e.Rif.dy = 0.0;
        }

        if (param_real(inst, Param::Use_Rgd) == 0.0 || !cfg.has_rgd_column) {
            e.Rgd = constant(kMinResistance);
        } else {
            e.Rgd = table.read(kRgd, x, y, fi.Rgd);
            if (e.Rgd.v == 0.0) e.Rgd.v = kMinResistance;
        }

        if (param_real(inst, Param::Use_Rd) == 0.0) {
            e.Rd = constant(fe.Rd * cfg.Rd);
            if (e.Rd.v == 0.0) e.Rd.v = kMinResistance;
        } else if (!cfg.has_rd_column) {
            e.Rd = constant(fe.Rd * cfg.Rd);
        } else {
            e.Rd = table.read(kRd, x, y, fe.Rd);
            if (e.Rd.v == 0.0) e.Rd.v = kMinResistance;
        }
    }

    e.G = table.read(kG, x, y, fi.G * kMilli);

    const double ids_scale = fi.Ids * kMilli;
    if (!cfg.has_idsT) {
        e.Ids = table.read(kIds, ids_control, y, ids_scale);
    } else {
        const double t = ctx.V[0];
        e.Ids.v = spline3d_value(ids_control, y, t, ctx.idsT) * ids_scale;
        if (table.partials()) {
            e.Ids.dx = spline3d_dx(ids_control, y, t, ctx.idsT) * ids_scale;
            e.Ids.dy = spline3d_dy(ids_control, y, t, ctx.idsT) * ids_scale;
            e.gT = spline3d_dz(ids_control, y, t, ctx.idsT) * ids_scale;
        }
    }

    e.Cgs = table.read(kCgs, x, y, fi.Cgs * kFemto);
    e.Cgd = table.read(kCgd, x, y, fi.Cgd * kFemto);
    e.Cds = table.read(kCds, x, y, fi.Cds * kFemto);
}

// Intrinsic elements from the analytic functions (Simtype 0), all at
// (Vgs, Vds); the partials of the drain current and the capacitances are
// forward difference quotients on the unscaled values.
void analytic_elements(const EvaluationContext& ctx, const ModelSet& set, const IntrinsicFactors& fi,
                       const ExtrinsicFactors& fe, Partials partials, DeviceElements& e) {
    const double x = ctx.Vgs;
    const double y = ctx.Vds;
    const bool d = partials == Partials::kYes;

    e.G.v = g_func(x, y) * fi.G;
    e.Ri.v = ri_func(x, y) * fi.Ri;
    if (e.Ri.v == 0.0) e.Ri.v = kMinResistance;
    if (d) {
        e.G.dx = g_func_dx(x, y) * fi.G;
        e.G.dy = g_func_dy(x, y) * fi.G;
        e.Ri.dx = ri_func_dx(x, y) * fi.Ri;
        e.Ri.dy = ri_func_dy(x, y) * fi.Ri;
    }

    using Fn = double (*)(double, double);
    using Quotient = double (*)(double, double, double);
    auto analytic = [&](Fn f, Quotient fdx, Quotient fdy, double scale) {
        const double f0 = f(x, y);
        ElementValue v{f0 * scale, 0.0, 0.0};
        if (d) {
            v.dx = fdx(x, y, f0) * scale;
            v.dy = fdy(x, y, f0) * scale;
        }
        return v;
    };
    e.Ids = analytic(ids_func, ids_func_dx, ids_func_dy, fi.Ids);
    e.Cgs = analytic(cgs_func, cgs_func_dx, cgs_func_dy, fi.Cgs);
    e.Cgd = analytic(cgd_func, cgd_func_dx, cgd_func_dy, fi.Cgd);
    e.Cds = analytic(cds_func, cds_func_dx, cds_func_dy, fi.Cds);

    e.Rgd = constant(kMinResistance);
    e.Rif = constant(kOpenDelayBranch);
    e.Rd = constant(fe.Rd * set.config.Rd);
}

// Resistance replaced by `floor` when it comes out exactly 0.
double nonzero(double r, double floor) { return r == 0.0 ? floor : r; }

// Temperature step: resistance coefficients in V(0) - Tref, the Ri
// multiplier of the diode temperature model, and the multipliers of the drain
// current and the capacitances.
void apply_temperature(const EvaluationContext& ctx, const ModelSet& set, const ExtrinsicFactors& fe,
                       bool analytic, DeviceElements& e) {
    const DeviceConfig& cfg = set.config;
    const double dT = ctx.V[0] - ctx.Tref;

    e.Rg = nonzero(fe.Rg * cfg.Rg + dT * ctx.tcRg, kMinTempResistance);
    e.Rs = nonzero(fe.Rs * cfg.Rs + dT * ctx.tcRs, kMinTempResistance);

    e.Rd.v = e.Rd.v + dT * ctx.tcRd;
    if (!(e.Rd.v > kMinResistance)) e.Rd.v = kMinResistance;

    e.Ri.v = nonzero(ctx.mRi * e.Ri.v + dT * ctx.tcRi, kMinTempResistance);
    e.Ri.dx *= ctx.mRi;
    e.Ri.dy *= ctx.mRi;

    e.Rgd.v = nonzero(e.Rgd.v + dT * ctx.tcRgd, kMinTempResistance);
    e.G.v = e.G.v + dT * ctx.tcG;

    // The three-dimensional drain-current table carries the temperature
    // itself; the analytic mode never uses it.
    const bool table_temperature = cfg.has_idsT && !analytic;
    if (!table_temperature) {
        e.gT = e.Ids.v * set.params.IdsT;
        e.Ids.v *= ctx.mIds;
        e.Ids.dx *= ctx.mIds;
        e.Ids.dy *= ctx.mIds;
    }

    auto multiply = [](ElementValue& c, double& base, double m) {
        base = c.v;
        c.v *= m;
        c.dx *= m;
        c.dy *= m;
    };
    multiply(e.Cgs, e.Cgs0, ctx.mCgs);
    multiply(e.Cgd, e.Cgd0, ctx.mCgd);
    multiply(e.Cds, e.Cds0, ctx.mCds);
}

}  // namespace

bool device_tables_ready(int simtype) {
    if (!has_element_values(simtype)) return false;
    if (simtype == 0) return true;
    return tables_ready(evaluation_context(), current_model_set(), simtype);
}

double thermal_resistance(const IntrinsicFactors& f) {
    return nonzero(f.Rth * current_model_set().params.Rth, kMinThermalResistance);
}

bool evaluate_device_elements(const HostInstance* inst, double ids_control, Partials partials,
                              DeviceElements& out) {
    out = DeviceElements{};
    const int simtype = simtype_of(inst);
    if (!has_element_values(simtype)) return false;

    const EvaluationContext& ctx = evaluation_context();
    const ModelSet& set = current_model_set();
    const bool analytic = simtype == 0;
    if (!device_tables_ready(simtype)) return false;

    const ExtrinsicFactors& fe = evaluation_extrinsic_factors(inst);
    const IntrinsicFactors& fi = evaluation_intrinsic_factors(inst);

    out.Rth = thermal_resistance(fi);
    out.Cth = fi.Cth * set.params.Cth;
    out.diode_scale = set.config.gate_diodes ? ctx.mDiode * fi.NW : 0.0;

    if (analytic) {
        analytic_elements(ctx, set, fi, fe, partials, out);
    } else {
        table_elements(ctx, set, inst, fi, fe, ids_control, partials, out);
    }
    apply_temperature(ctx, set, fe, analytic, out);
    return true;
}
