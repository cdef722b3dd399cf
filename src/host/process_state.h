// What the library must keep between callbacks because the host gives an
// instance no slot of its own: the registry of loaded model sets, the
// stamping buffers and the once-only messages. It lives here, in one object;
// the release after an analysis resets it in one place (together with the
// lower layers' process-wide pieces: the Fourier fit's cosine tables; the
// message channels are installed by the host layer and stay).
#pragma once

#include "datafile/model_set.h"
#include "device/operating_point.h"

namespace velka {
// The loaded model sets, one per distinct data-file name, addressed by a
// 1-based index (slot 0 exists and is never used).
struct ModelSetRegistry {
    ModelSet** sets = nullptr;  // [0..slots-1]
    int slots = 0;
    int count = 0;
    int current = 0;      // the set of the instance served last
    bool loaded = false;  // some file was read since the last release
};

// The result buffers of the loads, reused by every callback.
struct StampingBuffers {
    NodeCurrents currents;
    NodeCharges charges;
    DerivativeMatrix jacobian;
    AdmittanceMatrix admittance;
};

// Information that is given once per analysis.
struct OnceMessages {
    bool scaling_with_n = false;
    bool scaling_with_w = false;
};

struct ProcessState {
    ModelSetRegistry registry;
    StampingBuffers buffers;
    OnceMessages once;
};

ProcessState& process_state();

// After the registry's storage is freed: an empty registry, re-armed
// once-only messages, released cosine tables.
void reset_process_state();

}  // namespace velka
