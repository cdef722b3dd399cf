// The host's stamping functions as the stamp code receives them: the host
// layer hands over its add_* functions and the instance record, which stays
// opaque here.
#pragma once

struct HostInstance;

namespace velka {

// add_lin_y or add_lin_n: a complex entry (row, column, re, im).
using MatrixEntryFn = int (*)(HostInstance*, int, int, double, double);
// add_nl_iq or add_tr_iq: a node's current and charge.
using NodeEntryFn = int (*)(HostInstance*, int, double, double);
// add_nl_gc or add_tr_gc: a derivative entry (row, column, dI/dV, dQ/dV).
using DerivativeEntryFn = int (*)(HostInstance*, int, int, double, double);

// add_tr_resistor, add_tr_inductor, add_tr_capacitor: a discrete element of
// the transient network between two nodes (-1 is ground).
using ElementFn = int (*)(HostInstance*, int, int, double);
struct TransientElementFns {
    ElementFn resistor;
    ElementFn inductor;
    ElementFn capacitor;
};

}  // namespace velka
