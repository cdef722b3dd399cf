// `sp` over a grid of biases: one Touchstone file per bias beside a
// manifest (CSV: Vg, Vd, path, with the DC currents, fT, fmax and MAG or
// MSG, K and NFmin at the highest frequency as further columns), and optionally the DC I-V table of the grid, in the forms that
// `extract` reads.
#pragma once

#include <string>
#include <vector>

#include "bench/sp_bias_grid.h"
#include "bench/touchstone.h"
#include "tool/session.h"

namespace sim::tool {

struct SpGridRequest {
    DeviceOptions device;
    std::string vg;  // sweeps as the user wrote them
    std::string vd;
    std::vector<double> freq_hz;
    double z0 = 50.0;
    bool with_noise = true;
    bench::TouchstoneFormat format = bench::TouchstoneFormat::kMagnitudeAngle;
    std::string manifest;
    std::string iv;  // empty: not written
};

// Exit status; nothing is written unless every bias is solved.
int run_sp_grid(const SpGridRequest& request);

// The files of a solved grid: the Touchstone files and the manifest, and
// the I-V table when `iv` is not empty. False with a message.
bool write_sp_grid_files(const std::vector<bench::SpBiasPoint>& grid,
                         const std::vector<std::string>& provenance, const std::string& manifest,
                         const std::string& iv, bench::TouchstoneFormat format, double z0,
                         std::string& error);

// The name of a bias's Touchstone file beside the manifest.
std::string bias_file_name(const std::string& manifest_stem, double vg, double vd);

}  // namespace sim::tool
