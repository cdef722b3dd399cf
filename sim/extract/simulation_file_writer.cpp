/*
 * Renders an ExtractionResult as text. extraction_summary builds the human-readable lines on
 * method, residuals and spreads, and format_simulation_file wraps them, with the provenance and a
 * method note, in '!' comment lines before the FILEFORMAT1.2 sections EXTRINSIC, STRUCTURE, DELAY
 * and INTRINSIC. Numbers pass through snprintf into fixed buffers, so an overlong line is cut
 * short rather than overrun. Extrinsic values are scaled by each name's per_si into the file's
 * units, and Cdis comes from file_cdis.
 */
#include "extract/simulation_file_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace sim::extract {

namespace {

// Always hands all four doubles to snprintf. printf ignores surplus arguments, so a format with
// fewer conversions leaves the unused ones at zero. Text past 255 characters is truncated.
std::string format(const char* fmt, double a, double b = 0.0, double c = 0.0, double d = 0.0) {
    char text[256];
    std::snprintf(text, sizeof text, fmt, a, b, c, d);
    return text;
}

// Both the value and the fit residual are scaled by per_si, so they read in the element's unit;
// the fit's band text follows them.
std::string extrinsic_line(const ExtrinsicResult& r, int i) {
    const ExtrinsicName& n = kExtrinsicNames[static_cast<std::size_t>(i)];
    const ElementFit& f = r.fits[static_cast<std::size_t>(i)];
    char text[256];
    std::snprintf(text, sizeof text, "%s = %.7g %s; fit residual %.3g %s; %s", n.name,
                  f.value * n.per_si, n.unit, f.residual * n.per_si, n.unit, f.band.c_str());
    return text;
}

// Largest and median of a per-bias quantity.
std::pair<double, double> largest_and_median(std::vector<double> v) {
    // No biases gives zeros, so the summary still prints a number.
    if (v.empty()) return {0.0, 0.0};
    std::sort(v.begin(), v.end());
    // v is a sorted copy. For an even count this is the upper middle: {1, 2, 3, 4} gives 3.
    return {v.back(), v[v.size() / 2]};
}

}  // namespace

std::vector<std::string> extraction_summary(const ExtractionResult& r) {
    std::vector<std::string> lines;
    lines.push_back("extrinsic elements (direct cold-FET method, " +
                    std::to_string(r.extrinsic.iterations) + " alternations):");
    for (int i = 0; i < kExtrinsicCount; ++i) lines.push_back("  " + extrinsic_line(r.extrinsic, i));
    // A Cdis that is zero or negative means no rise was found. A positive one is printed in fF.
    lines.push_back(r.cdis > 0.0
                        ? format("Cdis = %.5g fF from the rise of the output conductance over the band",
                                 r.cdis * 1e15)
                        : std::string("Cdis: the output conductance does not rise over the band "
                                      "(the dispersion corner lies below it)"));
    lines.push_back(format("delay tau = %.5g ps +- %.2g ps (gm^2-weighted over the biases)",
                           r.tau * 1e12, r.tau_spread * 1e12));
    std::vector<double> db, deg;
    for (const BiasResult& b : r.biases) {
        db.push_back(b.fit.worst_db);
        deg.push_back(b.fit.worst_deg);
    }
    const auto [db_max, db_median] = largest_and_median(db);
    const auto [deg_max, deg_median] = largest_and_median(deg);
    lines.push_back(format("S residual of the fitted elements per bias: largest %.3g dB, %.3g deg; "
                           "median %.3g dB, %.3g deg",
                           db_max, deg_max, db_median, deg_median));
    std::string spread = "relative spread over the band (median over the biases):";
    // For each intrinsic quantity, spread/|value| is taken per bias and the median is printed as a
    // percent. Biases with a zero value are skipped to avoid dividing by zero. With none left, 0%
    // is printed.
    for (int q = 0; q < kIntrinsicCount; ++q) {
        std::vector<double> rel;
        for (const BiasResult& b : r.biases) {
            const double v = std::fabs(b.fit.value[static_cast<std::size_t>(q)]);
            if (v > 0.0) rel.push_back(b.fit.spread[static_cast<std::size_t>(q)] / v);
        }
        spread += std::string(" ") + kIntrinsicNames[static_cast<std::size_t>(q)].name +
                  format(" %.2g%%", 100.0 * largest_and_median(rel).second);
    }
    lines.push_back(spread);
    char text[200];
    std::snprintf(text, sizeof text,
                  "table: %zu x %zu intrinsic biases, %d outside the measured hull (extrapolated)",
                  r.grid_vgs.size(), r.grid_vds.size(), r.outside_count);
    lines.push_back(text);
    return lines;
}

