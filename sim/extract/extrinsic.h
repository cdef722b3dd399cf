// The extrinsic elements from cold-FET sets (Vd = 0):
//  - pad capacitances from the pinched-off sets, fitted together with their
//    lossy capacitive channel over the band (extract/pad_fit.h);
//  - access resistances and inductances from the forward-gate sets, whose
//    intrinsic part shrinks with the diode currents: the real parts of Z are
//    extrapolated to infinite current (each against the inverse current of
//    the diode in its path), the inductances are the slopes of w·Im(Z)
//    over w^2.
// The two steps need each other's result for their de-embedding, so they
// alternate until the values settle.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "extract/measurements.h"

namespace sim::extract {

enum ExtrinsicIndex : int { kRg, kRd, kRs, kLg, kLd, kLs, kCpg, kCpd, kExtrinsicCount };

// Name, file unit and the factor from SI to that unit.
struct ExtrinsicName {
    const char* name;
    const char* unit;
    double per_si;
};
extern const std::array<ExtrinsicName, kExtrinsicCount> kExtrinsicNames;

double& element(Extrinsics& e, int index);
double element(const Extrinsics& e, int index);

// One extracted value (SI) and its fit residual: the rms deviation of the
// per-frequency (or per-current) values from the fitted line, SI.
struct ElementFit {
    double value = 0.0;
    double residual = 0.0;
    bool overridden = false;
    std::string band;  // where it was fitted
};

struct ExtrinsicResult {
    std::array<ElementFit, kExtrinsicCount> fits;
    int iterations = 0;
    Extrinsics values() const;
};

struct ColdInputs {
    std::vector<BiasSet> pinched;   // at least one
    std::vector<BiasSet> forward;   // at least one
    std::vector<double> forward_ig; // gate current of each forward set, A
    // Drain current of each forward set, A (into the device, so negative:
    // the share of the gate current that leaves through the drain). Empty,
    // or not splitting the gate current, when not known.
    std::vector<double> forward_id;
};

// Overrides are in SI; a given value is used as is and not fitted.
using ExtrinsicOverrides = std::array<std::optional<double>, kExtrinsicCount>;

bool extract_extrinsics(const ColdInputs& cold, const ExtrinsicOverrides& overrides,
                        ExtrinsicResult& out, std::string& error);

}  // namespace sim::extract
