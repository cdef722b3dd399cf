// Second pass over a simulation file: the keyword sections, the INTRINSIC
// and IDS_TEMP tables into the working tables, the scaling rows, and the
// optional ready-made Fourier and smoothed sections.
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>

#include "datafile/model_set_defaults.h"
#include "datafile/simulation_reader_internal.h"
#include "spline/spline1d.h"
#include "support/diagnostics.h"

namespace velka {
namespace {

// tau is written in picoseconds: "tau 5" stores 5e-12.
constexpr double kPicoSecond = 1e-12;
// GT is stored as a thousandth of its written value.
constexpr double kGTUnit = 0.001;

// The first token of a line (delimiters blank, tab, newline, '#').
std::array<char, kLineBufferSize> first_token(const char* line) {
    // Zero-filled so the result is always terminated. The `n + 1 < size` test keeps the last slot
    // free, and a longer token is cut.
    std::array<char, kLineBufferSize> token{};
    std::size_t n = 0;
    while (line[n] && !std::strchr(" \t\n#", line[n]) && n + 1 < token.size()) {
        token[n] = line[n];
        ++n;
    }
    return token;
}

bool key_is(const KeyLine& k, const char* name) { return std::strcmp(k.key, name) == 0; }

// EXTRINSIC was applied by the first pass; here its unknown keys are reported.
void read_extrinsic(DataFileLines& lines, SimulationLoad& load) {
    // These names must match the table in scan_extrinsic. A key applied there but missing here
    // would be applied and also reported as unknown.
    static const char* const kKeys[] = {"Rg", "Rd", "Rs", "Lg", "Ld",
                                        "Ls", "Cpg", "Cpd", "Cdis", "Cif"};
    // Values are not checked again here; the first pass already failed on any unusable one.
    read_key_section(lines, [&](const KeyLine& k) {
        for (const char* known : kKeys)
            if (key_is(k, known)) return;
        report_unknown_line(load, "EXTRINSIC", lines.line_number(), k.key);
    });
}

bool read_structure(DataFileLines& lines, SimulationLoad& load) {
    ModelSet& set = load.set;
    bool ok = true;
    read_key_section(lines, [&](const KeyLine& k) {
        const long line = lines.line_number();
        if (key_is(k, "device")) {
            // Any device value other than exactly "mos", including an empty one, turns gate diodes
            // on.
            set.config.gate_diodes = std::strcmp(k.value, "mos") != 0;
        } else if (key_is(k, "vbreak")) {
            const double v = text_to_double(k.value);
            // The check runs only while ok is still true, so at most one unusable vbreak is
            // reported. The section is still read to its end.
            if (ok) ok = key_value_usable(load, "STRUCTURE", line, k.key, v);
            set.params.vbreak = v;
        } else {
            report_unknown_line(load, "STRUCTURE", line, k.key);
        }
    });
    return ok;
}

bool read_delay(DataFileLines& lines, SimulationLoad& load) {
    const NumericKey keys[] = {{"tau", &load.set.config.tau, kPicoSecond}};
    bool ok = true;
    read_key_section(lines, [&](const KeyLine& k) {
        bool known = false;
        // Called for every line, even after a failure, so each unusable value gets its own
        // message. ok stays false once any value fails.
        const bool usable = apply_checked_key(load, "DELAY", lines.line_number(), k, keys, 1, &known);
        ok = ok && usable;
        if (!known) report_unknown_line(load, "DELAY", lines.line_number(), k.key);
    });
    return ok;
}

bool read_temperature(DataFileLines& lines, SimulationLoad& load) {
    ModelParams& p = load.set.params;
    const NumericKey keys[] = {
        {"Tnorm", &p.Tnorm, 1.0}, {"Rth", &p.Rth, 1.0},   {"Cth", &p.Cth, 1.0},
        {"IdsT", &p.IdsT, 1.0},   {"RgT", &p.RgT, 1.0},   {"RdT", &p.RdT, 1.0},
        {"RsT", &p.RsT, 1.0},     {"CgsT", &p.CgsT, 1.0}, {"CgdT", &p.CgdT, 1.0},
        {"CdsT", &p.CdsT, 1.0},   {"GT", &p.GT, kGTUnit}, {"RiT", &p.RiT, 1.0},
        {"RgdT", &p.RgdT, 1.0},
    };
    bool ok = true;
    read_key_section(lines, [&](const KeyLine& k) {
        bool known = false;
        const bool usable = apply_checked_key(load, "TEMPERATURE", lines.line_number(), k, keys,
                                              static_cast<int>(std::size(keys)), &known);
        ok = ok && usable;
        if (!known) report_unknown_line(load, "TEMPERATURE", lines.line_number(), k.key);
        // Runs after every key line of the section, so any Rth below kSmallestRth, including one
        // never written, is raised to it. A section with no key lines leaves Rth as it was.
        if (p.Rth < kSmallestRth) p.Rth = kSmallestRth;
    });
    return ok;
}

// ---------------------------------------------------------------------------
// Table rows
// ---------------------------------------------------------------------------

// Reads one line of a nine-quantity table (INTRINSIC, INTRINSIC_FFT_2D,
// INTRINSIC_SPLINE_2D_SMOOTH): 8 to 11 values, the same number on every line
// of the section. Missing optional columns read as 0.
bool next_quantity_row(DataFileLines& lines, SimulationLoad& load, const char* section,
                       std::int64_t index, std::int64_t expected, int& columns, DataRow& row) {
    // Splits up to kMaxTableColumns values. Non-numeric values and a section that ends early fail
    // inside next_table_row.
    if (!next_table_row(lines, load.place, section, index, expected, kMaxTableColumns, row))
        return false;
    // A line with more values than kMaxTableColumns counts as having exactly kMaxTableColumns.
    const int found = row.count < kMaxTableColumns ? row.count : kMaxTableColumns;
    if (found < kMinTableColumns) {
        report_bad_data(load.place, section, "line %ld has %d values; at least %d are needed.",
                        lines.line_number(), row.count, kMinTableColumns);
        return false;
    }
    // The caller's `columns` starts at 0, so the section's first line fixes the count that every
    // later line must match.
    if (columns == 0) columns = found;
    if (found != columns) {
        report_bad_data(load.place, section,
                        "line %ld has %d values where the section's first line has %d.",
                        lines.line_number(), found, columns);
        return false;
    }
    // Nine or more values mark the Rgd column and eleven or more the Rd column. Both flags are
    // only ever set, never cleared.
    if (found >= 9) load.set.config.has_rgd_column = true;
    if (found >= 11) load.set.config.has_rd_column = true;
    return true;
}

// The knots of a two-dimensional table row (i, j): the first block defines
// the Vds knots, the first line of each block its Vgs knot; every other line
// must repeat them.
bool place_grid_row(SimulationLoad& load, const char* section, long line, Grid2D& g, int i, int j,
                    const DataRow& row) {
    // The first line of each Vgs block (j == 0) defines Vgs knot i, and the first block (i == 0)
    // defines the Vds knots. For example, in a 2 x 3 grid, row (1, 2) must repeat x(1) and y(2).
    const double vgs = row.value[0], vds = row.value[1];
    const bool vgs_ok = j == 0 ? define_knot(load, section, "Vgs", line, g.x, i, vgs)
                               : repeats_knot(load, section, "Vgs", line, g.x, i, vgs);
    // When the Vgs knot fails, the Vds knot is not checked.
    if (!vgs_ok) return false;
    return i == 0 ? define_knot(load, section, "Vds", line, g.y, j, vds)
                  : repeats_knot(load, section, "Vds", line, g.y, j, vds);
}

bool read_intrinsic_table(DataFileLines& lines, SimulationLoad& load) {
    // The INTRINSIC heading is still the current line. reread_intrinsic_values uses its number to
    // find the table again.
    const long header_line = lines.line_number();
    SimulationWork& w = load.work;
    const int n_vgs = load.layout.n_vgs, n_vds = load.layout.n_vds;
    const std::int64_t expected = static_cast<std::int64_t>(n_vgs) * n_vds;
    DataRow row;
    for (int i = 0; i < n_vgs; ++i) {
        for (int j = 0; j < n_vds; ++j) {
            // i * n_vds + j is the number of rows already read, which the message for a short
            // section uses.
            if (!next_quantity_row(lines, load, "INTRINSIC", static_cast<std::int64_t>(i) * n_vds + j,
                                   expected, load.table_columns, row))
                return false;
            // The Cgs table holds the checked knots; the others copy them.
            if (!place_grid_row(load, "INTRINSIC", lines.line_number(), w.table[0], i, j, row))
                return false;
            // Every quantity's table gets the same float knots, and its twin gets the double
            // knots. The twin's values are filled only by reread_intrinsic_values.
            for (int q = 0; q < kNumTableQuantities; ++q) {
                if (j == 0) {
                    w.table[q].x(i) = static_cast<float>(row.value[0]);
                    w.twin[q].x.set_value(row.value[0], i);
                }
                if (i == 0) {
                    w.table[q].y(j) = static_cast<float>(row.value[1]);
                    w.twin[q].y.set_value(row.value[1], j);
                }
            }
            // Column kFirstQuantityColumn + c goes to table kColumnQuantity[c].
            for (int c = 0; c < kNumTableQuantities; ++c)
                w.table[kColumnQuantity[c]].z(i, j) =
                    static_cast<float>(row.value[kFirstQuantityColumn + c]);
        }
    }
    // Stops a second INTRINSIC heading from being read, and is checked at the end of
    // read_simulation_sections.
    load.table_read = true;
    load.table_header_line = header_line;
    return true;
}

// One row of the table read again: the values the second pass kept in single
// precision must be this row's.
bool row_unchanged(const SimulationWork& w, int i, int j, const DataRow& row) {
    // Compares in single precision, because the tables from the second pass store floats.
    if (static_cast<float>(row.value[0]) != w.table[0].x(i) ||
        static_cast<float>(row.value[1]) != w.table[0].y(j))
        return false;
    for (int c = 0; c < kNumTableQuantities; ++c)
        if (static_cast<float>(row.value[kFirstQuantityColumn + c]) !=
            w.table[kColumnQuantity[c]].z(i, j))
            return false;
    return true;
}

// The rows of a drain-current table over temperature: temperature slowest,
// then Vgs, then Vds. The temperature knot is the first value of the last
// line of its block.
template <typename CheckRow>
bool read_temperature_table(DataFileLines& lines, SimulationLoad& load, const char* section,
                            Grid3D& g, CheckRow check_row) {
    // The grid stores last indices, so each count is one more than its last index.
    const int nt = g.nz + 1, nvgs = g.nx + 1, nvds = g.ny + 1;
    const std::int64_t expected = static_cast<std::int64_t>(nt) * nvgs * nvds;
    std::int64_t index = 0;
    DataRow row;
    for (int t = 0; t < nt; ++t) {
        double block_t = 0.0;
        for (int i = 0; i < nvgs; ++i) {
            // `index` counts every row over all temperatures, for the message when the section
            // ends early.
            for (int j = 0; j < nvds; ++j, ++index) {
                if (!next_table_row(lines, load.place, section, index, expected, kIdsTempValues,
                                    row))
                    return false;
                const long line = lines.line_number();
                if (!check_row(row, line)) return false;
                // The first temperature block defines the Vgs x Vds grid;
                // every later block must lie on it, at one temperature.
                const bool vgs_ok =
                    j == 0 && t == 0 ? define_knot(load, section, "Vgs", line, g.x, i, row.value[1])
                                     : repeats_knot(load, section, "Vgs", line, g.x, i, row.value[1]);
                const bool vds_ok =
                    vgs_ok && (i == 0 && t == 0
                                   ? define_knot(load, section, "Vds", line, g.y, j, row.value[2])
                                   : repeats_knot(load, section, "Vds", line, g.y, j, row.value[2]));
                if (!vds_ok) return false;
                // The first row of a block sets its temperature from column 0. Each later row must
                // match it in single precision.
                if (i == 0 && j == 0) {
                    block_t = row.value[0];
                } else if (static_cast<float>(row.value[0]) != static_cast<float>(block_t)) {
                    report_bad_data(load.place, section,
                                    "line %ld: temperature %g differs from %g, the temperature "
                                    "of its block.",
                                    line, row.value[0], block_t);
                    return false;
                }
                // Column 3 is the stored value at (Vgs i, Vds j, temperature t).
                g.v(i, j, t) = static_cast<float>(row.value[3]);
            }
        }
        // Uses the block's last row, which matches the block temperature in single precision.
        // Because knots must increase, temperatures must rise from block to block.
        if (!define_knot(load, section, "temperature", lines.line_number(), g.z, t, row.value[0]))
            return false;
    }
    return true;
}

// Returns true when the row is short, after reporting it.
bool too_few_values(SimulationLoad& load, const char* section, const DataRow& row, long line) {
    if (row.count >= kIdsTempValues) return false;
    report_bad_data(load.place, section, "line %ld has %d values; %d are needed.", line, row.count,
                    kIdsTempValues);
    return true;
}

bool read_idsT_table(DataFileLines& lines, SimulationLoad& load) {
    // An empty value field means no IDS_TEMP grid was made, so nothing is read and no line is
    // consumed.
    if (load.work.idsT.v.empty()) return true;  // not counted: nothing to read
    return read_temperature_table(lines, load, "IDS_TEMP", load.work.idsT,
                                  [&](const DataRow& row, long line) {
                                      // More than kIdsTempMaxValues values on a line fails the
                                      // section.
                                      if (row.count > kIdsTempMaxValues) {
                                          send_error_message(
                                              "VELKA IdsT: Too many lines in sim file!\n");
                                          return false;
                                      }
                                      return !too_few_values(load, "IDS_TEMP", row, line);
                                  });
}

// ---------------------------------------------------------------------------
// SCALE
// ---------------------------------------------------------------------------

class ScaleRowReader : public ScaleSectionVisitor {
public:
    explicit ScaleRowReader(SimulationLoad& load) : load_(load) {}

