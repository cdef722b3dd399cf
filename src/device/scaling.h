// Scale factors for an instance whose gate-finger count N or finger width W
// differs from the geometry at which its data file was taken.
#pragma once

#include "datafile/model_set.h"
#include "device/instance_config.h"

namespace velka {
struct ExtrinsicFactors {
    double Rg = 1.0, Rd = 1.0, Rs = 1.0;
    double Lg = 1.0, Ld = 1.0, Ls = 1.0;
    double Cpg = 1.0, Cpd = 1.0;
};

struct IntrinsicFactors {
    double Ids = 1.0, Cgs = 1.0, Cgd = 1.0, Cds = 1.0, G = 1.0, Ri = 1.0;
    double NW = 1.0, Rgd = 1.0, Rth = 1.0, Cth = 1.0, Tauif = 1.0;
};

// Which axes of an instance scale: those where its N or W is neither -1 nor
// the file's own value.
struct ScaledAxes {
    bool fingers = false;
    bool width = false;
};
ScaledAxes scaled_axes(const ModelSet& set, const Geometry& geometry);

// Factors of the instance's geometry against the set (the intrinsic ones
// include the Delta multipliers).
ExtrinsicFactors extrinsic_factors(const ModelSet& set, const Geometry& geometry);
IntrinsicFactors intrinsic_factors(const ModelSet& set, const Geometry& geometry,
                                   const DeltaMultipliers& delta);

// v = a*x + b; with `reciprocal`, 0 becomes 1 and then v becomes 1/v; in both
// cases a result of exactly 0 becomes 1e-6.
double linear_factor(const LinearCoefficients& pair, double x, bool reciprocal);

}  // namespace velka
