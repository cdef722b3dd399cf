// The 18 instance parameters, in parameter-table order, and typed access to
// the values the host hands over in the instance record.
#pragma once

#include "host/host_interface.h"
#include "host/parameter_table.h"

inline double param_real(const HostInstance* inst, Param p) {
    return inst->params[static_cast<int>(p)].value.real;
}

// Path of the device data file; null when the user gave none.
inline const char* param_file(const HostInstance* inst) {
    return inst->params[static_cast<int>(Param::File)].value.text;
}

// `Simtype` truncated toward zero, as every consumer reads it. Values that do
// not fit an int (NaN, huge) map to -1, which no interpolation kind accepts.
inline int simtype_of(const HostInstance* inst) {
    const double s = param_real(inst, Param::Simtype);
    if (!(s > -1e9 && s < 1e9)) return -1;
    return static_cast<int>(s);
}

inline const char* instance_name(const HostInstance* inst) {
    return inst->name ? inst->name : "";
}