    bool key_line(const KeyLine& k, long line) override {
        // Only default_n and default_w are stored. Any other key is reported as unknown without
        // failing the walk.
        double* field = key_is(k, "default_n")   ? &load_.set.default_n
                        : key_is(k, "default_w") ? &load_.set.default_w
                                                 : nullptr;
        if (!field) {
            report_unknown_line(load_, "SCALE", line, k.key);
            return true;
        }
        const double v = text_to_double(k.value);
        if (!geometry_usable(k.key, v, line)) return false;
        *field = v;
        return true;
    }
    // Called for the one line after a table_n block, where keys are not applied.
    void ignored_key(const KeyLine& k, long line) override {
        report_unknown_line(load_, "SCALE", line, k.key);
    }
    // Second blocks were already refused by the first-pass counter.
    bool table_start(ScaleTable) override { return true; }
    bool row(ScaleTable table, const char* text, long line) override {
        const bool is_n = table == ScaleTable::kN;
        Grid1D* inputs = is_n ? load_.set.params.table_n_input : load_.set.params.table_w_input;
        int& index = is_n ? load_.table_n_read : load_.table_w_read;
        const int counted = is_n ? load_.layout.table_n_rows : load_.layout.table_w_rows;
        // More rows than the first pass counted, or input arrays that were never allocated, mean
        // the file no longer matches the layout.
        if (index >= counted || inputs[0].x.empty()) {
            report_bad_data(load_.place, "SCALE", "the %s block changed while it was read.",
                            scale_table_name(table));
            return false;
        }
        DataRow row;
        split_data_row(text, kScaleRowValues, row);
        // Each value past kScaleRowValues sends its own message, but the row is still read.
        for (int extra = kScaleRowValues; extra < row.count; ++extra)
            send_error_message("%s %s: Too many scaling values!\n", load_.place.instance,
                               scale_table_name(table));
        if (row.first_text >= 0) {
            report_bad_data(load_.place, "SCALE", "%s row %d: value %d is not a number.",
                            scale_table_name(table), index + 1, row.first_text + 1);
            return false;
        }
        if (row.count < kScaleRowValues) {
            report_bad_data(load_.place, "SCALE", "%s row %d has %d values; %d are needed.",
                            scale_table_name(table), index + 1, row.count, kScaleRowValues);
            return false;
        }
        // "SCALE table_n" and "SCALE table_w" fit in 32 bytes.
        char section[32];
        std::snprintf(section, sizeof section, "SCALE %s", scale_table_name(table));
        const char* axis = is_n ? "finger count" : "finger width";
        // Column 0 is the knot, checked on table 0's x axis. It must increase from row to row.
        if (!define_knot(load_, section, axis, line, inputs[0].x, index, row.value[0]))
            return false;
        // Column k + 1 is the factor for curve k. Every curve copies the knot from table 0.
        for (int k = 0; k < kNumScaleTables; ++k) {
            const auto f = static_cast<float>(row.value[k + 1]);
            if (!std::isfinite(f) || std::fabs(f) > kLargestKeyValue) {
                report_bad_data(load_.place, section,
                                "line %ld: scale factor %d (%g) is not a finite number of "
                                "magnitude at most %g.",
                                line, k + 1, row.value[k + 1], kLargestKeyValue);
                return false;
            }
            inputs[k].x(index) = inputs[0].x(index);
            inputs[k].y(index) = f;
        }
        ++index;
        return true;
    }

private:
    // A finger count or width of the tables: finite, and a positive one
    // between kSmallestGeometry and kLargestGeometry (a value that is not
    // positive stands for "not given").
    bool geometry_usable(const char* key, double v, long line) {
        if (std::isfinite(v) && v <= kLargestGeometry && (v <= 0.0 || v >= kSmallestGeometry))
            return true;
        report_bad_data(load_.place, "SCALE",
                        "line %ld: %s = %g is out of range (a finite number; a positive one "
                        "between %g and %g).",
                        line, key, v, kSmallestGeometry, kLargestGeometry);
        return false;
    }

