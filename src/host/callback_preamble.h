// The preamble every analysis callback runs before it evaluates: decode the
// instance, find (or load) its model set, validate the parameters and
// prepare the device model.
#pragma once

#include "device/device_elements.h"
#include "host/host_interface.h"

namespace velka {
// Which pre-step a callback's preamble runs before finding its set.
enum class PreambleStep {
    kNone,                  // linear, noise
    kSetupWhenEmpty,        // harmonic balance, transient
    kSetupOnFirstFrequency  // AC: first frequency or first iteration
};

// Pre-step, find or load the set and make it current, check the
// interpolation kind and the parameters, then fill `model`. False: stop
// (the reason is reported).
[[nodiscard]] bool callback_preamble(HostInstance* inst, PreambleStep step, DeviceModel& model);

}  // namespace velka
