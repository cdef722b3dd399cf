// The measurements an extraction starts from, read and checked: manifests
// (CSV: Vg, Vd, path of a Touchstone 1.1 or 2.0 two-port file), the
// Touchstone files they name, and DC I-V tables (CSV: Vg, Vd, Id, Ig at the
// terminals, V and A). Every refusal names the file and, where it has one,
// the line: "FILE:LINE: why".
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "extract/network.h"

namespace sim::extract {

// One two-port sweep: increasing frequencies with their S matrices.
struct SweepData {
    std::vector<double> freq_hz;
    std::vector<Matrix2c> s;
    double z0 = 50.0;
};

// One bias of a manifest with its sweep.
struct BiasSet {
    double vg = 0.0;
    double vd = 0.0;
    std::string path;      // as resolved against the manifest's folder
    std::string manifest;  // the manifest and its line, for messages
    long line = 0;
    SweepData data;
};

struct IvPoint {
    double vg = 0.0;
    double vd = 0.0;
    double id = 0.0;
    double ig = 0.0;
};

// Touchstone 1.1, or 2.0 with its keyword lines ([Version], [Number of
// Ports] 2, [Two-Port Data Order], [Reference], [Network Data], ...). Only
// S-parameters of two ports; a noise block is skipped.
bool read_touchstone_file(const std::filesystem::path& path, SweepData& out, std::string& error);

// A manifest and every file it names. Paths are taken relative to the
// manifest's folder unless absolute. Refuses a bias given twice.
bool read_manifest(const std::filesystem::path& path, std::vector<BiasSet>& out,
                   std::string& error);

bool read_iv_csv(const std::filesystem::path& path, std::vector<IvPoint>& out, std::string& error);

// The hot biases must fill the rectangular grid of their distinct Vg and Vd
// values; the message lists the missing biases.
bool check_rectangular_grid(const std::vector<BiasSet>& sets, std::vector<double>& vg_axis,
                            std::vector<double>& vd_axis, std::string& error);

// Every sweep in the same reference impedance as the first; the
// frequencies that all sweeps share (at least kMinSharedFrequencies), and
// each sweep cut down to them.
constexpr std::size_t kMinSharedFrequencies = 3;
bool align_frequencies(std::vector<BiasSet*>& sets, std::string& error);

// A cold set is a passive network: no frequency where the two-port gives
// out power (an eigenvalue of I - S^H S below -tolerance).
constexpr double kPassivityTolerance = 1e-6;
bool check_passive(const BiasSet& set, std::string& error);

// The terminal currents at a bias, from the I-V points (exact bias match
// within 1 uV). False when the bias is not in the table.
bool iv_at(const std::vector<IvPoint>& iv, double vg, double vd, IvPoint& out);

// "Vg = -0.5 V, Vd = 3 V", for messages.
std::string bias_text(double vg, double vd);

}  // namespace sim::extract
