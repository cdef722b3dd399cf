// Shared between the passes of the simulation-file reader: what the first
// pass learns about the file, the reader's working tables, and the walk over
// the SCALE section that both passes make.
#pragma once

#include <cstdint>

#include "datafile/data_lines.h"
#include "datafile/load_report.h"
#include "datafile/model_set.h"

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
struct SimulationWork {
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
    int table_columns = 0;  // columns of the INTRINSIC table (8..11)
    int table_n_read = 0;   // rows read in the second pass
    int table_w_read = 0;
};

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
bool create_grid3d(Grid3D& g, int nvgs, int nvds, int nt);

// First pass. 1 = structure known, 0 = failed (reported), 3 = not a
// simulation file.
int scan_simulation_file(DataFileLines& lines, SimulationLoad& load);
// Second pass. True when every section was read.
bool read_simulation_sections(DataFileLines& lines, SimulationLoad& load);

// --- the SCALE section, walked alike by both passes ---

enum class ScaleTable { kN, kW };
const char* scale_table_name(ScaleTable table);

class ScaleSectionVisitor {
public:
    virtual ~ScaleSectionVisitor() = default;
    virtual void key_line(const KeyLine& line) = 0;
    virtual bool table_start(ScaleTable table) = 0;  // false: fail the read
    virtual bool row(ScaleTable table, const char* line) = 0;
};

// Walks the SCALE section from the line after its header: key lines, then
// "table_n" and "table_w" blocks of rows, each ended by an empty line. The
// line right after the empty line ending a table_n block is looked at only
// for a block start or the section's end. On return the current line ends
// the section (a header) or the file has ended.
bool walk_scale_section(DataFileLines& lines, ScaleSectionVisitor& visitor);

// Reads the next data line of a table (section comments and blank lines are
// skipped). A header line or the end of the file before it is reported as a
// section that ends early. `checked` tokens must be numbers.
bool next_table_row(DataFileLines& lines, const LoadPlace& place, const char* section,
                    std::int64_t index, std::int64_t expected, int checked, DataRow& row);
