// Pre-analysis set-up of an instance and the preamble of every analysis
// callback.
//
// The set-up finds the instance's data file among the loaded model sets or
// loads it into a new one, then checks that the set holds the interpolation
// kind the instance's Simtype asks for. The preamble makes the instance's set
// current and checks N, W and Diode_n before any evaluation.
#include <cmath>
#include <cstring>
#include <new>

#include "datafile/function_file_reader.h"
#include "datafile/simulation_file_reader.h"
#include "device/evaluation_context.h"
#include "host/callbacks.h"
#include "host/host_messages.h"
#include "host/instance_params.h"
#include "host/model_set_registry.h"
#include "host/registry_storage.h"
#include "stamp/scaling.h"
#include "support/diagnostics.h"

namespace {

constexpr const char* kRelease = "071204";

constexpr const char* kBanner =
    "--------------------\n"
    "VELKA V 2.14\n"
    "Table-based FET model: bias tables, splines and Fourier series\n"
    "for linear, harmonic-balance, AC, noise and transient analysis\n"
    "--------------------\n";

// The part of a path after its last '/', the whole path when it has none.
const char* file_part(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Reads the new set's file for the loading instance: a simulation file, or,
// when it has no format line, a function-coefficient file. False means
// failure (already reported). The loading instance's CIF_val gives the set's
// Cif when the file has none.
// The readers' few standard-library strings (cache names) are the only
// storage that could throw; a shortage there must not unwind into the host.
bool load_model_set(ModelSet& set, const char* file, const char* name, double cif_val) {
    send_info_message("%s: rel. %s, loading %s.", name, kRelease, file_part(file));
    const SimulationReadOptions options{default_cif_for(cif_val)};
    try {
        LoadStatus result = read_simulation_file(set, file, name, options);
        if (result == LoadStatus::kNotThisFormat) result = read_function_file(set, file, name);
        return result == LoadStatus::kLoaded;
    } catch (const std::bad_alloc&) {
        send_error_message("Pre: Not enough memory!");
        return false;
    }
}

// Does the set hold the interpolation kind that `kind` asks for? Every failed
// check is reported; a missing Fourier fit ends the checks at once.
int check_interpolation_available(const ModelSet& set, int kind, const HostInstance* inst) {
    const char* name = instance_name(inst);
    const DeviceConfig& cfg = set.config;
    if (kind < 0 || kind > 4) {
        // No interpolant exists for such a kind: refuse it here so that no
        // evaluation ever runs without element values.
        send_error_message("%s: Simtype(=%lg) unknown, use 0 to 4!\n", name,
                           param_real(inst, Param::Simtype));
        return 0;
    }
    int result = 1;
    if (kind == 1 && !cfg.splines_loaded) {
        send_error_message("%s: Unloaded splines used!\n", name);
        result = 0;
    }
    if (kind == 3 && !cfg.smooth_loaded) {
        send_error_message("%s: Unloaded opt splines used!\n", name);
        result = 0;
    }
    if (kind == 4 && !cfg.fft_opt_loaded) {
        send_error_message("%s: Unloaded opt FFT used!\n", name);
        result = 0;
    }
    if (kind == 0 && !cfg.functions_loaded) {
        send_error_message("%s: Unloaded functions used!\n", name);
        result = 0;
    }
    if (kind == 2 && !cfg.fft_loaded) {
        send_error_message("%s: Old simfile. No FFT coefficients available!\n", name);
        return 0;
    }
    return result;
}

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

int refuse_parameter(const HostInstance* inst, const char* name, double value, const char* rule) {
    send_error_message("%s: %s(=%lg) %s!", instance_name(inst), name, value, rule);
    return 0;
}

// Finite and no larger than `largest` in magnitude.
bool bounded(double v, double largest) { return std::fabs(v) <= largest; }

// Diode_Is, Conv_dx, Conv_dy and the six Delta multipliers.
int check_further_parameters(const HostInstance* inst) {
    const double is = param_real(inst, Param::Diode_Is);
    if (!bounded(is, kLargestDiodeCurrent))
        return refuse_parameter(inst, "Diode_Is", is,
                                "saturation current must be a finite number of magnitude at "
                                "most 1 A");
    struct Named {
        const char* name;
        Param param;
    };
    static constexpr Named kBounded[] = {
        {"Conv_dx", Param::Conv_dx},   {"Conv_dy", Param::Conv_dy},
        {"DeltaCgs", Param::DeltaCgs}, {"DeltaCgd", Param::DeltaCgd},
        {"DeltaCds", Param::DeltaCds}, {"DeltaIds", Param::DeltaIds},
        {"DeltaRi", Param::DeltaRi},   {"DeltaG", Param::DeltaG},
    };
    for (const Named& p : kBounded) {
        const double v = param_real(inst, p.param);
        if (!bounded(v, kLargestWidthOrMultiplier))
            return refuse_parameter(inst, p.name, v,
                                    "must be a finite number of magnitude at most 1e6");
    }
    return 1;
}

// The scale factors at the instance's N and W: the file's scaling data must
// give finite factors there, and the inductance factors must not vanish (the
// inductor branches divide by the scaled impedance). Other factors of 0 are
// what the table says: the element is scaled to nothing.
int check_scale_factors(const HostInstance* inst) {
    const ExtrinsicFactors e = extrinsic_factors(inst);
    const IntrinsicFactors f = intrinsic_factors(inst);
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
            instance_name(inst), param_real(inst, Param::N), param_real(inst, Param::W), x.name,
            x.value, x.may_vanish ? "" : " other than 0");
        return 0;
    }
    return 1;
}

