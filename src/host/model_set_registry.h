// The registry of loaded model sets: one ModelSet per distinct data-file name,
// addressed by a 1-based index (slot 0 unused), and the current set that the
// instance being served uses.
#pragma once

#include "datafile/model_set.h"
#include "host/host_interface.h"

namespace velka {
// Number of loaded sets.
int model_set_count();

// The set at a 1-based index (1..model_set_count()).
ModelSet& model_set_at(int index);

// The set of the instance served last (set by the callback preamble).
int current_model_set_index();
ModelSet& current_model_set();
void set_current_model_set_index(int index);

// Set-up of one instance: find or load its set, then check that the set holds
// the interpolation kind the instance asks for. True when ready.
[[nodiscard]] bool setup_instance(HostInstance* inst);

// The same on the message channels installed now (the host's windows are
// not installed first).
[[nodiscard]] bool load_instance_set(HostInstance* inst);

// Frees every set and empties the registry (post-analysis).
void release_all_model_sets();

}  // namespace velka
