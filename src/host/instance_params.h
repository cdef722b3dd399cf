// The 18 instance parameters, in parameter-table order, and typed access to
// the values the host hands over in the instance record.
#pragma once

#include "host/host_interface.h"
#include "host/parameter_table.h"

namespace velka {
inline double param_real(const HostInstance* inst, Param p) {
    return inst->params[static_cast<int>(p)].value.real;
}

// Path of the device data file; null when the user gave none.
inline const char* param_file(const HostInstance* inst) {
    return inst->params[static_cast<int>(Param::File)].value.text;
}

inline const char* instance_name(const HostInstance* inst) {
    return inst->name ? inst->name : "";
}

}  // namespace velka
