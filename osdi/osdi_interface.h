// The compiled-model interface (OSDI, version 0.3) as a device library
// exports it to a circuit simulator: the descriptor records, the flags that
// the simulator passes to the evaluation and the entry points' shapes.
// Written from the interface's published description; the layouts must
// match it field for field, because the simulator reads them directly.
#pragma once

#include <cstddef>
#include <cstdint>

namespace osdi {

inline constexpr std::uint32_t kVersionMajor = 0;
inline constexpr std::uint32_t kVersionMinor = 3;

// A node index or offset that is absent.
inline constexpr std::uint32_t kNone = UINT32_MAX;

// Parameter records: the type in the low bits, the kind in the top two.
inline constexpr std::uint32_t kParamTypeReal = 0;
inline constexpr std::uint32_t kParamTypeInt = 1;
inline constexpr std::uint32_t kParamTypeString = 2;
inline constexpr std::uint32_t kParamKindModel = 0u << 30;
inline constexpr std::uint32_t kParamKindInstance = 1u << 30;

// Flags of access().
inline constexpr std::uint32_t kAccessSet = 1;
inline constexpr std::uint32_t kAccessInstance = 4;

// Flags of a Jacobian entry.
inline constexpr std::uint32_t kJacobianResist = 4;
inline constexpr std::uint32_t kJacobianReact = 8;

// Flags of OsdiSimInfo::flags: what eval() is asked to compute, and in which
// analysis.
inline constexpr std::uint32_t kCalcResistResidual = 1;
inline constexpr std::uint32_t kCalcReactResidual = 2;
inline constexpr std::uint32_t kCalcResistJacobian = 4;
inline constexpr std::uint32_t kCalcReactJacobian = 8;
inline constexpr std::uint32_t kCalcNoise = 16;
inline constexpr std::uint32_t kCalcOperatingPoint = 32;
inline constexpr std::uint32_t kAnalysisNoise = 1024;
inline constexpr std::uint32_t kAnalysisDc = 2048;
inline constexpr std::uint32_t kAnalysisAc = 4096;
inline constexpr std::uint32_t kAnalysisTransient = 8192;
inline constexpr std::uint32_t kAnalysisInitialCondition = 16384;
inline constexpr std::uint32_t kAnalysisStatic = 32768;

// Results of eval() (and of the set-up functions, in OsdiInitInfo::flags).
inline constexpr std::uint32_t kEvalFatal = 2;

// Message levels of the simulator's log function.
inline constexpr std::uint32_t kLogInfo = 2;
inline constexpr std::uint32_t kLogWarn = 3;
inline constexpr std::uint32_t kLogError = 4;

}  // namespace osdi

extern "C" {

struct OsdiSimParas {
    char** names;
    double* vals;
    char** names_str;
    char** vals_str;
};

struct OsdiSimInfo {
    OsdiSimParas paras;
    double abstime;
    double* prev_solve;  // the previous solution, indexed by the simulator's node numbers
    double* prev_state;
    double* next_state;
    std::uint32_t flags;
};

union OsdiInitErrorPayload {
    std::uint32_t parameter_id;
};

struct OsdiInitError {
    std::uint32_t code;
    OsdiInitErrorPayload payload;
};

struct OsdiInitInfo {
    std::uint32_t flags;
    std::uint32_t num_errors;
    OsdiInitError* errors;  // released by the simulator when num_errors > 0
};

struct OsdiNodePair {
    std::uint32_t node_1;
    std::uint32_t node_2;
};

struct OsdiJacobianEntry {
    OsdiNodePair nodes;           // equation (row), unknown (column)
    std::uint32_t react_ptr_off;  // instance offset of the reactive entry's pointer, or kNone
    std::uint32_t flags;
};

struct OsdiNode {
    const char* name;
    const char* units;
    const char* residual_units;
    std::uint32_t resist_residual_off;
    std::uint32_t react_residual_off;
    std::uint32_t resist_limit_rhs_off;
    std::uint32_t react_limit_rhs_off;
    bool is_flow;
};

struct OsdiParamOpvar {
    const char* const* name;  // name, then its aliases
    std::uint32_t num_alias;
    const char* description;
    const char* units;
    std::uint32_t flags;
    std::uint32_t len;  // 0 for a scalar
};

struct OsdiNoiseSource {
    const char* name;
    OsdiNodePair nodes;
};

struct OsdiDescriptor {
    const char* name;

    std::uint32_t num_nodes;
    std::uint32_t num_terminals;
    const OsdiNode* nodes;

    std::uint32_t num_jacobian_entries;
    const OsdiJacobianEntry* jacobian_entries;

    std::uint32_t num_collapsible;
    const OsdiNodePair* collapsible;
    std::uint32_t collapsed_offset;

    const OsdiNoiseSource* noise_sources;
    std::uint32_t num_noise_src;

    std::uint32_t num_params;
    std::uint32_t num_instance_params;
    std::uint32_t num_opvars;
    const OsdiParamOpvar* param_opvar;

    std::uint32_t node_mapping_offset;
    std::uint32_t jacobian_ptr_resist_offset;

    std::uint32_t num_states;
    std::uint32_t state_idx_off;

    std::uint32_t bound_step_offset;

    std::uint32_t instance_size;
    std::uint32_t model_size;

    void* (*access)(void* inst, void* model, std::uint32_t id, std::uint32_t flags);

    void (*setup_model)(void* handle, void* model, OsdiSimParas* sim_params, OsdiInitInfo* res);
    void (*setup_instance)(void* handle, void* inst, void* model, double temperature,
                           std::uint32_t num_terminals, OsdiSimParas* sim_params,
                           OsdiInitInfo* res);

    std::uint32_t (*eval)(void* handle, void* inst, void* model, OsdiSimInfo* info);
    void (*load_noise)(void* inst, void* model, double freq, double* noise_dens,
                       double* ln_noise_dens);
    void (*load_residual_resist)(void* inst, void* model, double* dst);
    void (*load_residual_react)(void* inst, void* model, double* dst);
    void (*load_limit_rhs_resist)(void* inst, void* model, double* dst);
    void (*load_limit_rhs_react)(void* inst, void* model, double* dst);
    void (*load_spice_rhs_dc)(void* inst, void* model, double* dst, double* prev_solve);
    void (*load_spice_rhs_tran)(void* inst, void* model, double* dst, double* prev_solve,
                                double alpha);
    void (*load_jacobian_resist)(void* inst, void* model);
    void (*load_jacobian_react)(void* inst, void* model, double alpha);
    void (*load_jacobian_tran)(void* inst, void* model, double alpha);
};

using OsdiLogFn = void (*)(void* handle, char* msg, std::uint32_t level);

}  // extern "C"
