// The transit delay as an all-pass: the Pade approximant of exp(-s tau) of
// order kDelayOrder, realised as kDelayOrder state unknowns and one output
// unknown that carries the delayed control voltage. At DC the output equals
// the input; in AC and transient the phase follows -omega tau closely up to
// omega tau of about 2 (see delay_phase_error).
#pragma once

#include "osdi/velka_osdi.h"

namespace velka_osdi {

// Conductance scale of the all-pass equations (their residuals are currents).
inline constexpr double kDelayConductance = 1e-3;

// Adds the all-pass equations at the unknowns `x` into the residuals and
// Jacobians (row-major, by unknown): rows kFirstDelayState..kDelayOutput.
void stamp_delay_line(const DelayLine& line, const double* x, double* f, double* q, double* jr,
                      double* jc);

// The equations of unknowns that are not in use (collapsed, or a branch the
// network leaves free): v = 0, so the matrix stays regular either way.
void stamp_unused(int unknown, const double* x, double* f, double* jr);

// Phase of the all-pass minus the exact -omega tau, in radians, at
// omega * tau = `x`.
double delay_phase_error(double x);

}  // namespace velka_osdi
