// Shared between the passes of the simulation-file reader: what the first
// pass learns about the file, the reader's working tables, and the walk over
// the SCALE section that both passes make.
#pragma once

#include <cstdint>

#include "datafile/data_lines.h"
#include "datafile/load_report.h"
#include "datafile/load_status.h"
#include "datafile/model_set.h"
#include "datafile/model_set_defaults.h"
#include "support/tracked_alloc.h"

namespace velka {
// Table column (3..11) of each quantity's values, as quantity indices.
inline constexpr int kFirstQuantityColumn = 2;  // 0-based column of Cgs
inline constexpr TableQuantity kColumnQuantity[kNumTableQuantities] = {
    kCgs, kCgd, kCds, kRi, kIds, kG, kRgd, kTauif, kRd};
inline constexpr int kMinTableColumns = 8;
inline constexpr int kMaxTableColumns = 11;
inline constexpr int kScaleRowValues = 19;  // N or W, then 18 factors
inline constexpr int kIdsTempMaxValues = 5;
inline constexpr int kIdsTempValues = 4;    // T, Vgs, Vds, Ids

// What the first pass learned.
struct SimulationLayout {
    bool format_seen = false;
    bool table_seen = false;
    int n_vgs = 0;
    int n_vds = 0;
    bool idsT_seen = false;
    int idsT_nt = 0;
    int idsT_nvgs = 0;
    int idsT_nvds = 0;
    bool scale_seen = false;
    int table_n_rows = 0;  // 0: no table_n block
    int table_w_rows = 0;
    // Upper bound on the data lines the file can hold; every count that a
    // header announces is checked against it before anything is allocated.
    std::int64_t max_data_lines = 0;
};

// The reader's working storage, released before it returns.
//
// Two reservations of large pages, so that the load's blocks cost a few
// faults instead of one every 4 KiB: `working_pages` holds the working tables
// and the buffer a temperature-spline cache is read through, and goes back
// when the work is released; `kept_pages` holds what the model keeps from the
// caches (the surfaces' block and the temperature spline's packed block with
// their knots), and goes back when the model releases them.
struct SimulationWork {
    SharedLargePages working_pages;
    SharedLargePages kept_pages;
    Grid2D table[kNumTableQuantities];
    Grid2DDouble twin[kNumTableQuantities];
    Spline2DDouble twin_spline[kNumTableQuantities];
    Grid3D idsT;
    Grid3D smooth3d;
    Grid2D smooth[kNumTableQuantities];
};
void release_simulation_work(SimulationWork& work);

// Everything the passes share.
struct SimulationLoad {
    ModelSet& set;
    LoadPlace place;
    SimulationLayout layout;
    SimulationWork work;
    bool table_read = false;
    long table_header_line = 0;  // line of the INTRINSIC header the table was read from
    int table_columns = 0;  // columns of the INTRINSIC table (8..11)
    int table_n_read = 0;   // rows read in the second pass
    int table_w_read = 0;
    int unknown_reported = 0;  // unknown keys and headings reported so far
};

// Bounds of the values a key line may give, in the unit written in the file:
// anything larger in magnitude is refused, because the products the model
// forms from it (charges, time constants, scale ratios) would overflow.
inline constexpr double kLargestKeyValue = 1e12;

// A key value is a finite number no larger than kLargestKeyValue; otherwise
// the line is reported (section, line, key, value) and false is given.
[[nodiscard]] bool key_value_usable(SimulationLoad& load, const char* section, long line,
                                    const char* key, double value);
// The numeric key that the line names, with its value checked; false (and a
// report) for a value that is refused. `known` tells whether the key is one
// of `keys`.
[[nodiscard]] bool apply_checked_key(SimulationLoad& load, const char* section, long line,
                                     const KeyLine& k, const NumericKey* keys, int count,
                                     bool* known);

// Unknown keys and section headings go to the information channel, one line
// each, at most kMostUnknownReports per load and then one closing line.
inline constexpr int kMostUnknownReports = 20;
void report_unknown_key(SimulationLoad& load, const char* section, long line, const char* key);
void report_unknown_heading(SimulationLoad& load, long line, const char* text);
// A key that is a section header word in other letter case is reported as an
// unknown heading, any other unknown key as an unknown key.
void report_unknown_line(SimulationLoad& load, const char* section, long line, const char* key);

// Second-pass grid checks. The first row of a table defines a knot of an
// axis (finite in single precision, greater than the knot before it); every
// later row must repeat it. Each failure names the line.
[[nodiscard]] bool define_knot(SimulationLoad& load, const char* section, const char* axis,
                               long line, FloatField1& knots, int index, double value);
[[nodiscard]] bool repeats_knot(SimulationLoad& load, const char* section, const char* axis,
                                long line, const FloatField1& knots, int index, double value);

// Key lines up to the next section; `apply` sees each. The current line is
// then the section's end (or the file has ended).
template <typename Apply>
void read_key_section(DataFileLines& lines, Apply apply) {
    KeyLine key;
    while (lines.advance()) {
        const char* line = lines.text();
        if (is_section_boundary(line)) return;
        if (is_section_comment(line)) continue;
        split_key_line(line, key);
        apply(key);
    }
}

// Reads lines until one that is not a top-level comment; false at the end.
bool advance_to_content(DataFileLines& lines);

// Creates the knot vectors and the value field of a three-dimensional table
// of nvgs x nvds x nt points (all zero). False when a field could not be made.
[[nodiscard]] bool create_grid3d(Grid3D& g, int nvgs, int nvds, int nt);

// First pass. kLoaded: the structure is known; kFailed: reported;
// kNotThisFormat: not a simulation file.
LoadStatus scan_simulation_file(DataFileLines& lines, SimulationLoad& load);
// Second pass. True when every section was read.
[[nodiscard]] bool read_simulation_sections(DataFileLines& lines, SimulationLoad& load);
// The INTRINSIC table's values once more, in double precision, into the
// twins (created here) for the Fourier fit; the second pass keeps them in
// single precision only. A file whose table no longer matches what the
// second pass read is reported. True when every value was read.
[[nodiscard]] bool reread_intrinsic_values(SimulationLoad& load);

// --- the SCALE section, walked alike by both passes ---

enum class ScaleTable { kN, kW };
const char* scale_table_name(ScaleTable table);

class ScaleSectionVisitor {
public:
    virtual ~ScaleSectionVisitor() = default;
    // Each gives false to fail the read; `line` is the line number.
    virtual bool key_line(const KeyLine& key, long line) = 0;
    virtual bool table_start(ScaleTable table) = 0;
    virtual bool row(ScaleTable table, const char* text, long line) = 0;
    // A key line after a table_n block, which is not read.
    virtual void ignored_key(const KeyLine&, long) {}
};

// Walks the SCALE section from the line after its header: key lines, then
// "table_n" and "table_w" blocks of rows, each ended by an empty line. The
// line right after the empty line ending a table_n block is looked at only
// for a block start or the section's end. On return the current line ends
// the section (a header) or the file has ended.
[[nodiscard]] bool walk_scale_section(DataFileLines& lines, ScaleSectionVisitor& visitor);

// Reads the next data line of a table (section comments and blank lines are
// skipped). A header line or the end of the file before it is reported as a
// section that ends early. `checked` tokens must be numbers.
[[nodiscard]] bool next_table_row(DataFileLines& lines, const LoadPlace& place, const char* section,
                                  std::int64_t index, std::int64_t expected, int checked,
                                  DataRow& row);

}  // namespace velka
