// The descriptor's functions, one file per step of the simulator's work:
// parameters (descriptor.cpp), set-up (setup.cpp), evaluation (eval.cpp),
// loading into the simulator's matrix and right-hand side (load.cpp) and
// noise (noise.cpp).
#pragma once

#include <cstdint>

#include "osdi/osdi_interface.h"

namespace velka_osdi {

void* access(void* inst, void* model, std::uint32_t id, std::uint32_t flags);
void setup_model(void* handle, void* model, OsdiSimParas* sim_params, OsdiInitInfo* res);
void setup_instance(void* handle, void* inst, void* model, double temperature,
                    std::uint32_t num_terminals, OsdiSimParas* sim_params, OsdiInitInfo* res);
std::uint32_t eval(void* handle, void* inst, void* model, OsdiSimInfo* info);
void load_noise(void* inst, void* model, double freq, double* noise_dens, double* ln_noise_dens);
void load_residual_resist(void* inst, void* model, double* dst);
void load_residual_react(void* inst, void* model, double* dst);
void load_limit_rhs(void* inst, void* model, double* dst);
void load_spice_rhs_dc(void* inst, void* model, double* dst, double* prev_solve);
void load_spice_rhs_tran(void* inst, void* model, double* dst, double* prev_solve, double alpha);
void load_jacobian_resist(void* inst, void* model);
void load_jacobian_react(void* inst, void* model, double alpha);
void load_jacobian_tran(void* inst, void* model, double alpha);

}  // namespace velka_osdi
