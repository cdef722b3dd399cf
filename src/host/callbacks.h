// The seven callbacks the element definition hands to the host.
#pragma once

#include "host/host_interface.h"

namespace velka {
int velka_pre_analysis(HostInstance* inst);
int velka_post_analysis(HostInstance* inst);
int velka_linear(HostInstance* inst, double omega);
int velka_harmonic_balance(HostInstance* inst, double* node_voltages);
int velka_ac(HostInstance* inst, double* node_voltages, double omega);
int velka_noise(HostInstance* inst, double* node_voltages, double omega);
int velka_transient(HostInstance* inst, double* node_voltages);

}  // namespace velka
