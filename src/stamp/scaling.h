// Scale factors for gate-finger count N and finger width W.
#pragma once

#include "datafile/model_set.h"
#include "host/host_interface.h"

struct ExtrinsicFactors {
    double Rg = 1.0, Rd = 1.0, Rs = 1.0;
    double Lg = 1.0, Ld = 1.0, Ls = 1.0;
    double Cpg = 1.0, Cpd = 1.0;
};

struct IntrinsicFactors {
    double Ids = 1.0, Cgs = 1.0, Cgd = 1.0, Cds = 1.0, G = 1.0, Ri = 1.0;
    double NW = 1.0, Rgd = 1.0, Rth = 1.0, Cth = 1.0, Tauif = 1.0;
};

// Factors of the instance against the current model set.
ExtrinsicFactors extrinsic_factors(const HostInstance* inst);
IntrinsicFactors intrinsic_factors(const HostInstance* inst);

// v = a*x + b; with `reciprocal`, 0 becomes 1 and then v becomes 1/v; in both
// cases a result of exactly 0 becomes 1e-6.
double linear_factor(const LinearCoefficients& pair, double x, bool reciprocal);

// Re-arms the one-time "Scaling with N!" / "Scaling with W!" messages.
void rearm_scaling_messages();
