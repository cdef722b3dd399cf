// The linear network of one instance as two-terminal elements, read from
// what the plugin's linear and transient callbacks stamp.
#pragma once

#include <string>

#include "osdi/host_bridge.h"

namespace velka_osdi {

// Angular frequencies at which the linear callback is sampled to tell a
// shunt g + j omega c from a series r + j omega l branch.
inline constexpr double kProbeOmega1 = 1e10;
inline constexpr double kProbeOmega2 = 3e10;

// Builds the network from the linear callback's stamps at omega = 0 and the
// two probe frequencies (the same sequence of entries each time): each
// two-terminal element is a conductance, a capacitive branch or a series
// branch. Returns an empty string, or why the stamps are not a network of
// such elements.
std::string network_from_linear_stamps(const LinearStamps& at_dc, const LinearStamps& at_w1,
                                       const LinearStamps& at_w2, LinearNetwork& out);

// The transient callback's discrete elements on the branches of `linear`:
// resistors as conductances, each inductor and capacitor on the branch of
// its kind between the same two nodes. Returns an empty string or why not.
std::string network_from_transient_elements(const TransientElements& elements,
                                            const LinearNetwork& linear, LinearNetwork& out);

// Weight of a branch's own equation (1 for ordinary elements).
double branch_row_weight(const LinearElement& e);

// How the branches are stamped. `weighted`: the branch rows of large
// elements carry branch_row_weight (small signal and time steps; at DC a
// weighted row's small entries would become the solver's pivots).
// `small_capacitors_as_shunts`: in time steps a capacitor too small to be
// weighted is stamped on its nodes and its branch current left unused; as
// a branch, its current would be taken from c du/dt, whose rounding grows as
// c / h at the host's femtosecond first steps.
struct NetworkForm {
    bool weighted = false;
    bool small_capacitors_as_shunts = false;
};

// Whether the element's branch current is an unknown in this form.
bool uses_branch(const LinearElement& e, const NetworkForm& form);

// Adds the network's currents, charges and their derivatives at the
// unknowns `x` into the residuals and Jacobians (row-major, by unknown).
void stamp_network(const LinearNetwork& network, const NetworkForm& form, const double* x,
                   double* f, double* q, double* jr, double* jc);

}  // namespace velka_osdi
