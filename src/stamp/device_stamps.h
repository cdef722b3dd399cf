// Stamps of the evaluated device shared by the harmonic-balance and transient
// analyses: the node currents and charges, and their derivative matrix.
#pragma once

#include "device/evaluation_context.h"
#include "host/host_interface.h"

// add_nl_iq or add_tr_iq.
using NodeStampFn = int (*)(HostInstance*, int, double, double);
// add_nl_gc or add_tr_gc.
using DerivativeStampFn = int (*)(HostInstance*, int, int, double, double);

// Stamps the 21 node entries in the fixed stamping order; the terminals 2, 3
// and 4 get zeros (their currents arrive through the linear network). Stops
// at the first refusal and gives false.
bool stamp_node_currents(NodeStampFn add, HostInstance* inst, const NodeCurrents& currents,
                         const NodeCharges& charges);

// Stamps all 441 entries, row by row, zeros included. Stops at the first
// refusal and gives false.
bool stamp_derivative_matrix(DerivativeStampFn add, HostInstance* inst,
                             const DerivativeMatrix& matrix);
