// The extracted device as a simulation file: provenance in '!' comment
// lines (inputs with their SHA-256, method, fit residuals and
// uncertainties), the extrinsic and delay sections, and the intrinsic table
// with a comment line in front of every row that lies outside the measured
// hull.
#pragma once

#include <string>
#include <vector>

#include <optional>

#include "extract/extraction.h"

namespace sim::extract {

// Cdis as the file writes it (file units, mF) when the band does not show
// the dispersion corner: large enough that the branch is fully open at every
// measured frequency (its corner lies far below them).
constexpr double kDefaultCdis = 2.0;
constexpr double kCdisPerFarad = 1e3;
// Cif written with the delay branch, F.
constexpr double kDelayBranchCif = 1e-18;

struct WriterInputs {
    std::vector<std::string> provenance;  // one line each, without the marker
    std::optional<double> cdis;  // file units; empty: the extracted one, else kDefaultCdis
};

// Cdis as the file holds it: given, extracted, or the default.
double file_cdis(const ExtractionResult& result, const WriterInputs& inputs);

std::string format_simulation_file(const ExtractionResult& result, const WriterInputs& inputs);

// The residual and uncertainty summary, one line each (also for standard
// error).
std::vector<std::string> extraction_summary(const ExtractionResult& result);

}  // namespace sim::extract
