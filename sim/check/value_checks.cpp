// Values that load but are probably not what the modeller meant: suspicious
// signs and sizes, temperature coefficients the device kind ignores, a
// temperature table that overrides Simtype for the drain current, and gds
// ringing in the drain-current table.
#include <cmath>
#include <sstream>

#include "check/check_internal.h"
#include "datafile/data_lines.h"
#include "datafile/model_set_defaults.h"
#include "datafile/table_units.h"
#include "spline/spline2d.h"

using namespace velka;

namespace sim::check {
namespace {

// Magnitudes beyond any transistor a table model describes: a drain current
// of 100 A, an output conductance of 1 kS, a dispersion conductance of 1 kS.
constexpr double kLargestPlausibleIdsMilliamps = 1e5;
// The limits compare against table values in their own units: Ids in mA, the slope dIds/dVds after
// conversion to siemens, and G in mS. So 1e6 mS and 1e3 S are both 1 kS.
constexpr double kLargestPlausibleGdsSiemens = 1e3;
constexpr double kLargestPlausibleGMillisiemens = 1e6;
// At most this many places are listed in one warning.
constexpr size_t kListedPlaces = 3;

constexpr const char* kExtrinsic = "EXTRINSIC";
constexpr const char* kTemperature = "TEMPERATURE";

std::string number_text(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

std::string point_text(const Spline2D& s, int i, int j) {
    return "Vgs = " + number_text(s.x(i)) + " V, Vds = " + number_text(s.y(j)) + " V";
}

// Extrinsic values that the reader replaces or that have the wrong sign.
void check_extrinsic(const FilePositions& where, Findings& findings) {
    struct Rule {
        const char* key;
        const char* unit;
        bool zero_replaced;      // 0 is replaced as well as a negative value
        const char* replacement;  // what the model uses instead, empty: used as written
    };
    const Rule rules[] = {
        {"Rg", "ohm", true, "0.1 ohm"},  {"Rd", "ohm", true, "0.1 ohm"},
        {"Rs", "ohm", true, "0.1 ohm"},  {"Lg", "pH", false, "1e-20 H"},
        {"Ld", "pH", false, "1e-20 H"},  {"Ls", "pH", false, "1e-20 H"},
        {"Cpg", "fF", false, ""},        {"Cpd", "fF", false, ""},
        {"Cif", "F", false, ""},
    };
    for (const Rule& r : rules) {
        const KeyPlace* k = where.key(kExtrinsic, r.key);
        if (!k) continue;
        const double v = text_to_double(k->value.c_str());
        // Positive values pass. Zero passes only for keys whose zero is not replaced: Lg = 0 is
        // silent, while Rg = 0 is reported as "not positive".
        if (v > 0.0 || (v == 0.0 && !r.zero_replaced)) continue;
        std::string msg = std::string(r.key) + " = " + k->value + " " + r.unit + " is " +
                          (v < 0.0 ? "negative" : "not positive");
        // A rule whose replacement has no text reports the value as used as written.
        msg += *r.replacement ? std::string("; the model uses ") + r.replacement + " instead."
                              : "; it is used as written.";
        findings.add(Severity::kWarning, k->line, kExtrinsic, msg);
    }
}

void check_thermal(const FilePositions& where, Findings& findings) {
    for (const char* key : {"Rth", "Cth"}) {
        const KeyPlace* k = where.key(kTemperature, key);
        // A missing key, or a value of zero or more, is skipped, so only a strictly negative Rth
        // or Cth is reported.
        if (!k || text_to_double(k->value.c_str()) >= 0.0) continue;
        findings.add(Severity::kWarning, k->line, kTemperature,
                     std::string(key) + " = " + k->value + " is negative.");
    }
}

// Table quantities that must not be negative.
bool must_not_be_negative(int q, const DeviceConfig& c) {
    // Rgd and Rd are checked only when the configuration says their columns are present.
    switch (q) {
        case kCgs: case kCgd: case kCds: case kRi: case kG: case kTauif: return true;
        case kRgd: return c.has_rgd_column;
        case kRd: return c.has_rd_column;
        default: return false;
    }
}

void check_negative_table_values(const ModelSet& set, const FilePositions& where,
                                 Findings& findings) {
    for (int q = 0; q < kNumTableQuantities; ++q) {
        const Spline2D& s = set.spline[q];
        if (spline2d_empty(s) || !must_not_be_negative(q, set.config)) continue;
        int count = 0, worst_i = 0, worst_j = 0;
        double worst = 0.0;
        // The bounds are inclusive, so the table has (nx + 1) × (ny + 1) knots, which is the total
        // the message reports.
        for (int i = 0; i <= s.nx; ++i) {
            for (int j = 0; j <= s.ny; ++j) {
                const double v = table_value(s, i, j);
                if (v >= 0.0) continue;
                ++count;
                // `worst` starts at 0, so the first negative value always replaces it. The warning
                // points at the most negative knot.
                if (v < worst) worst = v, worst_i = i, worst_j = j;
            }
        }
        if (count == 0) continue;
        // The warning is placed at the file row of the most negative knot, with ny + 1 values per
        // Vgs row.
        findings.add(Severity::kWarning, where.table_row(worst_i, worst_j, s.ny + 1), "INTRINSIC",
                     std::string(quantity_name(q)) + " is negative at " + std::to_string(count) +
                         " of " + std::to_string((s.nx + 1) * (s.ny + 1)) +
                         " points (smallest " + number_text(worst) + " " + quantity_unit(q) +
                         " at " + point_text(s, worst_i, worst_j) + ").");
    }
}

// Columns that look as if written in SI units rather than the table's units:
// the plugin's own judgement of the loaded set, placed at the table's heading.
void check_table_units(const ModelSet& set, const FilePositions& where, Findings& findings) {
    // The callback is a capture-free lambda. The findings list and the heading line reach it only
    // through this struct, passed as the void* context.
    struct Place {
        Findings& findings;
        long line;
    } place{findings, where.heading("INTRINSIC")};
    table_unit_warnings(
        set,
        [](void* context, const char* text) {
            Place& p = *static_cast<Place*>(context);
            p.findings.add(Severity::kWarning, p.line, "INTRINSIC", text);
        },
        &place);
}

// Sizes and signs no transistor has: an all-zero drain-current table, a
// drain current or an output or dispersion conductance of absurd size, a
// drain current that is negative wherever Vds > 0, an output conductance
// that is negative everywhere.
void check_absurd_tables(const ModelSet& set, const FilePositions& where, Findings& findings) {
    // Every message here is placed at the INTRINSIC heading rather than at a row.
    const long line = where.heading("INTRINSIC");
    const Spline2D& ids = set.spline[kIds];
    if (!spline2d_empty(ids)) {
        const double largest = largest_table_magnitude(ids);
        if (largest == 0.0)
            findings.add(Severity::kWarning, line, "INTRINSIC",
                         "Ids is 0 at every point: the device conducts no drain current.");
        else if (largest > kLargestPlausibleIdsMilliamps)
            findings.add(Severity::kWarning, line, "INTRINSIC",
                         "the largest |Ids| is " + number_text(largest) + " mA, beyond " +
                             number_text(kLargestPlausibleIdsMilliamps) + " mA of any transistor.");
        // positive_vds and negative_there count knots with Vds > 0. steps and falling count Vds
        // steps that start at Vds ≥ 0.
        int positive_vds = 0, negative_there = 0, steps = 0, falling = 0;
        double gds_max = 0.0;
        for (int i = 0; i <= ids.nx; ++i) {
            for (int j = 0; j <= ids.ny; ++j) {
                const double v = table_value(ids, i, j);
                if (ids.y(j) > 0.0) {
                    ++positive_vds;
                    negative_there += v < 0.0;
                }
                // The last Vds knot has no next knot, so no slope is taken there.
                if (j == ids.ny) continue;
                // Ids is in mA, so the 1e-3 gives siemens. For example, a rise from 10 mA to 12 mA
                // over 0.5 V gives 0.004 S.
                const double gds = (table_value(ids, i, j + 1) - v) * 1e-3 / (ids.y(j + 1) - ids.y(j));
                gds_max = std::fmax(gds_max, std::fabs(gds));
                // Steps starting below Vds = 0 are left out of the sign test, so a reverse region
                // does not hide an all-negative forward slope.
                if (ids.y(j) >= 0.0) {
                    ++steps;
                    falling += gds < 0.0;
                }
            }
        }
        // Without this guard, a table with no Vds > 0 column would have 0 == 0 and warn.
        if (positive_vds > 0 && negative_there == positive_vds)
            findings.add(Severity::kWarning, line, "INTRINSIC",
                         "Ids is negative at every point with Vds > 0: the drain current "
                         "flows into the drain terminal for positive Vds; check its sign.");
        // Again the count must be non-zero, so a table with no Vds ≥ 0 step raises no warning.
        if (steps > 0 && falling == steps)
            findings.add(Severity::kWarning, line, "INTRINSIC",
                         "dIds/dVds is negative everywhere: the output conductance of a "
                         "transistor is positive over most of its range; check the sign of Ids "
                         "or the order of the Vds column.");
        if (gds_max > kLargestPlausibleGdsSiemens)
            findings.add(Severity::kWarning, line, "INTRINSIC",
                         "the largest |dIds/dVds| is " + number_text(gds_max) + " S, beyond " +
                             number_text(kLargestPlausibleGdsSiemens) + " S.");
    }
    const Spline2D& g = set.spline[kG];
    if (!spline2d_empty(g)) {
        const double largest = largest_table_magnitude(g);
        if (largest > kLargestPlausibleGMillisiemens)
            findings.add(Severity::kWarning, line, "INTRINSIC",
                         "the largest |G| is " + number_text(largest) + " mS, beyond " +
                             number_text(kLargestPlausibleGMillisiemens) + " mS.");
    }
}

// Temperature coefficients that the device kind leaves without effect: with
// gate diodes (any device but "mos") the temperature terms come from the
// built-in temperature fit and only Rth and Cth of the section are used; with
// an IDS_TEMP table the drain current takes its temperature from the table.
void check_inert_temperature_keys(const ModelSet& set, const FilePositions& where,
                                  Findings& findings) {
    const ModelParams& p = set.params;
    struct Coefficient {
        const char* key;
        double value;
    };
    const Coefficient coefficients[] = {
        {"IdsT", p.IdsT}, {"RgT", p.RgT},   {"RdT", p.RdT},   {"RsT", p.RsT},
        {"CgsT", p.CgsT}, {"CgdT", p.CgdT}, {"CdsT", p.CdsT}, {"GT", p.GT},
        {"RiT", p.RiT},   {"RgdT", p.RgdT},
    };
    // With gate diodes, every non-zero coefficient in the list is inert. Without them, only IdsT
    // is inert, and only when an IDS_TEMP table is loaded.
    const bool diodes = set.config.gate_diodes;
    std::string names;
    long line = 0;
    for (const Coefficient& c : coefficients) {
        // A zero coefficient is never listed, whatever the device kind.
        if (c.value == 0.0) continue;
        const bool inert = diodes || (set.config.has_idsT && std::string(c.key) == "IdsT");
        if (!inert) continue;
        // The names build up as "IdsT, RgT, ...". The first name gets no leading separator.
        names += names.empty() ? c.key : std::string(", ") + c.key;
        // The warning goes to the line of the first listed key found in the file. If none is
        // found, line stays 0 and the section heading is used below.
        if (const KeyPlace* k = where.key(kTemperature, c.key); k && line == 0) line = k->line;
    }
    if (names.empty()) return;
    // A comma means more than one name, which chooses "have" over "has" in the gate-diode text.
    // Without diodes, only IdsT can be listed.
    const bool several = names.find(',') != std::string::npos;
    const std::string why =
        diodes ? std::string(several ? " have" : " has") + " no effect: for a device with gate diodes (STRUCTURE device other than "
                 "\"mos\") the temperature dependence comes from the built-in temperature fit, "
                 "and only Rth and Cth of this section are used."
               : " has no effect: with an IDS_TEMP table the drain current takes its temperature "
                 "dependence from that table.";
    findings.add(Severity::kWarning, line ? line : where.heading(kTemperature), kTemperature,
                 names + why);
}

void check_temperature_table(const ModelSet& set, const FilePositions& where,
                             Findings& findings) {
    // Only a loaded IDS_TEMP table gives this warning. Its text depends on whether the smoothed
    // 3-D table was loaded.
    if (!set.config.has_idsT) return;
    std::string msg =
        "the drain current comes from this table's 3-D spline for every Simtype: Simtype 2 and "
        "4 (Fourier) change every quantity but Ids";
    msg += set.config.smooth3d_loaded
               ? ", and Simtype 3 takes Ids from the smoothed 3-D table."
               : ", and so does Simtype 3.";
    findings.add(Severity::kWarning, where.heading("IDS_TEMP"), "IDS_TEMP", msg);
}

void check_gds_ringing(const ModelSet& set, const FilePositions& where, Findings& findings) {
    const Spline2D& s = set.spline[kIds];
    if (spline2d_empty(s)) return;
    // Rows run over Vgs knots and columns over Vds knots. z is row-major, which is the layout
    // gds_sign_flips expects.
    const int rows = s.nx + 1, columns = s.ny + 1;
    std::vector<double> z(static_cast<size_t>(rows) * columns);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j) z[static_cast<size_t>(i) * columns + j] = table_value(s, i, j);
    const std::vector<TablePoint> flips = gds_sign_flips(z, rows, columns);
    if (flips.empty()) return;
    std::string places;
    // At most kListedPlaces flips are spelled out, each as a Vds interval at its Vgs. "; ..."
    // marks the rest, while the count still covers every flip.
    for (size_t k = 0; k < flips.size() && k < kListedPlaces; ++k)
        places += (k ? "; " : "") + point_text(s, flips[k].i, flips[k].j) + " to " +
                  number_text(s.y(flips[k].j + 1)) + " V";
    if (flips.size() > kListedPlaces) places += "; ...";
    // The warning sits at the file row of the first flip found, scanning row by row.
    findings.add(Severity::kWarning, where.table_row(flips[0].i, flips[0].j, columns), "INTRINSIC",
                 "dIds/dVds changes sign at " + std::to_string(flips.size()) +
                     " place(s) where the neighbouring Vgs rows do not (ringing in gds): " +
                     places + ".");
}

int sign_of(double step, double flat) {
    // Steps no larger than `flat` in size count as sign 0. They can neither make a flip nor keep a
    // neighbour row steady.
    if (std::fabs(step) <= flat) return 0;
    return step > 0.0 ? 1 : -1;
}

}  // namespace

// The function scans each row of z (row-major, rows × columns) for a Vds step whose sign differs
// from both the step before and the step after. It reports such a step only when the rows above
// and below keep one sign over the same three steps.
std::vector<TablePoint> gds_sign_flips(std::span<const double> z, int rows, int columns) {
    std::vector<TablePoint> flips;
    // Three consecutive steps need four columns. Too short a z, or no rows, gives no flips.
    if (rows < 1 || columns < 4 || z.size() < static_cast<size_t>(rows) * columns) return flips;
    double largest = 0.0;
    for (double v : z) largest = std::fmax(largest, std::fabs(v));
    // The flat threshold is relative to the largest value. If the largest |Ids| is 100 mA, steps
    // of 1e-4 mA or less have no sign.
    const double flat = 1e-6 * largest;
    auto step_sign = [&](int i, int j) {
        const size_t at = static_cast<size_t>(i) * columns + j;
        return sign_of(z[at + 1] - z[at], flat);
    };
    // The three segments j-1, j, j+1 of row i keep one (non-zero) sign.
    auto steady = [&](int i, int j) {
        const int a = step_sign(i, j - 1);
        return a != 0 && a == step_sign(i, j) && a == step_sign(i, j + 1);
    };
    for (int i = 0; i < rows; ++i) {
        // j stops at columns − 3, because the step after j reads z at j + 2.
        for (int j = 1; j + 2 < columns; ++j) {
            const int before = step_sign(i, j - 1), here = step_sign(i, j),
                      after = step_sign(i, j + 1);
            // Only the patterns +,−,+ and −,+,− with all three signs non-zero count as a flip. For
            // example, step signs 1, −1, 1 at j − 1, j, j + 1 qualify.
            if (here == 0 || before == 0 || after == 0 || here == before || here == after)
                continue;
            // A single-row table has no neighbours to compare against, so it never reports a flip.
            bool neighbours_steady = rows > 1;
            // A missing neighbour (the first or last row) is not required, but every neighbour
            // that exists must be steady.
            if (i > 0) neighbours_steady = neighbours_steady && steady(i - 1, j);
            if (i + 1 < rows) neighbours_steady = neighbours_steady && steady(i + 1, j);
            if (neighbours_steady) flips.push_back({i, j});
        }
    }
    return flips;
}

void check_values(const ModelSet& set, const FilePositions& where, Findings& findings) {
    // Extrinsic, thermal and temperature-key checks read key positions only for a simulation file.
    // Other sources get only the pad-capacitance sign test from the loaded configuration.
    if (set.config.source_kind == kSourceSimulationFile) {
        check_extrinsic(where, findings);
        check_thermal(where, findings);
    } else {
        // The function-coefficient file gives the pad capacitances in farads.
        if (set.config.Cpg < 0.0 || set.config.Cpd < 0.0)
            findings.add(Severity::kWarning, 0, kExtrinsic,
                         "a pad capacitance is negative (Cpg = " + number_text(set.config.Cpg) +
                             " F, Cpd = " + number_text(set.config.Cpd) + " F).");
    }
    check_negative_table_values(set, where, findings);
    check_table_units(set, where, findings);
    check_absurd_tables(set, where, findings);
    if (set.config.source_kind == kSourceSimulationFile) {
        check_inert_temperature_keys(set, where, findings);
        check_temperature_table(set, where, findings);
    }
    // Ringing is checked for every source kind, after all other checks, so its warning comes last.
    check_gds_ringing(set, where, findings);
}

}  // namespace sim::check
