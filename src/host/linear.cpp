// Linear analysis: the bias-independent part of the equivalent circuit as
// complex admittances at one angular frequency.
#include "host/callback_preamble.h"
#include "host/callbacks.h"
#include "host/instance_params.h"
#include "stamp/equivalent_circuit.h"
#include "support/diagnostics.h"

namespace velka {
int velka_linear(HostInstance* inst, double omega) {
    DeviceModel model;
    if (!callback_preamble(inst, PreambleStep::kNone, model)) return 0;
    if (!stamp_linear_network(add_lin_y, inst, model, omega)) {
        send_error_message("velka_lin(%s) -> add_lin_y() failed", instance_name(inst));
        return 0;
    }
    return 1;
}

}  // namespace velka