    SimulationLoad& load_;
};

// Fits the scaling curves of one block and releases its inputs.
bool fit_scale_table(SimulationLoad& load, ScaleTable table) {
    const bool is_n = table == ScaleTable::kN;
    ModelParams& p = load.set.params;
    Grid1D* inputs = is_n ? p.table_n_input : p.table_w_input;
    Spline1D* curves = is_n ? p.scale_n : p.scale_w;
    const int rows = is_n ? load.table_n_read : load.table_w_read;
    const int counted = is_n ? load.layout.table_n_rows : load.layout.table_w_rows;
    // A block that was absent has nothing to fit.
    if (counted == 0) return true;
    char section[32];
    std::snprintf(section, sizeof section, "SCALE %s", scale_table_name(table));
    // The count read must equal the count from the first pass.
    if (rows != counted) {
        report_bad_data(load.place, section, "%d of its %d rows were read.", rows, counted);
        return false;
    }
    const char* axis = is_n ? "finger count" : "finger width";
    // The knots are checked and every curve's n + 1 values must be finite before any fit is made.
    if (!knots_usable(load.place, section, axis, inputs[0].x, inputs[0].n)) return false;
    for (int k = 0; k < kNumScaleTables; ++k)
        if (!values_finite(load.place, section, inputs[k].y.data(), inputs[k].n + 1)) return false;
    for (int k = 0; k < kNumScaleTables; ++k) {
        // Each input is released right after its fit, whether or not the fit succeeded.
        const bool fitted = spline1d_coefficients(inputs[k], curves[k]);
        release_grid1d(inputs[k]);
        if (!fitted) {
            report_out_of_memory(load.place, section);
            return false;
        }
    }
    return true;
}

bool read_scale(DataFileLines& lines, SimulationLoad& load) {
    ScaleRowReader reader(load);
    if (!walk_scale_section(lines, reader)) return false;
    // N is fitted before W; if N fails, W is not fitted.
    return fit_scale_table(load, ScaleTable::kN) && fit_scale_table(load, ScaleTable::kW);
}

// ---------------------------------------------------------------------------
// Ready-made and smoothed sections
// ---------------------------------------------------------------------------

// Reads the next physical line of a section's header block.
bool next_header_line(DataFileLines& lines, const LoadPlace& place, const char* section) {
    // Takes the next physical line, whatever it holds, including a comment or a blank line.
    if (lines.advance()) return true;
    report_bad_data(place, section, "the file ends inside the section's header lines.");
    return false;
}

bool skip_header_lines(DataFileLines& lines, const LoadPlace& place, const char* section,
                       int count) {
    for (int i = 0; i < count; ++i)
        if (!next_header_line(lines, place, section)) return false;
    return true;
}

// Header line with `n` integer counts, each at least `least`.
bool read_header_counts(DataFileLines& lines, SimulationLoad& load, const char* section, int n,
                        std::int64_t least, const char* what, std::int64_t* counts) {
    if (!next_header_line(lines, load.place, section)) return false;
    // Fails when split_label_ints finds fewer than n integers.
    if (split_label_ints(lines.text(), counts, n) < n) {
        report_bad_data(load.place, section, "line %ld should hold %d %s after '='.",
                        lines.line_number(), n, what);
        return false;
    }
    for (int i = 0; i < n; ++i) {
        // Each count must lie between `least` and max_data_lines.
        if (counts[i] < least || counts[i] > load.layout.max_data_lines) {
            report_bad_data(load.place, section,
                            "line %ld: %s %lld is out of range (at least %lld, and the file must "
                            "hold the data lines).",
                            lines.line_number(), what, static_cast<long long>(counts[i]),
                            static_cast<long long>(least));
            return false;
        }
    }
    return true;
}

// Header line with `n` finite values.
bool read_header_values(DataFileLines& lines, SimulationLoad& load, const char* section, int n,
                        double* values) {
    if (!next_header_line(lines, load.place, section)) return false;
    if (split_label_values(lines.text(), values, n) < n) {
        report_bad_data(load.place, section, "line %ld should hold %d values after '='.",
                        lines.line_number(), n);
        return false;
    }
    for (int i = 0; i < n; ++i) {
        if (!std::isfinite(values[i])) {
            report_bad_data(load.place, section, "line %ld: value %d is not a finite number.",
                            lines.line_number(), i + 1);
            return false;
        }
    }
    return true;
}

// The product of the counts as a number of data lines, checked against what
// the file can hold.
bool data_lines_fit(SimulationLoad& load, const char* section, const std::int64_t* points, int n,
                    std::int64_t* total) {
    // The product is tested after each factor. For example, counts 4 and 5 give 20 data lines when
    // that fits.
    std::int64_t product = 1;
    for (int i = 0; i < n; ++i) {
        product *= points[i];
        if (product > load.layout.max_data_lines) {
            report_bad_data(load.place, section,
                            "the header announces more data lines than the file holds.");
            return false;
        }
    }
    *total = product;
    return true;
}

// A coefficient field of these extents can be created (its size fits).
bool coefficient_field_fits(SimulationLoad& load, const char* section, int rank,
                            const std::int64_t* last) {
    // Every axis starts at 0 and ends at its last index. A size of 0 or less means the field
    // cannot be held.
    std::int32_t lo[3] = {0, 0, 0}, hi[3];
    for (int d = 0; d < rank; ++d) hi[d] = static_cast<std::int32_t>(last[d]);
    if (array_field_detail::double_field_size(rank, lo, hi) > 0) return true;
    report_bad_data(load.place, section, "the coefficient field is too large to be held.");
    return false;
}

// Returns `seen`, reporting it first when it is true.
bool section_repeated(SimulationLoad& load, const char* section, bool seen) {
    if (seen) report_bad_data(load.place, section, "the file holds this section twice.");
    return seen;
}

// Header layout: one skipped line, a line with two harmonic indices, then five lines of two values
// each (x range, y range, x pair, y pair, factors), then two more skipped lines before the data.
bool read_fft2d(DataFileLines& lines, SimulationLoad& load) {
    const char* section = "INTRINSIC_FFT_2D";
    ModelSet& set = load.set;
    if (section_repeated(load, section, set.config.fft_opt_loaded)) return false;
    send_info_message("%s: FFT opt coefficients found!\n", load.place.instance);
    std::int64_t n[2];
    double xr[2], yr[2], xp[2], yp[2], f[2];
    if (!skip_header_lines(lines, load.place, section, 1) ||
        !read_header_counts(lines, load, section, 2, 1, "harmonic index", n) ||
        !read_header_values(lines, load, section, 2, xr) ||
        !read_header_values(lines, load, section, 2, yr) ||
        !read_header_values(lines, load, section, 2, xp) ||
        !read_header_values(lines, load, section, 2, yp) ||
        !read_header_values(lines, load, section, 2, f))
        return false;
    // An index n gives n + 1 rows on its axis. For example, {3, 4} gives 4 x 5 = 20 data lines.
    const std::int64_t points[2] = {n[0] + 1, n[1] + 1};
    std::int64_t expected = 0;
    if (!data_lines_fit(load, section, points, 2, &expected)) return false;
    if (!skip_header_lines(lines, load.place, section, 2)) return false;
    if (!coefficient_field_fits(load, section, 2, n)) return false;
    const int N1 = static_cast<int>(n[0]), N2 = static_cast<int>(n[1]);
    // Every Fourier2D gets the same size, ranges and factors. Only their coefficients differ.
    for (Fourier2D& r : set.fourier_opt) {
        if (!r.coefficients.initmem(0, N1, 0, N2)) {
            report_out_of_memory(load.place, section);
            return false;
        }
        r.N1 = N1, r.N2 = N2;
        r.xmin = xr[0], r.xmax = xr[1], r.ymin = yr[0], r.ymax = yr[1];
        r.x0 = xp[0], r.x1 = xp[1], r.y0 = yp[0], r.y1 = yp[1];
        r.fx = f[0], r.fy = f[1];
    }
    // A local count, so this section's first data line fixes its own column count.
    int columns = 0;
    DataRow row;
    std::int64_t index = 0;
    for (int i = 0; i <= N1; ++i) {
        for (int j = 0; j <= N2; ++j, ++index) {
            if (!next_quantity_row(lines, load, section, index, expected, columns, row))
                return false;
            for (int c = 0; c < kNumTableQuantities; ++c) {
                const double v = row.value[kFirstQuantityColumn + c];
                if (!std::isfinite(v)) {
                    // The message gives the column number counted from 1.
                    report_bad_data(load.place, section,
                                    "line %ld: value %d is not a finite number.",
                                    lines.line_number(), kFirstQuantityColumn + c + 1);
                    return false;
                }
                set.fourier_opt[kColumnQuantity[c]].coefficients.set_value(v, i, j);
            }
        }
    }
    // Set only after every row is stored, so a failed read leaves it false.
    set.config.fft_opt_loaded = true;
    return true;
}

// nx and ny are last indices. Returns false if any field came out empty.
bool create_grid2d(Grid2D& g, int nx, int ny) {
    g.nx = nx;
    g.ny = ny;
    initmem_f1(g.x, 0, nx, 0.0);
    initmem_f1(g.y, 0, ny, 0.0);
    initmem_f2(g.z, 0, nx, 0, ny, 0.0);
    return !g.x.empty() && !g.y.empty() && !g.z.empty();
}

bool read_spline2d_smooth(DataFileLines& lines, SimulationLoad& load) {
    const char* section = "INTRINSIC_SPLINE_2D_SMOOTH";
    ModelSet& set = load.set;
    if (section_repeated(load, section, set.config.smooth_loaded)) return false;
    send_info_message("%s: Spline smooth found!\n", load.place.instance);
    // Set before the header is read, so any later heading of this section is refused as a repeat.
    set.config.smooth_loaded = true;
    std::int64_t n[2];
    // One skipped line, a line with two last point indices, then three skipped lines before the
    // data.
    if (!skip_header_lines(lines, load.place, section, 1) ||
        !read_header_counts(lines, load, section, 2, 1, "last point index", n) ||
        !skip_header_lines(lines, load.place, section, 3))
        return false;
    const std::int64_t points[2] = {n[0] + 1, n[1] + 1};
    std::int64_t expected = 0;
    if (!data_lines_fit(load, section, points, 2, &expected)) return false;
    // The data lines cover the whole (N1 + 1) x (N2 + 1) grid, and so does the fit.
    const int N1 = static_cast<int>(n[0]), N2 = static_cast<int>(n[1]);
    // Each quantity gets an (N1 + 1) x (N2 + 1) grid.
    for (Grid2D& g : load.work.smooth) {
        if (!create_grid2d(g, N1, N2)) {
            report_out_of_memory(load.place, section);
            return false;
        }
    }
    int columns = 0;
    DataRow row;
    std::int64_t index = 0;
    for (int i = 0; i <= N1; ++i) {
        for (int j = 0; j <= N2; ++j, ++index) {
            if (!next_quantity_row(lines, load, section, index, expected, columns, row))
                return false;
            // smooth[0] holds the checked knots, and the loop below copies them to every grid.
            if (!place_grid_row(load, section, lines.line_number(), load.work.smooth[0], i, j, row))
                return false;
            for (Grid2D& g : load.work.smooth) {
                if (j == 0) g.x(i) = static_cast<float>(row.value[0]);
                if (i == 0) g.y(j) = static_cast<float>(row.value[1]);
            }
            for (int c = 0; c < kNumTableQuantities; ++c)
                load.work.smooth[kColumnQuantity[c]].z(i, j) =
                    static_cast<float>(row.value[kFirstQuantityColumn + c]);
        }
    }
    return true;
}

bool read_fft3d(DataFileLines& lines, SimulationLoad& load) {
    const char* section = "INTRINSIC_FFT_3D";
    ModelSet& set = load.set;
    if (section_repeated(load, section, set.config.fft3d_opt_loaded)) return false;
    send_info_message("%s: 3D FFT opt coefficients found!\n", load.place.instance);
    std::int64_t n[3];
    double xr[2], yr[2], zr[2], xp[2], yp[2], zp[2], f[3];
    // No line is skipped before the counts. A harmonic index may be 0, which gives one point on
    // that axis.
    if (!read_header_counts(lines, load, section, 3, 0, "harmonic index", n) ||
        !read_header_values(lines, load, section, 2, xr) ||
        !read_header_values(lines, load, section, 2, yr) ||
        !read_header_values(lines, load, section, 2, zr) ||
        !read_header_values(lines, load, section, 2, xp) ||
        !read_header_values(lines, load, section, 2, yp) ||
        !read_header_values(lines, load, section, 2, zp) ||
        !read_header_values(lines, load, section, 3, f))
        return false;
    const std::int64_t points[3] = {n[0] + 1, n[1] + 1, n[2] + 1};
    std::int64_t expected = 0;
    if (!data_lines_fit(load, section, points, 3, &expected)) return false;
    if (!skip_header_lines(lines, load.place, section, 2)) return false;
    if (!coefficient_field_fits(load, section, 3, n)) return false;
    Fourier3D& r = set.fourier3d_opt;
    const int N1 = static_cast<int>(n[0]), N2 = static_cast<int>(n[1]), N3 = static_cast<int>(n[2]);
    if (!r.coefficients.initmem(0, N1, 0, N2, 0, N3)) {
        report_out_of_memory(load.place, section);
        return false;
    }
    r.N1 = N1, r.N2 = N2, r.N3 = N3;
    r.xmin = xr[0], r.xmax = xr[1], r.x0 = xp[0], r.x1 = xp[1], r.fx = f[0];
    r.ymin = yr[0], r.ymax = yr[1], r.y0 = yp[0], r.y1 = yp[1], r.fy = f[1];
    r.zmin = zr[0], r.zmax = zr[1], r.z0 = zp[0], r.z1 = zp[1], r.fz = f[2];
    DataRow row;
    std::int64_t index = 0;
    for (int i = 0; i <= N1; ++i) {
        for (int j = 0; j <= N2; ++j) {
            for (int k = 0; k <= N3; ++k, ++index) {
                if (!next_table_row(lines, load.place, section, index, expected, kIdsTempValues,
                                    row))
                    return false;
                if (row.count > kIdsTempMaxValues) {
                    send_error_message("VELKA FFT IdsT: Too many lines in sim file!\n");
                    return false;
                }
                if (too_few_values(load, section, row, lines.line_number())) return false;
                // Only column 3, the coefficient, is stored. The first three columns are only
                // counted.
                if (!std::isfinite(row.value[3])) {
                    report_bad_data(load.place, section,
                                    "line %ld: value 4 is not a finite number.",
                                    lines.line_number());
                    return false;
                }
                r.coefficients.set_value(row.value[3], i, j, k);
            }
        }
    }
    set.config.fft3d_opt_loaded = true;
    return true;
}

bool read_spline3d_smooth(DataFileLines& lines, SimulationLoad& load) {
    const char* section = "INTRINSIC_SPLINE_3D_SMOOTH";
    ModelSet& set = load.set;
    if (section_repeated(load, section, set.config.smooth3d_loaded)) return false;
    send_info_message("%s: Spline 3D opt coefficients found!\n", load.place.instance);
    std::int64_t n[3];  // nT, nVgs, nVds
    // The counts are numbers of points, in the order nT, nVgs, nVds, at least 2 each.
    // create_grid3d takes them as (nVgs, nVds, nT).
    if (!read_header_counts(lines, load, section, 3, 2, "number of points", n)) return false;
    std::int64_t expected = 0;
    // These are point counts, so they are multiplied as they stand, without adding 1.
    if (!data_lines_fit(load, section, n, 3, &expected)) return false;
    if (!create_grid3d(load.work.smooth3d, static_cast<int>(n[1]), static_cast<int>(n[2]),
                       static_cast<int>(n[0]))) {
        report_out_of_memory(load.place, section);
        return false;
    }
    set.config.smooth3d_loaded = true;
    return read_temperature_table(lines, load, section, load.work.smooth3d,
                                  [&](const DataRow& row, long line) {
                                      return !too_few_values(load, section, row, line);
                                  });
}

}  // namespace

// Opens the file again, walks to the INTRINSIC heading line recorded by read_intrinsic_table, and
// reads the table a second time in double precision into each twin's values. Each row's float
// values must still equal what that read stored. It depends on read_intrinsic_table having set
// table_header_line and the twins' knots.
bool reread_intrinsic_values(SimulationLoad& load) {
    SimulationWork& w = load.work;
    const int n_vgs = load.layout.n_vgs, n_vds = load.layout.n_vds;
    for (Grid2DDouble& g : w.twin) {
        if (!g.z.initmem(0, n_vgs - 1, 0, n_vds - 1)) {
            report_out_of_memory(load.place, "INTRINSIC");
            return false;
        }
    }
    char reason[128];
    std::FILE* f = open_regular_file(load.place.file, reason, sizeof reason);
    if (!f) {
        report_bad_data(load.place, "INTRINSIC", "the file cannot be opened again: %s.", reason);
        return false;
    }
    // Closes the file on every return path.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(f, &std::fclose);
    DataFileLines lines(f);
    // Advances until the recorded heading line is current. A file that now has fewer lines stops
    // short.
    while (lines.line_number() < load.table_header_line && lines.advance()) {
    }
    const std::int64_t expected = static_cast<std::int64_t>(n_vgs) * n_vds;
    // If the heading line was not reached, no row is read and the result is false.
    bool ok = lines.line_number() == load.table_header_line;
    int columns = 0;
    DataRow row;
    for (int i = 0; i < n_vgs && ok; ++i) {
        for (int j = 0; j < n_vds && ok; ++j) {
            ok = next_quantity_row(lines, load, "INTRINSIC", static_cast<std::int64_t>(i) * n_vds + j,
                                   expected, columns, row);
            if (!ok) break;
            if (!row_unchanged(w, i, j, row)) {
                report_bad_data(load.place, "INTRINSIC",
                                "line %ld: the table changed while the file was read.",
                                lines.line_number());
                ok = false;
                break;
            }
            // The double values are stored only after the row has matched the float tables.
            for (int c = 0; c < kNumTableQuantities; ++c)
                w.twin[kColumnQuantity[c]].z.set_value(row.value[kFirstQuantityColumn + c], i, j);
        }
    }
    return ok;
}

// Sections that walk to their boundary set line_is_current, so the heading that ended them is
// dispatched next without advancing. Unknown headings are reported against the shared budget.
bool read_simulation_sections(DataFileLines& lines, SimulationLoad& load) {
    bool have_line = advance_to_content(lines);
    while (have_line) {
        const char* line = lines.text();
        bool ok = true;
        bool line_is_current = false;
        switch (section_header_of(line)) {
            case SectionHeader::kScale:
                ok = read_scale(lines, load);
                line_is_current = true;
                break;
            case SectionHeader::kExtrinsic:
                read_extrinsic(lines, load);
                line_is_current = true;
                break;
            case SectionHeader::kStructure:
                ok = read_structure(lines, load);
                line_is_current = true;
                break;
            case SectionHeader::kDelay:
                ok = read_delay(lines, load);
                line_is_current = true;
                break;
            case SectionHeader::kTemperature:
                ok = read_temperature(lines, load);
                line_is_current = true;
                break;
            case SectionHeader::kIntrinsic:
                // Read only when the first pass counted a grid and no table has been read yet.
                if (load.layout.n_vgs > 0 && load.layout.n_vds > 0 && !load.table_read)
                    ok = read_intrinsic_table(lines, load);
                break;
            case SectionHeader::kIdsTemp:
                ok = read_idsT_table(lines, load);
                break;
            case SectionHeader::kFft2d:
                ok = read_fft2d(lines, load);
                break;
            case SectionHeader::kSpline2dSmooth:
                ok = read_spline2d_smooth(lines, load);
                break;
            case SectionHeader::kFft3d:
                ok = read_fft3d(lines, load);
                break;
            case SectionHeader::kSpline3dSmooth:
                ok = read_spline3d_smooth(lines, load);
                break;
            case SectionHeader::kNone:
                // Only the heading's first token is quoted, cut to the printable piece.
                report_unknown_heading(load, lines.line_number(), first_token(line).data());
                break;
            default:
                break;
        }
        if (!ok) return false;
        // continue handles the current heading again. A top-level comment or the end of the file
        // goes on to advance_to_content.
        if (line_is_current && !lines.at_end() && !is_top_level_comment(lines.text())) continue;
        have_line = advance_to_content(lines);
    }
    // A counted INTRINSIC table must have been read during this walk.
    if (!load.table_read) {
        report_bad_data(load.place, "INTRINSIC",
                        "the table counted in the file was not read; check that its header "
                        "line stands alone and follows the keyword sections.");
        return false;
    }
    return true;
}

}  // namespace velka
