// Validation of a decoded instance: every check that refuses an instance
// before anything evaluates, each reported with the parameter and its value.
#pragma once

#include "datafile/model_set.h"
#include "device/device_elements.h"
#include "device/instance_config.h"

namespace velka {
// Does the set hold the interpolation kind the instance asks for? Every
// failed check is reported; a missing Fourier fit ends the checks at once.
[[nodiscard]] bool check_interpolation_available(const ModelSet& set, const InstanceConfig& c);

// The switch parameters and CIF_val as the host gave them (the decoded
// configuration holds the switches as booleans).
struct SwitchValues {
    double use_rgd = 0.0, use_tauif = 0.0, use_rd = 0.0, cif = 0.0;
};

// N, W and Diode_n with their long-standing messages, then the bounds that
// keep every derived value finite, then the switches (numbers, not NaN).
[[nodiscard]] bool check_instance_parameters(const InstanceConfig& c, const SwitchValues& switches);

// The scale factors at the instance's N and W: finite, and the inductance
// factors other than 0.
[[nodiscard]] bool check_scale_factors(const DeviceModel& model);

// The node voltages a callback evaluates at: those an evaluation reads must
// be finite, the thermal nodes (degrees C) at or above absolute zero and at
// most 1e6, the others within 1e6 V. False after one message naming the
// instance, the analysis, the node and the value.
[[nodiscard]] bool check_node_voltages(const char* instance, const char* analysis, const double* v);

// The drain-current control voltage the host answered for the delay: finite
// and within 1e6 V, else one message and false.
[[nodiscard]] bool check_control_voltage(const char* instance, const char* analysis, double value);

}  // namespace velka
