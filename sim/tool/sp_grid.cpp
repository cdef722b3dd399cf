/*
 * Runs an S-parameter sweep at every pair of gate and drain biases. It writes one Touchstone file
 * per bias next to a CSV manifest, and writes a CSV of the DC currents when a path for it is
 * given. run_sp_grid parses both bias sweeps, caps the grid size and hands every output path to
 * open_session before the session opens. It then solves the whole grid and only afterwards calls
 * write_sp_grid_files. The writer builds the manifest and I-V text in memory while it writes each
 * Touchstone file, and writes those two tables last. bias_file_name is the one naming rule, used
 * both to reserve the paths and to write the files.
 */
#include "tool/sp_grid.h"

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "bench/large_signal_output.h"
#include "bench/limits.h"
#include "bench/output_files.h"
#include "bench/sp_bias_grid.h"
#include "bench/sweep_range.h"
#include "tool/commands.h"

namespace sim::tool {

namespace {

// Parses one --vg or --vd sweep into values. On a parse error it reports the option name followed
// by the parser's message and leaves values untouched, so the caller stops with bad arguments.
bool parse_bias_sweep(const std::string& option, const std::string& text,
                      std::vector<double>& values) {
    const bench::SweepParse sweep = bench::parse_sweep(text);
    if (!sweep.error.empty()) {
        report_error(option + " " + sweep.error);
        return false;
    }
    values = sweep.values;
    return true;
}

// MAG (or MSG), K and NFmin at the sweep's highest frequency; the noise
// cell is empty when the sweep ran without noise.
std::string map_figures(const bench::SpSweep& sweep) {
    // Three empty cells keep a row's column count equal to the header's when a bias has no
    // frequency points.
    if (sweep.points.empty()) return ",,";
    // The last point is also the one the manifest header's frequency comes from, so row and header
    // refer to the same point.
    const bench::SpPoint& top = sweep.points.back();
    return bench::fmt(top.gains.msg_mag_db) + "," + bench::fmt(top.gains.k) + "," +
           (top.has_noise ? bench::fmt(top.noise.nf_min_db) : std::string());
}

}  // namespace

// For example, stem "grid", vg -0.5 and vd 3 give "grid_vg-0.5_vd3.s2p". %g keeps six significant
// digits and drops trailing zeros, so two biases that print alike share one name. snprintf cuts
// any name longer than 159 characters.
std::string bias_file_name(const std::string& manifest_stem, double vg, double vd) {
    char name[160];
    std::snprintf(name, sizeof name, "%s_vg%g_vd%g.s2p", manifest_stem.c_str(), vg, vd);
    return name;
}

// Each Touchstone file is written as soon as its bias is formatted. A failure partway leaves the
// earlier files in place, but the manifest and I-V table, which come last, are then not written.
bool write_sp_grid_files(const std::vector<bench::SpBiasPoint>& grid,
                         const std::vector<std::string>& provenance, const std::string& manifest_name,
                         const std::string& iv, bench::TouchstoneFormat format, double z0,
                         std::string& error) {
    const std::filesystem::path manifest(manifest_name);
    const std::string stem = manifest.stem().string();
    std::string manifest_text = "# velka-sim sp: one Touchstone file per bias\n";
    for (const std::string& line : provenance) manifest_text += "# " + line + "\n";
    // The gain and noise columns hold the figures at the sweep's highest
    // frequency, named in their headers: MAG where the two-port is
    // unconditionally stable (K >= 1), MSG otherwise (K says which).
    const double f_map = grid.empty() || grid.front().sweep.points.empty()
                             ? 0.0 : grid.front().sweep.points.back().freq_hz;
    // f_map comes from the first bias's last point and labels the columns of every row, so all
    // biases are read as sharing one frequency list. With an empty grid or no points, the header
    // reads 0 Hz.
    const std::string at = " at " + bench::fmt(f_map) + " Hz";
    manifest_text += "Vg (V),Vd (V),path,Id (A),Ig (A),fT (Hz),fmax (Hz),MAG or MSG" + at +
                     " (dB),K" + at + ",NFmin" + at + " (dB)\n";
    std::string iv_text = "# velka-sim sp: DC currents of the bias grid\n";
    for (const std::string& line : provenance) iv_text += "# " + line + "\n";
    iv_text += "Vg (V),Vd (V),Id (A),Ig (A)\n";
    for (const bench::SpBiasPoint& p : grid) {
        const bench::DcSolution& dc = p.dc.op.solution;
        // Each Touchstone header is the provenance plus one line giving this bias and its solved
        // DC currents.
        std::vector<std::string> header = provenance;
        header.push_back("bias: Vg = " + bench::fmt(p.dc.vg) + " V, Vd = " + bench::fmt(p.dc.vd) +
                         " V; Id = " + bench::fmt(dc.id) + " A, Ig = " + bench::fmt(dc.ig) + " A");
        std::vector<bench::TouchstonePoint> points;
        // Copies frequency, S-matrix and noise of each point into the writer's type; has_noise
        // travels with the noise data so the writer can tell whether it is present.
        for (const bench::SpPoint& s : p.sweep.points)
            points.push_back({s.freq_hz, s.s, s.has_noise, s.noise});
        std::ostringstream text;
        // The Touchstone writer signals bad data by throwing. The exception is turned into error
        // text, so the caller gets the same false-with-message as for a failed file write.
        try {
            bench::write_touchstone(text, header, points, format, z0);
        } catch (const std::exception& e) {
            error = std::string("Touchstone: ") + e.what();
            return false;
        }
        const std::string name = bias_file_name(stem, p.dc.vg, p.dc.vd);
        // Written in the manifest's parent folder, at the same path run_sp_grid reserved through
        // open_session.
        if (!bench::write_output((manifest.parent_path() / name).string(), text.str(), error))
            return false;
        const std::string bias = bench::fmt(p.dc.vg) + "," + bench::fmt(p.dc.vd);
        const std::string currents = bench::fmt(dc.id) + "," + bench::fmt(dc.ig);
        manifest_text += bias + "," + name + "," + currents + "," +
                         bench::fmt(p.sweep.transit.ft_hz) + "," +
                         bench::fmt(p.sweep.transit.fmax_hz) + "," + map_figures(p.sweep) + "\n";
        iv_text += bias + "," + currents + "\n";
    }
    // The manifest goes last. The I-V table is written only when a path was given, and && skips it
    // if the manifest write failed.
    return bench::write_output(manifest_name, manifest_text, error) &&
           (iv.empty() || bench::write_output(iv, iv_text, error));
}

// Returns kExitBadArguments for an unparsable sweep or an oversized grid, open_session's status
// when setup fails, and kExitFailed when solving or writing fails.
int run_sp_grid(const SpGridRequest& request) {
    std::vector<double> vg, vd;
    if (!parse_bias_sweep("--vg", request.vg, vg) || !parse_bias_sweep("--vd", request.vd, vd))
        return kExitBadArguments;
    // The grid size is checked against the frequency-count limit. For example, 20 gate values and
    // 30 drain values make 600 biases, refused if that exceeds kDefaultMostFrequencies.
    if (vg.size() * vd.size() > bench::kDefaultMostFrequencies) {
        report_error("the bias grid has " + std::to_string(vg.size() * vd.size()) +
                     " biases, more than " + std::to_string(bench::kDefaultMostFrequencies));
        return kExitBadArguments;
    }
    const std::filesystem::path manifest(request.manifest);
    const std::string stem = manifest.stem().string();
    // Every path that may be written is listed for open_session. The per-bias files are filed
    // under the --manifest option name, and --iv is listed even when it is empty.
    std::vector<bench::NamedPath> outputs{{"--manifest", request.manifest}, {"--iv", request.iv}};
    for (const double g : vg)
        for (const double d : vd)
            outputs.push_back({"--manifest", (manifest.parent_path() / bias_file_name(stem, g, d)).string()});
    // The session fixture starts at the first Vg and first Vd; run_sp_bias_grid then steps through
    // the whole grid.
    bench::Fixture fixture{vg.front(), vd.front(), request.device.temp_c, request.device.isothermal};
    BenchSession session;
    std::string error;
    if (const int status = open_session(request.device, fixture, session, error, RunFiles{outputs, ""});
        status != 0) {
        report_error(error);
        return status;
    }
    std::vector<bench::SpBiasPoint> grid;
    // The whole grid is solved into memory first, so a failure at any bias returns before
    // write_sp_grid_files runs.
    if (!bench::run_sp_bias_grid(session.circuit, vg, vd, request.freq_hz, request.z0,
                                 request.with_noise, grid, error)) {
        report_error(error);
        return kExitFailed;
    }
    if (!write_sp_grid_files(grid, provenance_lines(session, request.device), request.manifest,
                             request.iv, request.format, request.z0, error)) {
        report_error(error);
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace sim::tool
