// Release of all model data after an analysis.
//
// The post-analysis callback empties the registry: every set with its array
// fields, splines and Fourier records, and the table of sets, so that the
// next analysis starts from nothing and reads its data files again (quickly,
// through the binary caches).
#include "host/callbacks.h"
#include "host/model_set_registry.h"
#include "host/process_state.h"
#include "host/registry_storage.h"
#include "support/diagnostics.h"

namespace velka {
int velka_post_analysis(HostInstance*) {
    release_all_model_sets();
    return 1;
}

void release_all_model_sets() {
    const bool had_data = model_set_count() > 0 && model_data_loaded();
    // Storage is freed in every case: a table left behind by a load that
    // failed is not announced by the loaded flag but must not outlive it.
    free_registry_storage();
    reset_process_state();
    if (had_data) send_info_message("VELKA: Freed all used memory...\n");
}

}  // namespace velka
