// The whole extraction: measurements in, the tables of a simulation file
// out. Order of the work: check and align the inputs; extrinsic elements
// from the cold sets; per hot bias the intrinsic elements and the
// intrinsic bias (terminal bias less the DC drops across Rg, Rd, Rs); one
// delay for the device; the elements and the DC drain current resampled
// onto a rectangular grid of intrinsic biases; the dispersion conductance
// G as the RF output conductance less the slope of the DC drain current.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "extract/bias_grid.h"
#include "extract/extrinsic.h"
#include "extract/intrinsic.h"
#include "extract/measurements.h"

namespace sim::extract {

struct ExtractionInputs {
    std::vector<BiasSet> hot;
    ColdInputs cold;          // forward_ig, forward_id are filled from the I-V table
    std::vector<IvPoint> iv;
    std::string iv_file;      // for messages
    std::vector<IvPoint> cold_iv;  // gate currents of the forward-gate sets
    std::string cold_iv_file;
};

struct ExtractionOptions {
    ExtrinsicOverrides overrides;
    std::vector<double> grid_vgs;  // empty: the Vg values of the I-V table
    std::vector<double> grid_vds;  // empty: the Vd values of the I-V table
    bool with_delay_branch = false;  // extract Tauif (the model's delay branch)
};

struct BiasResult {
    double vg = 0.0, vd = 0.0;    // terminal, V
    double id = 0.0, ig = 0.0;    // A, from the I-V table
    double vgs = 0.0, vds = 0.0;  // intrinsic, V
    IntrinsicFit fit;
    double dispersion_g = 0.0;  // S, G of the dispersion branch where the band shows it
};

// Table columns in the order of the file (after Vgs and Vds) and units.
enum TableColumn : int {
    kColCgs, kColCgd, kColCds, kColRi, kColIds, kColG, kColRgd, kColTauif, kTableColumns
};
struct TableColumnName {
    const char* name;
    const char* unit;
};
extern const std::array<TableColumnName, kTableColumns> kTableColumnNames;

struct TableRow {
    double vgs = 0.0;
    double vds = 0.0;
    std::array<double, kTableColumns> values{};  // file units
    bool outside = false;  // outside the measured hull: extrapolated
};

struct ExtractionResult {
    ExtrinsicResult extrinsic;
    std::vector<double> vg_axis, vd_axis;  // the hot terminal grid
    std::vector<BiasResult> biases;        // Vg slowest
    double tau = 0.0;                      // s
    double tau_spread = 0.0;               // s, over the biases (gm^2-weighted)
    double cdis = 0.0;  // F, from the band's dispersion; 0 where its corner lies below the band
    std::vector<double> grid_vgs, grid_vds;
    std::vector<TableRow> table;           // Vgs slowest
    int outside_count = 0;
    bool with_delay_branch = false;  // the Tauif column is written
    std::size_t frequencies = 0;
    double f_low = 0.0, f_high = 0.0;
};

bool run_extraction(ExtractionInputs& in, const ExtractionOptions& options,
                    ExtractionResult& out, std::string& error);

}  // namespace sim::extract
