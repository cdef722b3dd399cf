// The intrinsic elements of one bias: the extrinsic shell taken off the
// measured S-parameters, then at every frequency in closed form from the
// intrinsic admittances
//   Y11 + Y12 = jwCgs / (1 + jwCgsRi)      (gate-source branch)
//   -Y12      = jwCgd / (1 + jwCgdRgd)     (gate-drain branch)
//   Y21 - Y12 = gm·exp(-jw·tau)            (delayed transconductance)
//               / (1 + jw·Tauif)           (with the delay branch only)
//   Y22 + Y12 = gds + jwCds                (output branch, gds at RF)
// and fitted over the band: each value is the weighted mean over the
// frequencies, its uncertainty the weighted spread. With the delay branch,
// Tauif and gm come first from a line fit of 1/|Y21 - Y12|^2 over w^2
// (= 1/gm^2 + (Tauif/gm)^2·w^2); gm and tau at each frequency then follow
// with the branch's pole taken out.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "extract/measurements.h"

namespace sim::extract {

enum IntrinsicIndex : int { kCgs, kCgd, kCds, kRi, kRgd, kGm, kGds, kTau, kTauif, kIntrinsicCount };

// Name, unit of the reports and tables, factor from SI to it.
struct IntrinsicName {
    const char* name;
    const char* unit;
    double per_si;
};
extern const std::array<IntrinsicName, kIntrinsicCount> kIntrinsicNames;

using IntrinsicValues = std::array<double, kIntrinsicCount>;  // SI

struct IntrinsicFit {
    IntrinsicValues value{};
    IntrinsicValues spread{};  // weighted standard deviation over the band, SI
    // Largest difference between the measured S and the S of the fitted
    // elements in the shell, over the band and the four parameters.
    double worst_db = 0.0;
    double worst_deg = 0.0;
};

// Tauif is taken as given in `tauif` (0 without the delay branch).
IntrinsicValues elements_at(const Matrix2c& yi, double freq_hz, double tauif = 0.0);
Matrix2c intrinsic_y(const IntrinsicValues& v, double freq_hz);

IntrinsicFit fit_intrinsic(const SweepData& data, const Extrinsics& e, bool with_delay_branch = false);

// Differences between two S matrices in magnitude (dB) and phase (deg), the
// largest over the four parameters; a parameter below kComparisonFloorDb in
// both is left out (its phase has no meaning there).
struct SDifference {
    double db = 0.0;
    double deg = 0.0;
};
constexpr double kComparisonFloorDb = -60.0;
SDifference s_difference(const Matrix2c& a, const Matrix2c& b);

}  // namespace sim::extract
