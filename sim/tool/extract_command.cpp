// velka-sim extract: from measured multi-bias S-parameters, cold-FET sets and
// DC I-V to a simulation file. Reads and checks every input first; bad input
// is refused with exit status 2 and nothing is written.
#include <cstdio>
#include <iostream>
#include <memory>

#include "bench/output_files.h"
#include "bench/sweep_range.h"
#include "extract/extraction.h"
#include "extract/simulation_file_writer.h"
#include "tool/commands.h"
#include "tool/extract_plots.h"
#include "tool/session.h"

namespace sim::tool {

namespace {

// Paths and option text as typed. The overrides hold one text per extrinsic element, in
// kExtrinsicNames order, and a text stays empty when its option is not given.
struct ExtractOptions {
    std::string hot;
    std::string cold_pinched;
    std::string cold_forward;
    std::string iv;
    std::string cold_iv;
    std::string output;
    std::string grid_vgs;
    std::string grid_vds;
    std::string plot_dir;
    bool with_delay_branch = false;
    // run_extract copies cdis into the writer only when cdis_given is set, so an explicit 0
    // differs from no --cdis.
    double cdis = 0.0;
    bool cdis_given = false;
    std::array<std::string, extract::kExtrinsicCount> overrides;  // file units
};

bool read_optional_manifest(const std::string& path, std::vector<extract::BiasSet>& out,
                            std::string& error) {
    // An empty path means no manifest: out is left empty and the call succeeds.
    out.clear();
    return path.empty() || extract::read_manifest(path, out, error);
}

bool parse_grid_axis(const std::string& option, const std::string& text, std::vector<double>& out,
                     std::string& error) {
    out.clear();
    // Empty text leaves the axis empty, so the extraction falls back to the I-V table's own axis,
    // as the option's help says.
    if (text.empty()) return true;
    const bench::SweepParse sweep = bench::parse_sweep(text);
    if (!sweep.error.empty()) {
        error = option + " " + sweep.error;
        return false;
    }
    // A single value, such as "0.5" or "1:1:1", cannot span a table axis and is refused.
    if (sweep.values.size() < 2) {
        error = option + " '" + text + "': the table axis needs at least two values";
        return false;
    }
    out = sweep.values;
    return true;
}

bool parse_overrides(const ExtractOptions& opt, extract::ExtrinsicOverrides& out,
                     std::string& error) {
    for (int i = 0; i < extract::kExtrinsicCount; ++i) {
        const std::string& text = opt.overrides[static_cast<std::size_t>(i)];
        if (text.empty()) continue;
        const extract::ExtrinsicName& n = extract::kExtrinsicNames[static_cast<std::size_t>(i)];
        // Each given text must parse as a decimal of at least 0. Zero is accepted. Negative or
        // unparsable text stops the loop at the first bad element.
        const auto v = bench::parse_decimal(text);
        if (!v || *v < 0.0) {
            error = std::string("--") + n.name + " '" + text + "': a number >= 0 in " + n.unit;
            return false;
        }
        // The override is stored in SI. The text is in the file unit, which is per_si times the SI
        // value, so with a per_si of 1000 a text of 2 becomes 0.002.
        out[static_cast<std::size_t>(i)] = *v / n.per_si;
    }
    return true;
}

// Inputs with their SHA-256, for the file's provenance.
bool provenance(const ExtractOptions& opt, const extract::ExtractionInputs& in,
                std::vector<std::string>& lines, std::string& error) {
    // Adds one line for a given path, and an empty path adds nothing. A hash failure leaves
    // file_sha256's message in error and returns false.
    const auto add = [&](const std::string& role, const std::string& path) {
        if (path.empty()) return true;
        const std::string sha = bench::file_sha256(path, error);
        if (sha.empty()) return false;
        lines.push_back(role + ": " + path + " (SHA-256 " + sha + ")");
        return true;
    };
    if (!add("hot manifest", opt.hot) || !add("pinched-off manifest", opt.cold_pinched) ||
        !add("forward-gate manifest", opt.cold_forward) || !add("I-V table", opt.iv) ||
        !add("forward-gate I-V table", opt.cold_iv))
        return false;
    // After the manifests and tables, every Touchstone file they name is hashed and listed,
    // indented: hot sets first, then pinched-off, then forward-gate.
    for (const auto* sets : {&in.hot, &in.cold.pinched, &in.cold.forward})
        for (const extract::BiasSet& s : *sets)
            if (!add("  Touchstone", s.path)) return false;
    return true;
}

int run_extract(const ExtractOptions& opt) {
    std::string error;
    extract::ExtractionInputs in;
    extract::ExtractionOptions options;
    // Every refusal below exits with status 2 before the output is written. Only a failed write of
    // the output gives status 1.
    const auto refuse = [&](const std::string& why) {
        report_error(why);
        return kExitBadArguments;
    };
    // The plot folder is prepared first, so an unusable folder refuses the run before any input is
    // read.
    if (!opt.plot_dir.empty() && !bench::prepare_plot_folder(opt.plot_dir, error))
        return refuse(error);
    // The -o path is checked alongside the five input paths, and any complaint refuses the run.
    if (!bench::check_output_names({{"-o", opt.output}},
                                   {{"--hot", opt.hot},
                                    {"--cold-pinched", opt.cold_pinched},
                                    {"--cold-forward", opt.cold_forward},
                                    {"--iv", opt.iv},
                                    {"--cold-iv", opt.cold_iv}},
                                   error))
        return refuse(error);
    // Option text is checked before any file is read. Because || evaluates left to right, the
    // first error stops the chain and stays in error.
    if (!parse_overrides(opt, options.overrides, error) ||
        !parse_grid_axis("--grid-vgs", opt.grid_vgs, options.grid_vgs, error) ||
        !parse_grid_axis("--grid-vds", opt.grid_vds, options.grid_vds, error))
        return refuse(error);
    // --hot and --iv are always read. The cold manifests and --cold-iv are read only when given.
    if (!extract::read_manifest(opt.hot, in.hot, error) ||
        !read_optional_manifest(opt.cold_pinched, in.cold.pinched, error) ||
        !read_optional_manifest(opt.cold_forward, in.cold.forward, error) ||
        !extract::read_iv_csv(opt.iv, in.iv, error) ||
        (!opt.cold_iv.empty() && !extract::read_iv_csv(opt.cold_iv, in.cold_iv, error)))
        return refuse(error);
    options.with_delay_branch = opt.with_delay_branch;
    in.iv_file = opt.iv;
    in.cold_iv_file = opt.cold_iv;
    extract::ExtractionResult result;
    // The extraction runs only on fully read inputs, and its failure is also a refusal with status
    // 2.
    if (!extract::run_extraction(in, options, result, error)) return refuse(error);
    extract::WriterInputs writer;
    if (opt.cdis_given) writer.cdis = opt.cdis;
    // Hashing comes after the extraction and before writing, so an input that cannot be hashed
    // still leaves the output unwritten.
    if (!provenance(opt, in, writer.provenance, error)) return refuse(error);
    if (!bench::write_output(opt.output, extract::format_simulation_file(result, writer), error)) {
        report_error(error);
        return kExitFailed;
    }
    // The summary goes to standard error, and it and the plots come only after a successful write.
    for (const std::string& line : extract::extraction_summary(result)) std::cerr << line << "\n";
    if (!opt.plot_dir.empty()) plot_extraction(opt.plot_dir, in, result);
    return kExitOk;
}

}  // namespace

Command add_extract_command(CLI::App& app) {
    // The options are shared with the run closure, so they outlive this function and hold the
    // parsed values when run is called.
    auto opt = std::make_shared<ExtractOptions>();
    CLI::App* cmd = app.add_subcommand(
        "extract", "A simulation file from measured S-parameters, cold-FET sets and DC I-V");
    cmd->add_option("--hot", opt->hot, "Manifest of the hot biases (CSV: Vg, Vd, path)")->required();
    cmd->add_option("--cold-pinched", opt->cold_pinched,
                    "Manifest of the pinched-off cold sets (Vd = 0)");
    cmd->add_option("--cold-forward", opt->cold_forward,
                    "Manifest of the forward-gate cold sets (Vd = 0, several gate currents)");
    cmd->add_option("--iv", opt->iv, "DC I-V table of the hot grid (CSV: Vg, Vd, Id, Ig)")
        ->required();
    cmd->add_option("--cold-iv", opt->cold_iv,
                    "DC I-V table with the gate currents of the forward-gate sets");
    cmd->add_option("-o,--output", opt->output, "Simulation file to write")->required();
    cmd->add_option("--grid-vgs", opt->grid_vgs,
                    "Intrinsic Vgs of the table, start:stop:step (default: the I-V table's Vg)");
    cmd->add_option("--grid-vds", opt->grid_vds,
                    "Intrinsic Vds of the table, start:stop:step (default: the I-V table's Vd)");
    cmd->add_option("--plot", opt->plot_dir,
                    "Folder for plots: elements against bias, residual maps, measured and\n"
                    "modelled S");
    cmd->add_flag("--tauif", opt->with_delay_branch,
                  "Extract Tauif, the delay branch's time constant (for Use_tauif=1), as a table\n"
                  "column, besides the delay tau");
    cmd->add_option("--cdis", opt->cdis,
                    "Cdis written to the file (mF); default: from the rise of the output\n"
                    "conductance over the band, or 2 where the band does not show it")
        ->each([opt](const std::string&) { opt->cdis_given = true; });
    // One override option per extrinsic element, named and given a unit in its help from
    // kExtrinsicNames. Its text is checked later by parse_overrides.
    for (int i = 0; i < extract::kExtrinsicCount; ++i) {
        const extract::ExtrinsicName& n = extract::kExtrinsicNames[static_cast<std::size_t>(i)];
        cmd->add_option(std::string("--") + n.name, opt->overrides[static_cast<std::size_t>(i)],
                        std::string("Use this ") + n.name + " (" + n.unit + ") instead of extracting it");
    }
    return {cmd, [opt] { return run_extract(*opt); }};
}

}  // namespace sim::tool
