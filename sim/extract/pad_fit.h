// Pad capacitances from pinched-off cold sets without a symmetric channel.
//
// Behind the pads and the access resistances, a pinched-off FET at Vd = 0 is
// a lossy capacitive network: Cgs with Ri, Cgd with Rgd, and Cds beside an
// output conductance. At low frequency the measured admittance only holds
// the three sums Cpg + Cgs + Cgd, Cgd and Cpd + Cds + Cgd, so the pads
// cannot be told from the channel there. Over the band they can: the
// intrinsic capacitances are seen through Rg, Rd and Rs (known from the
// forward-gate sets) and so give the admittance a real part growing as w^2
// and a capacitance falling with w^2, while the pads sit outside the access
// resistances and stay ideal. The pads and the intrinsic network are fitted
// together to the S-parameters of every pinched-off set over the whole band
// by damped Gauss-Newton (Levenberg-Marquardt), the pads shared by the sets,
// the network one per set. Ri, Rgd, G and Cdis are free, so
// no symmetry and no ratio between the capacitances is assumed.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "extract/measurements.h"

namespace sim::extract {

struct PadFit {
    double cpg = 0.0, cpd = 0.0;          // F
    double sigma_cpg = 0.0, sigma_cpd = 0.0;  // standard error of the fit, F
    double rms_s = 0.0;                   // rms of the S residual over the band
    // The intrinsic network of each set: Cgs, Cgd, Cds (F), Ri, Rgd (ohm),
    // G (S) in series with Cdis (F).
    std::vector<std::array<double, 7>> networks;
    bool ok = false;
};

// `e` gives the inductances and access resistances; its pads are fitted
// unless given in `fixed_cpg` or `fixed_cpd`.
// The fit starts from `start` when that holds a fit of the same sets, and
// (always without one, and with `search`) from several divisions of the
// low-frequency capacitances between pads and channel, each with the
// dispersion corner far below and in the middle of the band; it keeps the
// best. At most 24 frequencies of each set enter the fit.
PadFit fit_pads(const std::vector<BiasSet>& pinched, const Extrinsics& e, const PadFit* start,
                bool search, std::optional<double> fixed_cpg = {}, std::optional<double> fixed_cpd = {});

}  // namespace sim::extract
