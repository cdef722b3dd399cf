// The registry of loaded model sets: one ModelSet per distinct data-file name,
// addressed by a 1-based index (slot 0 unused), and the current set that the
// instance being served uses.
#pragma once

#include "datafile/model_set.h"
#include "host/host_interface.h"

// Number of loaded sets.
int model_set_count();

// The set at a 1-based index (1..model_set_count()).
ModelSet& model_set_at(int index);

// The current model-set index and its set; every evaluation and stamping
// function reaches its data through these.
int current_model_set_index();
ModelSet& current_model_set();
void set_current_model_set_index(int index);

// Set-up of one instance: find or load its set, then check that the set holds
// the interpolation kind the instance asks for. 1 = ready, 0 = failed.
int setup_instance(HostInstance* inst);

// Which pre-step a callback's preamble runs before finding its set.
enum class PreambleStep {
    kNone,                  // linear, noise
    kSetupWhenEmpty,        // harmonic balance, transient
    kSetupOnFirstFrequency  // AC: first frequency or first iteration
};

// The preamble every analysis callback runs: pre-step, find or load the set
// and make it current, check N, W and Diode_n. 1 = go on, 0 = stop.
int callback_preamble(HostInstance* inst, PreambleStep step);

// Frees every set and empties the registry (post-analysis).
void release_all_model_sets();
