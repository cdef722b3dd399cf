// Analysis callbacks that are not available yet: each reports and refuses.
#include "host/callbacks.h"
#include "host/instance_params.h"
#include "support/diagnostics.h"

namespace {
// Reports the instance and the analysis name, then returns 0, the refusal value the other
// callbacks also use.
int not_available(HostInstance* inst, const char* what) {
    send_error_message("%s: %s analysis is not available in this build.", instance_name(inst), what);
    return 0;
}
}  // namespace

// The arguments other than the instance are unnamed and never read; each entry point only reports.
int velka_linear(HostInstance* inst, double) { return not_available(inst, "linear"); }
int velka_harmonic_balance(HostInstance* inst, double*) { return not_available(inst, "harmonic-balance"); }
int velka_ac(HostInstance* inst, double*, double) { return not_available(inst, "AC"); }
int velka_noise(HostInstance* inst, double*, double) { return not_available(inst, "noise"); }
int velka_transient(HostInstance* inst, double*) { return not_available(inst, "transient"); }