// N, W and Diode_n, in this order, with their long-standing messages; then
// the bounds that keep every derived value finite, each refusal naming the
// parameter and its value. A NaN finger count or width is refused like any
// other value outside the allowed range.
int check_instance_parameters(const HostInstance* inst) {
    const double n = param_real(inst, Param::N);
    if (!(n >= 1.0) && n != -1.0) {
        send_error_message("N(=%lg) gatefingers>=1/-1!", n);
        return 0;
    }
    const double w = param_real(inst, Param::W);
    if (!(w > 0.0) && w != -1.0) {
        send_error_message("W(=%lg) finger width>0/-1 !", w);
        return 0;
    }
    const double diode_n = param_real(inst, Param::Diode_n);
    if (diode_n == 0.0) {
        send_error_message("n(=%lg) diode factor != 0!", diode_n);
        return 0;
    }
    if (!(n <= kLargestFingerCount))
        return refuse_parameter(inst, "N", n, "gatefingers must be finite and at most 1e6");
    if (w != -1.0 && !(w >= kSmallestFingerWidth && w <= kLargestFingerWidth))
        return refuse_parameter(inst, "W", w,
                                "finger width must be finite and between 1e-9 and 1e9");
    if (!(std::fabs(diode_n) >= kSmallestDiodeFactor && std::fabs(diode_n) <= kLargestDiodeFactor))
        return refuse_parameter(inst, "Diode_n", diode_n,
                                "diode factor must be a finite number of magnitude between "
                                "0.01 and 1000");
    if (check_further_parameters(inst) == 0) return 0;
    return check_scale_factors(inst);
}

}  // namespace

int velka_pre_analysis(HostInstance* inst) {
    if (first_iteration() != 0) return setup_instance(inst);
    return 1;
}

int setup_instance(HostInstance* inst) {
    install_host_reporting();
    const char* file = param_file(inst);
    const char* name = instance_name(inst);
    if (!file) {
        send_error_message("Please specify a filename!");
        return 0;
    }
    set_requested_kind(simtype_of(inst));

    int index = 0;
    bool is_new = false;
    if (model_set_count() == 0) {
        index = add_model_set(file);
        if (index != 0) {
            clear_stamping_buffers();
            send_info_message("%s", kBanner);
        }
        is_new = true;
    } else {
        index = find_model_set(file);
        if (index == 0) {
            index = add_model_set(file);
            is_new = true;
        }
    }
    if (index == 0) {
        send_error_message("Pre: Not enough memory!");
        return 0;
    }

    if (is_new) {
        if (!load_model_set(model_set_at(index), file, name, param_real(inst, Param::CIF_val))) {
            drop_last_model_set();
            return 0;
        }
        mark_model_data_loaded();
    }
    return check_interpolation_available(model_set_at(index), requested_kind(), inst);
}

int callback_preamble(HostInstance* inst, PreambleStep step) {
    switch (step) {
        case PreambleStep::kNone:
            break;
        case PreambleStep::kSetupWhenEmpty:
            if (model_set_count() == 0 && setup_instance(inst) == 0) return 0;
            break;
        case PreambleStep::kSetupOnFirstFrequency:
            if ((first_frequency() != 0 || first_iteration() != 0) && setup_instance(inst) == 0)
                return 0;
            break;
    }

    const int index = find_model_set(param_file(inst));
    if (index != 0) {
        set_current_model_set_index(index);
        // The set may have been loaded for another instance: this instance's
        // own interpolation kind must be there too before anything evaluates.
        if (check_interpolation_available(model_set_at(index), simtype_of(inst), inst) == 0)
            return 0;
    } else {
        const int result = setup_instance(inst);
        set_current_model_set_index(model_set_count());
        if (result == 0) return 0;
    }
    return check_instance_parameters(inst);
}
