// Plots of an extraction: the intrinsic elements against bias, the S
// residual of the fitted elements over the bias grid, and measured against
// modelled S at a few biases. A missing gnuplot or a failed plot is
// reported on standard error and never fails the extraction.
#pragma once

#include <string>

#include "extract/extraction.h"

namespace sim::tool {

void plot_extraction(const std::string& dir, const extract::ExtractionInputs& inputs,
                     const extract::ExtractionResult& result);

}  // namespace sim::tool
