// The evaluation context: the per-call state every device evaluation reads.
// prepare_evaluation fixes, once per analysis call, the saturation widths,
// which interpolant serves each table quantity, which evaluator family the
// slots hold and the node voltages with their differences;
// update_temperature_state turns the temperature nodes into the
// coefficients and multipliers of the temperature model.
#include "device/evaluation_context.h"

#include <cmath>
#include <cstring>

#include "device/device_elements.h"
#include "device/element_functions.h"
#include "device/physical_constants.h"
#include "fourier/fourier_eval.h"
#include "host/instance_params.h"
#include "host/model_set_registry.h"
#include "spline/spline2d.h"

namespace {

// ln(2.72): the diode temperature law takes its logarithm to the base 2.72.
const double kLogBase272 = std::log(2.72);
// Bandgap term of the diode saturation-current temperature law.
constexpr double kDiodeBandgapScale = 2.5670185639872403e-38;

EvaluationContext g_context;
StampingBuffers g_buffers;

// ---------------------------------------------------------------------------
// Scale factors kept for the running analysis call.
// ---------------------------------------------------------------------------

// The instance parameters the factors depend on: DeltaCgs .. DeltaG, N, W.
constexpr int kFactorParamFirst = static_cast<int>(Param::DeltaCgs);
constexpr int kFactorParamCount = static_cast<int>(Param::W) - kFactorParamFirst + 1;

struct FactorKey {
    const HostInstance* inst = nullptr;
    int set_index = 0;
    double params[kFactorParamCount] = {};
};

struct FactorCache {
    FactorKey extrinsic_key;
    FactorKey intrinsic_key;
    bool have_extrinsic = false;
    bool have_intrinsic = false;
    ExtrinsicFactors extrinsic;
    IntrinsicFactors intrinsic;
};

FactorCache g_factors;

FactorKey factor_key(const HostInstance* inst) {
    FactorKey k;
    k.inst = inst;
    k.set_index = current_model_set_index();
    for (int i = 0; i < kFactorParamCount; ++i) {
        k.params[i] = param_real(inst, static_cast<Param>(kFactorParamFirst + i));
    }
    return k;
}

bool same_key(const FactorKey& a, const FactorKey& b) {
    return a.inst == b.inst && a.set_index == b.set_index &&
           std::memcmp(a.params, b.params, sizeof a.params) == 0;
}

void forget_factors() {
    g_factors.have_extrinsic = false;
    g_factors.have_intrinsic = false;
}

// ---------------------------------------------------------------------------
// Interpolant selection.
// ---------------------------------------------------------------------------

void select_spline_records(const Spline2D* records) {
    for (int q = 0; q < kNumTableQuantities; ++q) g_context.spline[q] = &records[q];
}

void select_fourier_records(const Fourier2D* records) {
    for (int q = 0; q < kNumTableQuantities; ++q) g_context.fourier[q] = &records[q];
}

void select_records(int simtype, const ModelSet& set) {
    switch (simtype) {
        case 1:
            select_spline_records(set.spline);
            g_context.idsT = &set.idsT_spline;
            break;
        case 2:
            select_fourier_records(set.fourier);
            g_context.idsT = &set.idsT_spline;
            break;
        case 3:
            if (set.config.smooth_loaded) {
                select_spline_records(set.spline_smooth);
                g_context.idsT = set.config.smooth3d_loaded ? &set.idsT_spline_opt : &set.idsT_spline;
            }
            break;
        case 4:
            select_fourier_records(set.fourier_opt);
            g_context.idsT = &set.idsT_spline;
            break;
        default:
            break;  // the analytic mode and unknown kinds select nothing
    }
}

// Saturating evaluators when both widths are positive (NaN is not), else the
// plain family through its slot adapters.
void install_evaluators(double wx, double wy) {
    if (wx > 0.0 && wy > 0.0) {
        g_context.spline_value_slot = spline2d_value_sat;
        g_context.spline_dx_slot = spline2d_dx_sat;
        g_context.spline_dy_slot = spline2d_dy_sat;
        g_context.fourier_value_slot = fourier2d_value_sat;
        g_context.fourier_dx_slot = fourier2d_dx_sat;
        g_context.fourier_dy_slot = fourier2d_dy_sat;
    } else {
        g_context.spline_value_slot = spline2d_value_slot;
        g_context.spline_dx_slot = spline2d_dx_slot;
        g_context.spline_dy_slot = spline2d_dy_slot;
        g_context.fourier_value_slot = fourier2d_value_slot;
        g_context.fourier_dx_slot = fourier2d_dx_slot;
        g_context.fourier_dy_slot = fourier2d_dy_slot;
    }
}

// Node voltages the evaluations read; 2, 18, 19 and 20 are not kept.
void copy_node_voltages(const double* v) {
    for (int k = 0; k < kNodes; ++k) {
        const bool kept = k != 2 && k < 18;
        g_context.V[k] = kept && v != nullptr ? v[k] : 0.0;
    }
}

void form_voltage_differences() {
    EvaluationContext& c = g_context;
    const double* V = c.V;
    c.Vgs = V[5] - V[7];
    c.Vds = V[6] - V[7];
    c.Vgd = V[5] - V[6];
    c.V5_16 = V[5] - V[16];
    c.V6_14 = V[6] - V[14];
    c.V6_9 = V[6] - V[9];
    c.V15_6 = V[15] - V[6];
    c.V10_7 = V[10] - V[7];
    c.V16_7 = V[16] - V[7];
    c.V5_10 = V[5] - V[10];
    c.V5_15 = V[5] - V[15];
    c.V8_5 = V[8] - V[5];
    c.V7_17 = V[7] - V[17];
    c.V3_4 = V[3] - V[4];
}

// ---------------------------------------------------------------------------
// Temperature model.
// ---------------------------------------------------------------------------

// Without gate diodes: linear resistance coefficients about Tnorm and linear
// multipliers of the drain current and capacitances, all in V(0).
void linear_temperature_model(const ModelParams& p) {
    EvaluationContext& c = g_context;
    c.tcRg = p.RgT;
    c.tcRd = p.RdT;
    c.tcRs = p.RsT;
    c.tcG = p.GT;
    c.tcRi = p.RiT;
    c.tcRgd = p.RgdT;
    c.Tref = p.Tnorm;
    const double dT = c.V[0] - p.Tnorm;
    c.mCgs = 1.0 + dT * p.CgsT;
    c.mCgd = 1.0 + dT * p.CgdT;
    c.mCds = 1.0 + dT * p.CdsT;
    c.mIds = 1.0 + dT * p.IdsT;
    c.mRi = 1.0;
}

// Drain-current multiplier from the piecewise-linear fit over the absolute
// temperature; a NaN temperature matches no range and keeps the multiplier.
void drain_current_temperature_fit(const TemperatureFit& fit, double t) {
    const LinearCoefficients* pair = nullptr;
    if (t <= fit.t_low) pair = &fit.pair[0];
    if (fit.t_low < t && t <= fit.t_high) pair = &fit.pair[1];
    if (t > fit.t_high) pair = &fit.pair[2];
    if (pair) g_context.mIds = linear_factor(*pair, t, true);
}

// With gate diodes: everything follows node 1's temperature T in kelvin.
void diode_temperature_model(const ModelSet& set, const HostInstance* inst) {
    EvaluationContext& c = g_context;
    const double t = c.V[1] + kCelsiusToKelvin;
    c.tcRg = c.tcRd = c.tcRs = c.tcG = c.tcRi = c.tcRgd = 0.0;
    c.mCgs = c.mCgd = c.mCds = 1.0;
    if (t == kReferenceTemperature) {
        c.mIds = c.mDiode = c.mRi = 1.0;
        return;
    }
    drain_current_temperature_fit(set.params.temp_fit, t);

    const double n = param_real(inst, Param::Diode_n);
    const double* tp = set.config.temp_params;
    const double r = t * kInverseReferenceTemperature;
    c.mDiode = limexp(log272(r) * tp[0] / n +
                      (r - 1.0) * tp[1] * kDiodeBandgapScale / (t * n * kBoltzmann));

    // Ri follows the temperature as a multiplier, 1 at 25 degrees Celsius.
    const double m = (t - kReferenceTemperature) * tp[2] + 1.0;
    c.mRi = m == 0.0 ? 1.0 : m;
}

}  // namespace

