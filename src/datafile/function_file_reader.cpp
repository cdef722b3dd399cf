// The function-coefficient reader: extrinsic values, six spline coefficient
// blocks in text form, and the keyword blocks with scaling, noise,
// temperature and closed-form function coefficients.
#include "datafile/function_file_reader.h"

#include <cmath>
#include <initializer_list>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "datafile/data_lines.h"
#include "datafile/load_report.h"
#include "datafile/model_set_defaults.h"
#include "spline/spline2d.h"
#include "support/diagnostics.h"

namespace velka {
namespace {

// Smallest number of bytes a value line can take: a character and its newline. read_function_file
// divides the file size by it to bound how many value lines the file can hold.
constexpr std::int64_t kSmallestLineBytes = 2;
constexpr int kSplinePowers = 4;  // cubic: powers 0..3 on each axis
// Largest magnitude of a value in the keyword blocks and the extrinsic lines:
// the closed-form functions multiply and exponentiate them, and anything
// larger overflows there.
constexpr double kLargestValue = 1e12;

// The six spline blocks, in file order.
constexpr TableQuantity kBlockOrder[6] = {kCgs, kCgd, kIds, kCds, kRi, kG};
// Message names, index for index with kBlockOrder. The file order differs from TableQuantity,
// where Cds comes before Ids, so the blocks are stored through kBlockOrder.
constexpr const char* kBlockNames[6] = {"Cgs", "Cgd", "Ids", "Cds", "Ri", "G"};

// State shared by every reader below: the set being filled, the line cursor, the instance and file
// named in each message, and the bound on value lines used to refuse oversized spline headers.
struct FunctionLoad {
    ModelSet& set;
    DataFileLines& lines;
    LoadPlace place;
    std::int64_t max_data_lines;
};

// A function file's comment line: '!', '#', blank, newline, carriage return.
bool is_comment(const char* line) { return is_top_level_comment(line); }

// Leaves the cursor on the first following line that is not a comment; false at end of file.
bool next_content_line(DataFileLines& lines) {
    while (lines.advance())
        if (!is_comment(lines.text())) return true;
    return false;
}

// Passes over every line, comment or not, until one starts with `first`. Only the first character
// is compared, so any line beginning with that letter counts as the heading.
bool skip_to_heading(DataFileLines& lines, char first) {
    while (lines.advance())
        if (lines.text()[0] == first) return true;
    return false;
}

// Items 2 to 4 and 6 to 8 of the file: one line each, read with sscanf.
// Values missing from a line leave their fields as they were.
void read_value_line(DataFileLines& lines, const char* format, double* a, double* b, double* c) {
    // At end of file the fields keep their values, so the defaults set before the read stay.
    if (!next_content_line(lines)) return;
    // Seeding v with the current fields keeps them when sscanf stops early. With the format "%lg",
    // only v[0] can change.
    double v[3] = {*a, *b, *c};
    std::sscanf(lines.text(), format, &v[0], &v[1], &v[2]);
    *a = v[0], *b = v[1], *c = v[2];
}

bool all_finite(const double* v, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

// Finite and no larger than kLargestValue in magnitude.
bool all_bounded(const double* v, int n) {
    // Written as !(|v| <= limit) so that NaN, for which every comparison is false, is refused as
    // well.
    for (int i = 0; i < n; ++i)
        if (!(std::fabs(v[i]) <= kLargestValue)) return false;
    return true;
}

bool read_extrinsic_and_intrinsic_heads(FunctionLoad& load) {
    DataFileLines& lines = load.lines;
    DeviceConfig& c = load.set.config;
    // The E heading is the first thing read, so a file with neither kind of heading ends up here.
    if (!skip_to_heading(lines, 'E')) {
        report_bad_data(load.place, "EXTRINSIC",
                        "no EXTRINSIC heading: the file is neither a simulation file (it has no "
                        "FILEFORMAT1.2 line) nor a function-coefficient file.");
        return false;
    }
    // Takes the third value of the Cpd line and the first value of each intrinsic line, none of
    // which is kept.
    double unused = 0.0;
    read_value_line(lines, "%lg  %lg  %lg", &c.Rg, &c.Rd, &c.Rs);
    read_value_line(lines, "%lg  %lg  %lg", &c.Lg, &c.Ld, &c.Ls);
    read_value_line(lines, "%lg  %lg  %lg", &c.Cpg, &c.Cpd, &unused);
    // Gathered so the finiteness and range checks cover all eight values read above.
    const double extrinsic[8] = {c.Rg, c.Rd, c.Rs, c.Lg, c.Ld, c.Ls, c.Cpg, c.Cpd};
    if (!all_finite(extrinsic, 8)) {
        report_bad_data(load.place, "EXTRINSIC", "a value is not a finite number.");
        return false;
    }
    if (!all_bounded(extrinsic, 8)) {
        report_bad_data(load.place, "EXTRINSIC",
                        "a value is out of range (magnitude at most %g).", kLargestValue);
        return false;
    }
    // Zero or negative resistances and inductances mean "not given" and take defaults. NaN and
    // huge values were already refused, so only real numbers reach these tests.
    for (double* r : {&c.Rg, &c.Rd, &c.Rs})
        if (*r <= 0.0) *r = kFunctionFileResistance;
    for (double* l : {&c.Lg, &c.Ld, &c.Ls})
        if (*l <= 0.0) *l = kDefaultInductance;

    if (!skip_to_heading(lines, 'I')) {
        report_bad_data(load.place, "INTRINSIC", "the file ends before the INTRINSIC heading.");
        return false;
    }
    double spare = 0.0;
    // The first two intrinsic lines are consumed without keeping anything, so the third line,
    // whose second value is Cdis, is the one parsed next.
    read_value_line(lines, "%lg", &unused, &spare, &spare);
    read_value_line(lines, "%lg", &unused, &spare, &spare);
    read_value_line(lines, "%lg   %lg", &unused, &c.Cdis, &spare);
    // A third line without a second value leaves Cdis at the zero set by the defaults.
    if (!all_bounded(&c.Cdis, 1)) {
        report_bad_data(load.place, "INTRINSIC",
                        "Cdis (%g) is not a finite number of magnitude at most %g.", c.Cdis,
                        kLargestValue);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Spline coefficient blocks
// ---------------------------------------------------------------------------

enum class BlockResult { kRead, kAbsent, kBad };

// One value per line, as they come; a line without a number is an error.
bool read_block_value(FunctionLoad& load, const char* section, float* out) {
    double v = 0.0;
    // Coefficient lines are taken with advance, not next_content_line, so a comment line inside a
    // block counts as a missing value.
    if (!load.lines.advance() || std::sscanf(load.lines.text(), "%lg", &v) != 1) {
        report_bad_data(load.place, section, "line %ld: a coefficient value is missing.",
                        load.lines.line_number());
        return false;
    }
    // Converted before the check, so a double beyond float range, 1e39 say, becomes infinite here
    // and is refused.
    const auto f = static_cast<float>(v);
    if (!std::isfinite(f)) {
        report_bad_data(load.place, section, "line %ld: the value is not a finite number.",
                        load.lines.line_number());
        return false;
    }
    *out = f;
    return true;
}

bool read_block_values(FunctionLoad& load, const char* section, float* out, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i)
        if (!read_block_value(load, section, &out[i])) return false;
    return true;
}

// Finds the block's heading: true at "SPLINE_COEFFS...", false when the block
// is absent ("NO_SPLINE_COEFFS" or the end of the file).
bool find_spline_heading(DataFileLines& lines) {
    char word[kLineBufferSize];
    // A word that is neither heading makes the rest of its line be skipped, so the next word
    // examined comes from a later line.
    while (lines.next_word(word, sizeof word)) {
        if (std::strcmp(word, "NO_SPLINE_COEFFS") == 0) return false;
        if (begins_with(word, "SPLINE_COEFFS")) return true;
        lines.advance();  // the rest of the word's line
    }
    return false;
}

// Knots 0..last, the first on line `first_line` and one per line after it,
// must increase; the refusal names the line of the knot that does not.
bool knots_increase(FunctionLoad& load, const char* section, const char* axis,
                    const FloatField1& knots, int last, long first_line) {
    for (int i = 1; i <= last; ++i) {
        if (knots(i) > knots(i - 1)) continue;
        report_bad_data(load.place, section,
                        "line %ld: %s values do not increase (value %d is %g after %g).",
                        first_line + i, axis, i + 1, static_cast<double>(knots(i)),
                        static_cast<double>(knots(i - 1)));
        return false;
    }
    return true;
}

BlockResult read_spline_block(FunctionLoad& load, const char* section, Spline2D& s) {
    DataFileLines& lines = load.lines;
    if (!find_spline_heading(lines)) return BlockResult::kAbsent;

    // nx and ny are the last knot indices, so a block has nx + 1 Vgs knots and ny + 1 Vds knots.
    int nx = 0, ny = 0;
    double bounds[4] = {};
    if (!next_content_line(lines) ||
        std::sscanf(lines.text(), "%d  %d  %lg  %lg  %lg  %lg", &nx, &ny, &bounds[0], &bounds[1],
                    &bounds[2], &bounds[3]) != 6) {
        report_bad_data(load.place, section,
                        "line %ld should hold nx, ny, xmin, xmax, ymin and ymax.",
                        lines.line_number());
        return BlockResult::kBad;
    }
    // The eight checked below, b[1] to b[8], are the low and high bounds of the four coefficient
    // dimensions. b[0] must be present but its value is not used.
    int b[9] = {};
    if (!next_content_line(lines) ||
        std::sscanf(lines.text(), "%d  %d  %d  %d  %d  %d  %d  %d  %d", &b[0], &b[1], &b[2], &b[3],
                    &b[4], &b[5], &b[6], &b[7], &b[8]) != 9) {
        report_bad_data(load.place, section, "line %ld should hold nine field bounds.",
                        lines.line_number());
        return BlockResult::kBad;
    }
    // nx = 0 would mean a single knot, and a single knot spans no interval.
    if (nx < 1 || ny < 1) {
        report_bad_data(load.place, section,
                        "nx = %d, ny = %d: a spline needs at least two knots on each axis.", nx,
                        ny);
        return BlockResult::kBad;
    }
    // The evaluation addresses c[k][l][i][j] with powers 0..3 and every knot.
    const int want[8] = {0, kSplinePowers - 1, 0, kSplinePowers - 1, 0, nx, 0, ny};
    // With nx = 4 and ny = 6, the bounds line must read "any 0 3 0 3 0 4 0 6".
    for (int i = 0; i < 8; ++i) {
        if (b[i + 1] != want[i]) {
            report_bad_data(load.place, section,
                            "the coefficient bounds must be 0..3, 0..3, 0..%d, 0..%d.", nx, ny);
            return BlockResult::kBad;
        }
    }
    // Each cell carries 16 coefficients, one per line. A 1000-byte file allows 501 lines and 501 /
    // 16 = 31 cells, so nx = ny = 5 (36 cells) is refused before anything is allocated.
    const std::int64_t cells = (static_cast<std::int64_t>(nx) + 1) * (ny + 1);
    if (cells > load.max_data_lines / (kSplinePowers * kSplinePowers)) {
        report_bad_data(load.place, section,
                        "nx = %d, ny = %d announce more values than the file holds.", nx, ny);
        return BlockResult::kBad;
    }
    if (!all_finite(bounds, 4)) {
        report_bad_data(load.place, section, "a range value is not a finite number.");
        return BlockResult::kBad;
    }
    // The record is written only after every header check has passed.
    s.nx = nx, s.ny = ny;
    s.xmin = bounds[0], s.xmax = bounds[1], s.ymin = bounds[2], s.ymax = bounds[3];
    initmem_f1(s.x, 0, nx, 0.0);
    initmem_f1(s.y, 0, ny, 0.0);
    initmem_f4(s.c, b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], 0.0);
    // An empty field after initmem means the allocation failed.
    if (s.x.empty() || s.y.empty() || s.c.empty()) {
        report_out_of_memory(load.place, section);
        return BlockResult::kBad;
    }
    // The first knot is found by skipping comment lines; the rest follow it.
    if (!next_content_line(lines)) {
        report_bad_data(load.place, section, "the file ends before the block's values.");
        return BlockResult::kBad;
    }
    double first = 0.0;
    if (std::sscanf(lines.text(), "%lg", &first) != 1 || !std::isfinite(first)) {
        report_bad_data(load.place, section, "line %ld: a knot value is missing.",
                        lines.line_number());
        return BlockResult::kBad;
    }
    s.x(0) = static_cast<float>(first);
    const long first_knot_line = lines.line_number();
    // The values come in file order: the remaining nx Vgs knots, the ny + 1 Vds knots, then every
    // coefficient of c in its storage order.
    if (!read_block_values(load, section, s.x.data() + 1, nx) ||
        !read_block_values(load, section, s.y.data(), ny + 1) ||
        !read_block_values(load, section, s.c.data(), s.c.count()))
        return BlockResult::kBad;
    // One knot per line: the Vgs knots from the first knot's line, then Vds.
    if (!knots_increase(load, section, "Vgs", s.x, nx, first_knot_line) ||
        !knots_increase(load, section, "Vds", s.y, ny, first_knot_line + nx + 1))
        return BlockResult::kBad;
    // Repeats the order test without line numbers and adds the count and finiteness checks.
    if (!knots_usable(load.place, section, "Vgs", s.x, nx) ||
        !knots_usable(load.place, section, "Vds", s.y, ny))
        return BlockResult::kBad;
    // Packing runs only on a block that passed every check.
    spline2d_pack(s);
    return BlockResult::kRead;
}

// What the six spline blocks gave; absent blocks and bad data are reported.
enum class SplineBlocks { kAllRead, kAbsent, kBad };

// The first bad block fails the load. The first absent block ends spline reading: the blocks
// already read stay in the set, and the caller goes on to the keyword blocks.
SplineBlocks read_spline_blocks(FunctionLoad& load) {
    char section[48];
    for (int b = 0; b < 6; ++b) {
        std::snprintf(section, sizeof section, "%s spline coefficients", kBlockNames[b]);
        // kBlockOrder turns the position in the file into the record index.
        const BlockResult r = read_spline_block(load, section, load.set.spline[kBlockOrder[b]]);
        if (r == BlockResult::kBad) return SplineBlocks::kBad;
        if (r == BlockResult::kAbsent) {
            // Without every block the splines cannot serve an instance.
            send_error_message("%s: No spline information!", load.place.instance);
            return SplineBlocks::kAbsent;
        }
    }
    return SplineBlocks::kAllRead;
}

// ---------------------------------------------------------------------------
// Keyword blocks
// ---------------------------------------------------------------------------

// The value lines of a block: the first is found by skipping comment lines,
// the following ones are taken as they come.
class BlockLines {
public:
    // first_ starts true, so the block's first value line may follow comment lines.
    BlockLines(FunctionLoad& load, const char* keyword) : load_(load), keyword_(keyword) {}

    // Reads `n` doubles from the next line with `format` ("%lg", "%lg%lg").
    bool values(const char* format, int n, double* out) {
        DataFileLines& lines = load_.lines;
        // Comments are skipped only for the first line of a block, or the first line after
        // allow_comments. A comment line anywhere else reads as an incomplete line.
        const bool got = first_ ? next_content_line(lines) : lines.advance();
        first_ = false;
        if (!got) return missing("the file ends inside the block");
        // The two slots bound n: every call passes a format with one or two conversions.
        double v[2] = {};
        // The count must equal n, so a line with fewer values is refused; text after the last
        // value is ignored.
        if (std::sscanf(lines.text(), format, &v[0], &v[1]) != n || !all_finite(v, n))
            return missing("a value line is incomplete or not finite");
        if (!all_bounded(v, n)) {
            report_bad_data(load_.place, keyword_,
                            "line %ld: value %g is out of range (magnitude at most %g).",
                            lines.line_number(), std::fabs(v[0]) > kLargestValue ? v[0] : v[1],
                            kLargestValue);
            return false;
        }
        for (int i = 0; i < n; ++i) out[i] = v[i];
        return true;
    }
    // There is no range check; the only caller uses just whether the integer is zero.
    bool integer(int* out) {
        DataFileLines& lines = load_.lines;
        const bool got = first_ ? next_content_line(lines) : lines.advance();
        first_ = false;
        if (!got) return missing("the file ends inside the block");
        if (std::sscanf(lines.text(), "%d", out) != 1) return missing("an integer is missing");
        return true;
    }
    // Lines 7 to 12 of a SCALE block follow any comment lines.
    void allow_comments() { first_ = true; }

private:
    bool missing(const char* what) {
        report_bad_data(load_.place, keyword_, "line %ld: %s.", load_.lines.line_number(), what);
        return false;
    }
    FunctionLoad& load_;
    const char* keyword_;
    bool first_ = true;
};

bool read_scale_pairs(FunctionLoad& load, const char* keyword, LinearCoefficients* pairs) {
    BlockLines block(load, keyword);
    for (int i = 0; i < kNumScaleFunctions; ++i) {
        // From the seventh pair (i = 6) on, the next line may again follow comment lines. The
        // first six pairs sit on consecutive lines.
        if (i == 6) block.allow_comments();
        double v[2];
        if (!block.values("%lg%lg", 2, v)) return false;
        // Pair i fills ScaleFnIndex i, from kFnRg through kFnIds.
        pairs[i] = {v[0], v[1]};
    }
    return true;
}

bool read_temperature_fit(FunctionLoad& load, TemperatureFit& fit) {
    BlockLines block(load, "SCALE_T");
    // Three pairs on three lines, then t_low and t_high on a line each. A failure part-way leaves
    // the earlier pairs already overwritten.
    for (LinearCoefficients& pair : fit.pair) {
        double v[2];
        if (!block.values("%lg%lg", 2, v)) return false;
        pair = {v[0], v[1]};
    }
    return block.values("%lg", 1, &fit.t_low) && block.values("%lg", 1, &fit.t_high);
}

bool read_noise_params(FunctionLoad& load, DeviceConfig& c) {
    BlockLines block(load, "NOISE_PARAMS");
    // Five values on five lines, in the field order of noise_params, then an integer line. Any
    // nonzero integer turns noise on.
    for (double& p : c.noise_params)
        if (!block.values("%lf", 1, &p)) return false;
    int on = 0;
    if (!block.integer(&on)) return false;
    c.noise_on = on != 0;
    return true;
}

bool read_coefficients(FunctionLoad& load, const char* keyword, double* out, int count) {
    BlockLines block(load, keyword);
    for (int i = 0; i < count; ++i)
        if (!block.values("%lf", 1, &out[i])) return false;
    return true;
}

bool read_temp_params(FunctionLoad& load, DeviceConfig& c) {
    BlockLines block(load, "TEMP_PARAMS");
    double v[3];
    for (double& x : v)
        if (!block.values("%lf", 1, &x)) return false;
    // The first two lines land swapped: the first goes to temp_params[1], the second to
    // temp_params[0].
    c.temp_params[1] = v[0];
    c.temp_params[0] = v[1];
    c.temp_params[2] = v[2];
    return true;
}

// The finger count or width of the data: a positive value must lie between
// kSmallestGeometry and kLargestValue so that an instance's ratio to it stays
// finite (a value that is not positive stands for "not given").
bool read_geometry(FunctionLoad& load, const char* keyword, double* out) {
    double v = 0.0;
    if (!BlockLines(load, keyword).values("%lg", 1, &v)) return false;
    // values has already refused magnitudes above kLargestValue. Zero and negatives pass and are
    // stored as "not given".
    if (v > 0.0 && v < kSmallestGeometry) {
        report_bad_data(load.place, keyword,
                        "line %ld: %g is out of range (a positive value is at least %g).",
                        load.lines.line_number(), v, kSmallestGeometry);
        return false;
    }
    *out = v;
    return true;
}

// Blocks that were read without error, consulted after loading to report what the file lacks.
struct KeywordsSeen {
    bool scale_n = false;
    bool scale_w = false;
    bool function = false;  // any of the five coefficient blocks besides Ids
};

struct CoefficientBlock {
    const char* keyword;
    double* values;
    int count;
};

// Reads words until end of file. A known keyword reads its block from the lines that follow, and a
// word matching no keyword is passed over. A repeated keyword overwrites the earlier values, and
// any failing block ends the load.
bool read_keyword_blocks(FunctionLoad& load, KeywordsSeen& seen) {
    ModelSet& set = load.set;
    // The five coefficient blocks other than Ids, matched in the final branch by keyword.
    const CoefficientBlock functions[] = {
        {"FUNC_COEFF_CGS", set.func_cgs, kFuncCgsCount}, {"FUNC_COEFF_G", set.func_g, kFuncGCount},
        {"FUNC_COEFF_CGD", set.func_cgd, kFuncCgdCount}, {"FUNC_COEFF_CDS", set.func_cds, kFuncCdsCount},
        {"FUNC_COEFF_Ri", set.func_ri, kFuncRiCount},
    };
    char word[kLineBufferSize];
    while (load.lines.next_word(word, sizeof word)) {
        auto is = [&](const char* keyword) { return std::strcmp(word, keyword) == 0; };
        bool ok = true;
        if (is("DEFAULT_N")) {
            ok = read_geometry(load, "DEFAULT_N", &set.default_n);
        } else if (is("DEFAULT_W")) {
            ok = read_geometry(load, "DEFAULT_W", &set.default_w);
        } else if (is("SCALE_N")) {
            ok = read_scale_pairs(load, "SCALE_N", set.params.scale_fn_n);
            // The flag records success; a failing block returns false below in any case.
            set.params.n_function = seen.scale_n = ok;
        } else if (is("SCALE_W")) {
            ok = read_scale_pairs(load, "SCALE_W", set.params.scale_fn_w);
            set.params.w_function = seen.scale_w = ok;
        } else if (is("SCALE_T")) {
            ok = read_temperature_fit(load, set.params.temp_fit);
            set.params.t_function = ok;
        } else if (is("NOISE_PARAMS")) {
            ok = read_noise_params(load, set.config);
        } else if (is("FUNC_COEFF_IDS")) {
            ok = read_coefficients(load, "FUNC_COEFF_IDS", set.func_ids, kFuncIdsCount);
            // Only the Ids coefficients mark the set as holding functions; the other five count
            // only toward seen.function.
            if (ok) set.config.functions_loaded = true;
        } else if (is("TEMP_PARAMS")) {
            ok = read_temp_params(load, set.config);
        } else {
            for (const CoefficientBlock& f : functions) {
                if (!is(f.keyword)) continue;
                ok = read_coefficients(load, f.keyword, f.values, f.count);
                seen.function = seen.function || ok;
            }
        }
        if (!ok) return false;
    }
    return true;
}

}  // namespace

// The old fields are released and the defaults set before the open, so even a failed open leaves
// the set cleared.
LoadStatus read_function_file(ModelSet& set, const char* file, const char* instance_name) {
    release_model_set_fields(set);
    release_model_set_fourier(set);
    set_function_file_defaults(set);
    const char* instance = instance_name ? instance_name : "";

    char reason[128];
    std::FILE* f = open_regular_file(file, reason, sizeof reason);
    if (!f) {
        send_error_message("%s: Cannot open simulation file: %s. %s.", instance, file ? file : "",
                           reason);
        return LoadStatus::kFailed;
    }
    std::error_code ec;
    // The error_code form of file_size reports a failure through ec instead of throwing.
    const auto bytes = std::filesystem::file_size(file, ec);
    DataFileLines lines(f);
    // The line bound is size / 2 + 1, so a 1000-byte file can hold at most 501 value lines. When
    // the size cannot be read, the bound is 1.
    FunctionLoad load{set, lines, LoadPlace{instance, file},
                      ec ? 1 : static_cast<std::int64_t>(bytes) / kSmallestLineBytes + 1};

    bool ok = read_extrinsic_and_intrinsic_heads(load);
    if (ok) {
        const SplineBlocks blocks = read_spline_blocks(load);
        ok = blocks != SplineBlocks::kBad;
        // Absent blocks keep ok true: the load continues to the keyword blocks with splines_loaded
        // false.
        set.config.splines_loaded = blocks == SplineBlocks::kAllRead;
    }
    KeywordsSeen seen;
    if (ok) {
        // Reset just before the keyword blocks, so DEFAULT_N/W and SCALE_N/W blocks in the file
        // are the only source of these values. The fixed noise and temperature values are also put
        // in place here, for the file's blocks to override.
        set.default_n = 1.0;
        set.default_w = 1.0;
        set.params.n_function = 0;
        set.params.w_function = 0;
        set_fixed_model_parameters(set);
        ok = read_keyword_blocks(load, seen);
    }
    // Runs on every path once the open has succeeded.
    std::fclose(f);
    if (!ok) return LoadStatus::kFailed;
    // Missing scale or function blocks are reported but still give kLoaded.
    if (!seen.scale_n) send_error_message("%s: No scale N information!", instance);
    if (!seen.scale_w) send_error_message("%s: No scale W information!", instance);
    if (!seen.function) send_error_message("%s: No function information!", instance);
    return LoadStatus::kLoaded;
}

}  // namespace velka
