// Pre-analysis set-up of an instance.
//
// The set-up finds the instance's data file among the loaded model sets or
// loads it into a new one, then checks that the set holds the interpolation
// kind the instance's Simtype asks for.
#include <cstring>
#include <new>

#include "datafile/function_file_reader.h"
#include "datafile/simulation_file_reader.h"
#include "host/callbacks.h"
#include "host/host_messages.h"
#include "host/instance_checks.h"
#include "host/instance_decode.h"
#include "host/model_set_registry.h"
#include "host/registry_storage.h"
#include "support/diagnostics.h"

namespace velka {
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
// Cif (default_cif) when the file has none.
// The readers' few standard-library strings (cache names) are the only
// storage that could throw; a shortage there must not unwind into the host.
bool load_model_set(ModelSet& set, const char* file, const char* name, double default_cif) {
    send_info_message("%s: rel. %s, loading %s.", name, kRelease, file_part(file));
    const SimulationReadOptions options{default_cif};
    try {
        LoadStatus result = read_simulation_file(set, file, name, options);
        if (result == LoadStatus::kNotThisFormat) result = read_function_file(set, file, name);
        return result == LoadStatus::kLoaded;
    } catch (const std::bad_alloc&) {
        send_error_message("Pre: Not enough memory!");
        return false;
    }
}

}  // namespace

int velka_pre_analysis(HostInstance* inst) {
    if (first_iteration() != 0) return setup_instance(inst) ? 1 : 0;
    return 1;
}

bool setup_instance(HostInstance* inst) {
    install_host_reporting();
    return load_instance_set(inst);
}

bool load_instance_set(HostInstance* inst) {
    const InstanceConfig config = decode_instance(inst);
    const char* file = config.file;
    if (!file) {
        send_error_message("Please specify a filename!");
        return false;
    }

    int index = 0;
    bool is_new = false;
    if (model_set_count() == 0) {
        index = add_model_set(file);
        if (index != 0) send_info_message("%s", kBanner);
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
        return false;
    }

    if (is_new) {
        // The loading instance's CIF_val is the delay capacitance of a file
        // that gives none.
        if (!load_model_set(model_set_at(index), file, config.name, config.default_cif)) {
            drop_last_model_set();
            return false;
        }
        mark_model_data_loaded();
    }
    return check_interpolation_available(model_set_at(index), config);
}

}  // namespace velka