EvaluationContext& evaluation_context() { return g_context; }

StampingBuffers& stamping_buffers() { return g_buffers; }

void clear_stamping_buffers() {
    for (double& i : g_buffers.currents.I) i = 0.0;
    for (double& q : g_buffers.charges.Q) q = 0.0;
    for (DerivativeEntry& e : g_buffers.jacobian.e) e = DerivativeEntry{0.0, 0.0};
    for (std::complex<double>& y : g_buffers.admittance.y) y = 0.0;
}

double log272(double x) { return std::log(x) / kLogBase272; }

void prepare_evaluation(const double* node_voltages, const HostInstance* inst) {
    g_context.wx = param_real(inst, Param::Conv_dx);
    g_context.wy = param_real(inst, Param::Conv_dy);

    select_records(simtype_of(inst), current_model_set());
    install_evaluators(g_context.wx, g_context.wy);

    copy_node_voltages(node_voltages);
    form_voltage_differences();

    forget_factors();
}

void update_temperature_state(const HostInstance* inst) {
    const ModelSet& set = current_model_set();
    if (!set.config.gate_diodes) {
        linear_temperature_model(set.params);
    } else {
        diode_temperature_model(set, inst);
    }
}

void reset_evaluation_state() {
    for (int q = 0; q < kNumTableQuantities; ++q) {
        g_context.spline[q] = nullptr;
        g_context.fourier[q] = nullptr;
    }
    g_context.idsT = nullptr;
    forget_factors();
}

const ExtrinsicFactors& evaluation_extrinsic_factors(const HostInstance* inst) {
    const FactorKey key = factor_key(inst);
    if (!g_factors.have_extrinsic || !same_key(key, g_factors.extrinsic_key)) {
        g_factors.extrinsic = extrinsic_factors(inst);
        g_factors.extrinsic_key = key;
        g_factors.have_extrinsic = true;
    }
    return g_factors.extrinsic;
}

const IntrinsicFactors& evaluation_intrinsic_factors(const HostInstance* inst) {
    const FactorKey key = factor_key(inst);
    if (!g_factors.have_intrinsic || !same_key(key, g_factors.intrinsic_key)) {
        g_factors.intrinsic = intrinsic_factors(inst);
        g_factors.intrinsic_key = key;
        g_factors.have_intrinsic = true;
    }
    return g_factors.intrinsic;
}
