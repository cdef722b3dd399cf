#include "host/process_state.h"

#include "fourier/fourier_fit.h"

namespace velka {
namespace {

ProcessState g_state;

}  // namespace

ProcessState& process_state() { return g_state; }

void reset_process_state() {
    // The cosine tables kept from the last Fourier fit go, so that the
    // tracked allocators are back at their start between analyses.
    release_cosine_tables();
    ModelSetRegistry& r = g_state.registry;
    r.loaded = false;
    r.count = 0;
    r.current = 0;
    g_state.once = OnceMessages{};
}

}  // namespace velka
