// The extracted device as a simulation file: provenance in '!' comment
// lines (inputs with their SHA-256, method, fit residuals and
// uncertainties), the extrinsic and delay sections, and the intrinsic table
// with a comment line in front of every row that lies outside the measured
// hull.
#pragma once

#include <string>
#include <vector>

#include "extract/extraction.h"

namespace sim::extract {

// Cdis as the file writes it: large enough that the dispersion branch is
// fully open at every measured frequency (its corner lies far below them).
constexpr double kDefaultCdis = 2.0;
// Cif written with the delay branch, F.
constexpr double kDelayBranchCif = 1e-18;

struct WriterInputs {
    std::vector<std::string> provenance;  // one line each, without the marker
    double cdis = kDefaultCdis;
};

std::string format_simulation_file(const ExtractionResult& result, const WriterInputs& inputs);

// The residual and uncertainty summary, one line each (also for standard
// error).
std::vector<std::string> extraction_summary(const ExtractionResult& result);

}  // namespace sim::extract
