// Loading the last evaluation into the simulator's matrix and right-hand
// side, through the matrix pointers and node numbers the simulator wrote
// into the instance.
#include "osdi/entry_points.h"
#include "osdi/velka_osdi.h"

namespace velka_osdi {
namespace {

InstanceData& instance(void* inst) { return *static_cast<InstanceData*>(inst); }

// dst[row] += sum over the pattern of (jr + alpha jc)(row, col) x[col], minus
// the resistive residual: the Newton right-hand side of the linearised
// equations (the simulator adds the integrated charges itself).
void load_rhs(const InstanceData& inst, double* dst, const double* prev_solve, double alpha) {
    const JacobianPattern& p = jacobian_pattern();
    const std::uint32_t* map = inst.node_mapping;
    for (int e = 0; e < p.count; ++e) {
        const int r = static_cast<int>(p.entry[e].node_1), c = static_cast<int>(p.entry[e].node_2);
        const double j = inst.jr[at(r, c)] + alpha * inst.jc[at(r, c)];
        dst[map[r]] += j * prev_solve[map[c]];
    }
    for (int u = 0; u < kUnknowns; ++u) dst[map[u]] -= inst.resist_residual[u];
}

}  // namespace

void load_residual_resist(void* inst_, void*, double* dst) {
    const InstanceData& inst = instance(inst_);
    for (int u = 0; u < kUnknowns; ++u) dst[inst.node_mapping[u]] += inst.resist_residual[u];
}

void load_residual_react(void* inst_, void*, double* dst) {
    const InstanceData& inst = instance(inst_);
    for (int u = 0; u < kUnknowns; ++u) dst[inst.node_mapping[u]] += inst.react_residual[u];
}

// The device limits no junction step, so there is no limiting correction.
void load_limit_rhs(void*, void*, double*) {}

void load_spice_rhs_dc(void* inst, void*, double* dst, double* prev_solve) {
    load_rhs(instance(inst), dst, prev_solve, 0.0);
}

void load_spice_rhs_tran(void* inst, void*, double* dst, double* prev_solve, double alpha) {
    load_rhs(instance(inst), dst, prev_solve, alpha);
}

void load_jacobian_resist(void* inst_, void*) {
    InstanceData& inst = instance(inst_);
    const JacobianPattern& p = jacobian_pattern();
    for (int e = 0; e < p.count; ++e)
        *inst.jacobian_ptr_resist[e] += inst.jr[at(static_cast<int>(p.entry[e].node_1), static_cast<int>(p.entry[e].node_2))];
}

void load_jacobian_react(void* inst_, void*, double alpha) {
    InstanceData& inst = instance(inst_);
    const JacobianPattern& p = jacobian_pattern();
    for (int e = 0; e < p.count; ++e)
        *inst.jacobian_ptr_react[e] +=
            alpha * inst.jc[at(static_cast<int>(p.entry[e].node_1), static_cast<int>(p.entry[e].node_2))];
}

void load_jacobian_tran(void* inst_, void*, double alpha) {
    InstanceData& inst = instance(inst_);
    const JacobianPattern& p = jacobian_pattern();
    for (int e = 0; e < p.count; ++e) {
        const int at_rc = at(static_cast<int>(p.entry[e].node_1), static_cast<int>(p.entry[e].node_2));
        *inst.jacobian_ptr_resist[e] += inst.jr[at_rc] + alpha * inst.jc[at_rc];
    }
}

}  // namespace velka_osdi
