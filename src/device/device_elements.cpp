// Element values of the equivalent circuit at one bias point: the intrinsic
// quantities from the selected interpolants (or from the analytic functions of
// a function-coefficient file), scaled for the instance's geometry, then the
// extrinsic resistances and the temperature step.
#include "device/device_elements.h"

#include <cmath>

#include "device/element_functions.h"
#include "device/units.h"
#include "spline/spline3d.h"

namespace velka {
namespace {

// Replacements of degenerate element values.
constexpr double kMinResistance = 0.1;        // ohm, for Ri, Rgd and Rd
// This is the floor for Rg, Rs, Ri and Rgd when the temperature step leaves them exactly 0. Rd is
// instead clamped up to kMinResistance.
constexpr double kMinTempResistance = 1e-6;   // ohm, after the temperature step
// This replaces a zero thermal resistance, so 1/Rth in the thermal rows stays finite.
constexpr double kMinThermalResistance = 1e-12;
// This value is used when the instance switches the delay branch off, and also for
// function-coefficient sources and the analytic mode.
constexpr double kOpenDelayBranch = 1e9;      // ohm, delay branch switched off
constexpr double kMinDelayResistance = 1e5;   // ohm

// An element value that does not vary with bias: both partials are 0.
ElementValue constant(double v) { return ElementValue{v, 0.0, 0.0}; }

// Resistance replaced by `floor` when it comes out exactly 0.
double nonzero(double r, double floor) { return r == 0.0 ? floor : r; }

// The delay branch's resistance Tauif / Cif, or an open branch when the
// instance switches it off.
ElementValue delay_resistance(const TableReader& table, const DeviceModel& m, double x, double y) {
    if (!m.config.use_delay_branch) return constant(kOpenDelayBranch);
    // The scale folds together the instance's Tauif factor, kPico and the set's Cif, so the value
    // read is Tauif / Cif.
    ElementValue r = table.read(kTauif, x, y, m.intrinsic.Tauif * kPico / m.set->config.Cif);
    // The negated comparison also catches NaN. Any value below 1e5 ohm becomes a constant 1e5 with
    // no slopes.
    if (!(r.v >= kMinDelayResistance)) r = constant(kMinDelayResistance);
    // Without Cif the branch is open: no current and no slopes.
    if (std::isinf(r.v)) r.dx = r.dy = 0.0;
    return r;
}

ElementValue gate_drain_resistance(const TableReader& table, const DeviceModel& m, double x, double y) {
    // If the instance or the set's columns leave out Rgd, it becomes the fixed minimum with no
    // slopes.
    if (!m.config.use_rgd || !m.set->config.has_rgd_column) return constant(kMinResistance);
    ElementValue r = table.read(kRgd, x, y, m.intrinsic.Rgd);
    // Only the value is replaced; the slopes from the table stay.
    if (r.v == 0.0) r.v = kMinResistance;
    return r;
}

ElementValue drain_resistance(const TableReader& table, const DeviceModel& m, double x, double y) {
    const double fixed = m.extrinsic.Rd * m.set->config.Rd;
    if (!m.config.use_rd) return constant(nonzero(fixed, kMinResistance));
    // A fixed Rd of 0 passes through here unchanged. It is raised to kMinResistance later, in
    // apply_temperature.
    if (!m.set->config.has_rd_column) return constant(fixed);
    ElementValue r = table.read(kRd, x, y, m.extrinsic.Rd);
    if (r.v == 0.0) r.v = kMinResistance;
    return r;
}

// Intrinsic elements from the tables (Simtype 1 to 4).
void table_elements(const DeviceModel& m, const BiasPoint& b, double ids_control, Partials partials,
                    DeviceElements& e) {
    const DeviceConfig& cfg = m.set->config;
    const IntrinsicFactors& fi = m.intrinsic;
    const TableReader table(m.tables, partials);
    const double x = b.Vgs;
    const double y = b.Vds;

    e.Ri = table.read(kRi, x, y, fi.Ri);
    // A zero Ri is replaced before the temperature step; its slopes are kept.
    if (e.Ri.v == 0.0) e.Ri.v = kMinResistance;

    // A function-coefficient source always opens the delay branch and fixes Rgd and Rd, whatever
    // the instance switches on.
    if (cfg.source_kind == kSourceFunctionFile) {
        e.Rd = constant(m.extrinsic.Rd * cfg.Rd);
        e.Rif = constant(kOpenDelayBranch);
        e.Rgd = constant(kMinResistance);
    } else {
        e.Rif = delay_resistance(table, m, x, y);
        e.Rgd = gate_drain_resistance(table, m, x, y);
        e.Rd = drain_resistance(table, m, x, y);
    }

    e.G = table.read(kG, x, y, fi.G * kMilli);

    const double ids_scale = fi.Ids * kMilli;
    if (!cfg.has_idsT) {
        // The drain current is read at the caller's control voltage instead of Vgs, so dx is the
        // slope along that control axis.
        e.Ids = table.read(kIds, ids_control, y, ids_scale);
    } else {
        const double t = b.V[node::kThermal];
        const Spline3D* s = m.tables.idsT;
        e.Ids.v = spline3d_value(ids_control, y, t, s) * ids_scale;
        // Without partials, dx, dy and gT keep the zeros set by evaluate_device_elements.
        if (table.partials()) {
            e.Ids.dx = spline3d_dx(ids_control, y, t, s) * ids_scale;
            e.Ids.dy = spline3d_dy(ids_control, y, t, s) * ids_scale;
            e.gT = spline3d_dz(ids_control, y, t, s) * ids_scale;
        }
    }

    e.Cgs = table.read(kCgs, x, y, fi.Cgs * kFemto);
    e.Cgd = table.read(kCgd, x, y, fi.Cgd * kFemto);
    e.Cds = table.read(kCds, x, y, fi.Cds * kFemto);
}

// Intrinsic elements from the analytic functions (Simtype 0), all at
// (Vgs, Vds); the partials of the drain current and the capacitances are
// forward difference quotients on the unscaled values.
void analytic_elements(const DeviceModel& m, const BiasPoint& b, Partials partials, DeviceElements& e) {
    const ModelSet& set = *m.set;
    const IntrinsicFactors& fi = m.intrinsic;
    const double x = b.Vgs;
    const double y = b.Vds;
    const bool d = partials == Partials::kYes;

    // The analytic values take the bare factors, without the kMilli and kFemto that the table
    // scales carry.
    e.G.v = g_func(set.func_g, x, y) * fi.G;
    e.Ri.v = ri_func(set.func_ri, x, y) * fi.Ri;
    if (e.Ri.v == 0.0) e.Ri.v = kMinResistance;
    if (d) {
        e.G.dx = g_func_dx(set.func_g, x, y) * fi.G;
        e.G.dy = g_func_dy(set.func_g, x, y) * fi.G;
        e.Ri.dx = ri_func_dx(set.func_ri, x, y) * fi.Ri;
        e.Ri.dy = ri_func_dy(set.func_ri, x, y) * fi.Ri;
    }

    using Fn = double (*)(const double*, double, double);
    using Quotient = double (*)(const double*, double, double, double);
    // f0 is passed on to the quotients, so each slope costs one more call; for example, dx = (f(x
    // + 1e-4, y) - f0) * 1e4, then times the scale.
    auto analytic = [&](const double* c, Fn f, Quotient fdx, Quotient fdy, double scale) {
        const double f0 = f(c, x, y);
        ElementValue v{f0 * scale, 0.0, 0.0};
        if (d) {
            v.dx = fdx(c, x, y, f0) * scale;
            v.dy = fdy(c, x, y, f0) * scale;
        }
        return v;
    };
    e.Ids = analytic(set.func_ids, ids_func, ids_func_dx, ids_func_dy, fi.Ids);
    e.Cgs = analytic(set.func_cgs, cgs_func, cgs_func_dx, cgs_func_dy, fi.Cgs);
    e.Cgd = analytic(set.func_cgd, cgd_func, cgd_func_dx, cgd_func_dy, fi.Cgd);
    e.Cds = analytic(set.func_cds, cds_func, cds_func_dx, cds_func_dy, fi.Cds);

    // These are the same fixed Rgd, Rif and Rd as the function-file table mode uses.
    e.Rgd = constant(kMinResistance);
    e.Rif = constant(kOpenDelayBranch);
    e.Rd = constant(m.extrinsic.Rd * set.config.Rd);
}

// Temperature step: resistance coefficients in V(0) - Tref, the Ri
// multiplier of the diode temperature model, and the multipliers of the drain
// current and the capacitances.
void apply_temperature(const DeviceModel& m, const BiasPoint& b, const TemperatureState& ts,
                       bool analytic, DeviceElements& e) {
    const DeviceConfig& cfg = m.set->config;
    const ExtrinsicFactors& fe = m.extrinsic;
    // For example, with the thermal node at 310 and Tref at 300, dT is 10; an Rg of 2 ohm with
    // tcRg 0.01 then becomes 2.1 ohm.
    const double dT = b.V[node::kThermal] - ts.Tref;

    // Rg and Rs are built only here. An exact 0 becomes 1e-6, while negative values are kept.
    e.Rg = nonzero(fe.Rg * cfg.Rg + dT * ts.tcRg, kMinTempResistance);
    e.Rs = nonzero(fe.Rs * cfg.Rs + dT * ts.tcRs, kMinTempResistance);

    e.Rd.v = e.Rd.v + dT * ts.tcRd;
    // The negated test also lifts NaN. The slopes are left as they are.
    if (!(e.Rd.v > kMinResistance)) e.Rd.v = kMinResistance;

    // The multiplier scales the value and both slopes, but the linear dT term changes the value
    // only.
    e.Ri.v = nonzero(ts.mRi * e.Ri.v + dT * ts.tcRi, kMinTempResistance);
    e.Ri.dx *= ts.mRi;
    e.Ri.dy *= ts.mRi;

    // Rgd and G shift in value only; their slopes stay as read.
    e.Rgd.v = nonzero(e.Rgd.v + dT * ts.tcRgd, kMinTempResistance);
    e.G.v = e.G.v + dT * ts.tcG;

    // The three-dimensional drain-current table carries the temperature
    // itself; the analytic mode never uses it.
    const bool table_temperature = cfg.has_idsT && !analytic;
    if (!table_temperature) {
        // gT is taken from the current before the mIds multiplier is applied.
        e.gT = e.Ids.v * m.set->params.IdsT;
        e.Ids.v *= ts.mIds;
        e.Ids.dx *= ts.mIds;
        e.Ids.dy *= ts.mIds;
    }

    // base must be set before the scaling, because it keeps the unmultiplied capacitance that the
    // temperature slopes use.
    auto multiply = [](ElementValue& c, double& base, double factor) {
        base = c.v;
        c.v *= factor;
        c.dx *= factor;
        c.dy *= factor;
    };
    multiply(e.Cgs, e.Cgs0, ts.mCgs);
    multiply(e.Cgd, e.Cgd0, ts.mCgd);
    multiply(e.Cds, e.Cds0, ts.mCds);
}

}  // namespace

void prepare_device_model(const ModelSet& set, const InstanceConfig& config, DeviceModel& m) {
    m.set = &set;
    m.config = config;
    m.extrinsic = extrinsic_factors(set, config.geometry);
    m.intrinsic = intrinsic_factors(set, config.geometry, config.delta);
    // Which interpolants are used depends on the interpolation kind and the saturation setting.
    // tables_ready then gates both evaluate functions.
    m.tables = select_interpolants(set, config.interpolation, config.saturation);
    m.tables_ready = interpolants_ready(m.tables, set, config.interpolation);
}

bool evaluate_noise_basis(const DeviceModel& m, const BiasPoint& b, NoiseBasis& out) {
    // The result is reset first, so a false return leaves every field 0.
    out = NoiseBasis{};
    if (!m.tables_ready) return false;
    const ModelSet& set = *m.set;
    const IntrinsicFactors& fi = m.intrinsic;
    const double x = b.Vgs;
    const double y = b.Vds;

    // The analytic Ri is not floored here, unlike in analytic_elements.
    if (m.config.interpolation == Interpolation::kAnalytic) {
        out.G = g_func(set.func_g, x, y) * fi.G;
        const double f0 = ids_func(set.func_ids, x, y);
        out.Ids = f0 * fi.Ids;
        out.gm = ids_func_dx(set.func_ids, x, y, f0) * fi.Ids;
        out.Ri = ri_func(set.func_ri, x, y) * fi.Ri;
        return true;
    }
    // Only the drain current needs a slope, so the reader skips partials and takes dx through
    // read_with_dx.
    const TableReader values(m.tables, Partials::kNo);
    out.G = values.read(kG, x, y, fi.G * kMilli).v;
    const double ids_scale = fi.Ids * kMilli;
    if (set.config.has_idsT) {
        const double t = b.V[node::kThermal];
        // The temperature table is read at (Vgs, Vds, T), not at a separate control voltage.
        out.Ids = spline3d_value(x, y, t, m.tables.idsT) * ids_scale;
        out.gm = spline3d_dx(x, y, t, m.tables.idsT) * ids_scale;
    } else {
        const ElementValue ids = values.read_with_dx(kIds, x, y, ids_scale);
        out.Ids = ids.v;
        out.gm = ids.dx;
    }
    // The raw scaled Ri is returned, with neither the zero replacement nor the temperature step.
    out.Ri = values.read(kRi, x, y, fi.Ri).v;
    return true;
}

double thermal_resistance(const DeviceModel& m) {
    return nonzero(m.intrinsic.Rth * m.set->params.Rth, kMinThermalResistance);
}

// Cth has no zero replacement, unlike Rth.
double thermal_capacitance(const DeviceModel& m) { return m.intrinsic.Cth * m.set->params.Cth; }

bool evaluate_device_elements(const DeviceModel& m, const BiasPoint& b, const TemperatureState& ts,
                              double ids_control, Partials partials, DeviceElements& out) {
    // Slopes that are not computed, such as gT or dx and dy without partials, stay at these zeros.
    out = DeviceElements{};
    if (!m.tables_ready) return false;
    const bool analytic = m.config.interpolation == Interpolation::kAnalytic;

    out.Rth = thermal_resistance(m);
    out.Cth = thermal_capacitance(m);
    // A scale of 0 switches the gate-diode functions off.
    out.diode_scale = m.set->config.gate_diodes ? ts.mDiode * m.intrinsic.NW : 0.0;

    if (analytic) {
        analytic_elements(m, b, partials, out);
    } else {
        table_elements(m, b, ids_control, partials, out);
    }
    // The temperature step always runs last, because it rescales the values that the intrinsic
    // step left.
    apply_temperature(m, b, ts, analytic, out);
    return true;
}

}  // namespace velka
