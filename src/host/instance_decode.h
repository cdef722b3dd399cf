// Decoding of the host's instance record into the typed instance
// configuration that everything below the host layer reads.
#pragma once

#include "device/instance_config.h"
#include "host/host_interface.h"
#include "host/instance_checks.h"

namespace velka {
// The interpolation kind of a Simtype value: truncated toward zero; values
// outside 0..4 (and NaN) are the unknown kind.
Interpolation interpolation_of(double simtype);

// The record's parameters as typed fields. The switches Use_Rgd, Use_tauif
// and Use_Rd are on for any value other than 0; CIF_val 0 stands for 1e-19 F.
// Decoding checks nothing: the preamble validates the result.
InstanceConfig decode_instance(const HostInstance* inst);

// The switch parameters as given, for their validation.
SwitchValues switch_values(const HostInstance* inst);

}  // namespace velka