double file_cdis(const ExtractionResult& result, const WriterInputs& inputs) {
    if (inputs.cdis) return *inputs.cdis;
    // The caller's value is already in file units. The extracted one is in farads and is scaled by
    // kCdisPerFarad, so 2e-12 F is written as 2e-9.
    return result.cdis > 0.0 ? result.cdis * kCdisPerFarad : kDefaultCdis;
}

std::string format_simulation_file(const ExtractionResult& r, const WriterInputs& inputs) {
    std::string out;
    out += "! Extracted by velka-sim extract from measured S-parameters and DC I-V.\n";
    for (const std::string& line : inputs.provenance) out += "! " + line + "\n";
    out += "! Method: extrinsic shell from cold sets (pads from the pinched-off set, taken as\n"
           "! laterally symmetric; access resistances extrapolated to 1/Ig = 0 and inductances\n"
           "! from w*Im(Z) over w^2 in the forward-gate sets); per hot bias the shell taken off\n"
           "! and Cgs, Ri, Cgd, Rgd, Cds, gm, gds, tau in closed form at every frequency,\n"
           "! averaged over the band with w^2 weights; intrinsic bias = terminal bias less\n"
           "! the DC drops across Rg, Rd, Rs; resampled onto this grid by inverting the bias\n"
           "! map and piecewise-cubic Hermite interpolation (no smoothing); Ids from the DC\n"
           "! table; G = RF output conductance - dIds/dVds.\n";
    char band[160];
    std::snprintf(band, sizeof band, "! Band: %zu frequencies, %.4g-%.4g GHz.\n", r.frequencies,
                  r.f_low * 1e-9, r.f_high * 1e-9);
    out += band;
    for (const std::string& line : extraction_summary(r)) out += "! " + line + "\n";
    out += "FILEFORMAT1.2\n\nEXTRINSIC\n";
    for (int i = 0; i < kExtrinsicCount; ++i) {
        const ExtrinsicName& n = kExtrinsicNames[static_cast<std::size_t>(i)];
        char text[120];
        std::snprintf(text, sizeof text, "%s = %.9g ! %s\n", n.name,
                      r.extrinsic.fits[static_cast<std::size_t>(i)].value * n.per_si, n.unit);
        out += text;
    }
    // Written after the extrinsic elements and before Cif, so every section shares the same Cdis
    // choice as file_cdis.
    out += format("Cdis = %.9g\n", file_cdis(r, inputs));
    // The delay branch's time constant is Tauif; Cif only sets its
    // resistance (Tauif / Cif), kept large so the branch hardly loads the gate.
    if (r.with_delay_branch) out += format("Cif = %.9g\n", kDelayBranchCif);
    out += "\nSTRUCTURE\ndevice = fet\n\nDELAY\n";
    out += format("tau = %.9g ! ps\n\nINTRINSIC\n", r.tau * 1e12);
    // Without the delay branch, Tauif and every column after it are left out. The same count
    // drives both header lines and each row, so the columns stay aligned.
    const int columns = r.with_delay_branch ? kTableColumns : kColTauif;
    out += "! Vgs Vds";
    for (int c = 0; c < columns; ++c) out += std::string(" ") + kTableColumnNames[static_cast<std::size_t>(c)].name;
    out += "\n! V V";
    for (int c = 0; c < columns; ++c) out += std::string(" ") + kTableColumnNames[static_cast<std::size_t>(c)].unit;
    out += "\n";
    for (const TableRow& row : r.table) {
        // A comment line rather than a flag in the row, so the row itself keeps the plain numeric
        // layout.
        if (row.outside) out += "! next row: outside the measured hull, extrapolated\n";
        char text[64];
        std::snprintf(text, sizeof text, "%.9g %.9g", row.vgs, row.vds);
        out += text;
        for (int c = 0; c < columns; ++c) {
            std::snprintf(text, sizeof text, " %.9g", row.values[static_cast<std::size_t>(c)]);
            out += text;
        }
        out += "\n";
    }
    return out;
}

}  // namespace sim::extract
