// Validation of a decoded instance. The checks run in a fixed order and keep
// their long-standing messages; the bounds beyond them keep every derived
// value finite.
#include "host/instance_checks.h"

#include <cmath>
#include <initializer_list>

#include "datafile/simulation_file_reader.h"
#include "device/bias_point.h"
#include "device/physical_constants.h"
#include "support/diagnostics.h"

namespace velka {
namespace {

// Bounds of the instance parameters beyond the signs checked first: values
// outside them make the scaled element values, the diode currents or the
// saturating continuation overflow.
constexpr double kLargestFingerCount = 1e6;
constexpr double kSmallestFingerWidth = 1e-9;
constexpr double kLargestFingerWidth = 1e9;
constexpr double kSmallestDiodeFactor = 0.01;  // magnitude of Diode_n
constexpr double kLargestDiodeFactor = 1000.0;
constexpr double kLargestDiodeCurrent = 1.0;   // A, magnitude of Diode_Is
constexpr double kLargestWidthOrMultiplier = 1e6;  // Conv_dx, Conv_dy, Delta*

bool refuse_parameter(const InstanceConfig& c, const char* name, double value, const char* rule) {
    send_error_message("%s: %s(=%lg) %s!", c.name, name, value, rule);
    return false;
}

// Finite and no larger than `largest` in magnitude.
bool bounded(double v, double largest) { return std::fabs(v) <= largest; }

// Diode_Is, Conv_dx, Conv_dy and the six Delta multipliers.
bool check_further_parameters(const InstanceConfig& c) {
    const double is = c.diode.saturation_current;
    if (!bounded(is, kLargestDiodeCurrent))
        return refuse_parameter(c, "Diode_Is", is,
                                "saturation current must be a finite number of magnitude at "
                                "most 1 A");
    struct Named {
        const char* name;
        double value;
    };
    const Named bounded_values[] = {
        {"Conv_dx", c.saturation.dx}, {"Conv_dy", c.saturation.dy}, {"DeltaCgs", c.delta.Cgs},
        {"DeltaCgd", c.delta.Cgd},    {"DeltaCds", c.delta.Cds},    {"DeltaIds", c.delta.Ids},
        {"DeltaRi", c.delta.Ri},      {"DeltaG", c.delta.G},
    };
    for (const Named& p : bounded_values) {
        if (!bounded(p.value, kLargestWidthOrMultiplier))
            return refuse_parameter(c, p.name, p.value,
                                    "must be a finite number of magnitude at most 1e6");
    }
    return true;
}

// The switches must be numbers (a NaN switch would be on for one reader and
// off for another), and the default delay capacitance a usable one.
bool check_switches(const InstanceConfig& c, const SwitchValues& s) {
    struct Named {
        const char* name;
        double value;
    };
    for (const Named& p : {Named{"Use_Rgd", s.use_rgd}, Named{"Use_tauif", s.use_tauif},
                           Named{"Use_Rd", s.use_rd}}) {
        if (!std::isfinite(p.value)) return refuse_parameter(c, p.name, p.value, "must be a finite number");
    }
    return cif_val_usable(c.name, s.cif);
}

}  // namespace

// Does the set hold the interpolation kind that `kind` asks for? Every failed
// check is reported; a missing Fourier fit ends the checks at once.
bool check_interpolation_available(const ModelSet& set, const InstanceConfig& c) {
    const char* name = c.name;
    const DeviceConfig& cfg = set.config;
    using enum Interpolation;
    const Interpolation kind = c.interpolation;
    if (kind == kUnknown) {
        // No interpolant exists for such a kind: refuse it here so that no
        // evaluation ever runs without element values.
        send_error_message("%s: Simtype(=%lg) unknown, use 0 to 4!\n", name, c.simtype);
        return false;
    }
    bool result = true;
    if (kind == kSplines && !cfg.splines_loaded) {
        send_error_message("%s: Unloaded splines used!\n", name);
        result = false;
    }
    if (kind == kSmoothedSplines && !cfg.smooth_loaded) {
        send_error_message("%s: Unloaded opt splines used!\n", name);
        result = false;
    }
    if (kind == kFileFourier && !cfg.fft_opt_loaded) {
        send_error_message("%s: Unloaded opt FFT used!\n", name);
        result = false;
    }
    if (kind == kAnalytic && !cfg.functions_loaded) {
        send_error_message("%s: Unloaded functions used!\n", name);
        result = false;
    }
    if (kind == kFourier && !cfg.fft_loaded) {
        send_error_message("%s: Old simfile. No FFT coefficients available!\n", name);
        return false;
    }
    return result;
}

bool check_instance_parameters(const InstanceConfig& c, const SwitchValues& switches) {
    const double n = c.geometry.fingers;
    if (!(n >= 1.0) && n != -1.0) {
        send_error_message("N(=%lg) gatefingers>=1/-1!", n);
        return false;
    }
    const double w = c.geometry.width;
    if (!(w > 0.0) && w != -1.0) {
        send_error_message("W(=%lg) finger width>0/-1 !", w);
        return false;
    }
    const double diode_n = c.diode.ideality;
    if (diode_n == 0.0) {
        send_error_message("n(=%lg) diode factor != 0!", diode_n);
        return false;
    }
    if (!(n <= kLargestFingerCount))
        return refuse_parameter(c, "N", n, "gatefingers must be finite and at most 1e6");
    if (w != -1.0 && !(w >= kSmallestFingerWidth && w <= kLargestFingerWidth))
        return refuse_parameter(c, "W", w, "finger width must be finite and between 1e-9 and 1e9");
    if (!(std::fabs(diode_n) >= kSmallestDiodeFactor && std::fabs(diode_n) <= kLargestDiodeFactor))
        return refuse_parameter(c, "Diode_n", diode_n,
                                "diode factor must be a finite number of magnitude between "
                                "0.01 and 1000");
    return check_further_parameters(c) && check_switches(c, switches);
}

// Other factors of 0 are what the table says: the element is scaled to
// nothing; the inductor branches divide by the scaled impedance.
bool check_scale_factors(const DeviceModel& model) {
    const ExtrinsicFactors& e = model.extrinsic;
    const IntrinsicFactors& f = model.intrinsic;
    const InstanceConfig& c = model.config;
    struct Factor {
        const char* name;
        double value;
        bool may_vanish;
    };
    const Factor factors[] = {
        {"Rg", e.Rg, true},    {"Rd", e.Rd, true},     {"Rs", e.Rs, true},
        {"Lg", e.Lg, false},   {"Ld", e.Ld, false},    {"Ls", e.Ls, false},
        {"Cpg", e.Cpg, true},  {"Cpd", e.Cpd, true},   {"Ids", f.Ids, true},
        {"Cgs", f.Cgs, true},  {"Cgd", f.Cgd, true},   {"Cds", f.Cds, true},
        {"G", f.G, true},      {"Ri", f.Ri, true},     {"N/W", f.NW, true},
        {"Rgd", f.Rgd, true},  {"Rth", f.Rth, true},   {"Cth", f.Cth, true},
        {"Tauif", f.Tauif, true},
    };
    for (const Factor& x : factors) {
        if (std::isfinite(x.value) && (x.value != 0.0 || x.may_vanish)) continue;
        send_error_message(
            "%s: N(=%lg), W(=%lg): the scale factor of %s is %lg; the file's scaling data must "
            "give a finite factor%s there!",
            c.name, c.geometry.fingers, c.geometry.width, x.name, x.value,
            x.may_vanish ? "" : " other than 0");
        return false;
    }
    return true;
}

// Node voltages beyond these make the element functions overflow; no
// transistor's bias comes near them.
constexpr double kLargestNodeVoltage = 1e6;   // V
constexpr double kHottestNode = 1e6;          // degrees C, thermal nodes 0 and 1

bool check_node_voltages(const char* instance, const char* analysis, const double* v) {
    if (v == nullptr) return true;
    for (int k = 0; k < kNodes; ++k) {
        if (!node_read_by_evaluation(k)) continue;
        const double value = v[k];
        const bool thermal = k == node::kThermal || k == node::kTemperatureRef;
        if (!std::isfinite(value)) {
            send_error_message("%s: %s: node %d at %lg is not a finite %s!", instance, analysis, k,
                               value, thermal ? "temperature" : "voltage");
            return false;
        }
        if (thermal && !(value >= -kCelsiusToKelvin && value <= kHottestNode)) {
            send_error_message("%s: %s: thermal node %d at %lg degC lies %s!", instance, analysis, k,
                               value, value < 0.0 ? "below absolute zero (-273.15 degC)" : "beyond 1e6 degC");
            return false;
        }
        if (!thermal && !(std::fabs(value) <= kLargestNodeVoltage)) {
            send_error_message("%s: %s: node %d at %lg V lies beyond %lg V!", instance, analysis, k,
                               value, kLargestNodeVoltage);
            return false;
        }
    }
    return true;
}

bool check_control_voltage(const char* instance, const char* analysis, double value) {
    if (std::isfinite(value) && std::fabs(value) <= kLargestNodeVoltage) return true;
    send_error_message("%s: %s: the host's delayed control voltage %lg V is not a usable voltage!",
                       instance, analysis, value);
    return false;
}

}  // namespace velka
