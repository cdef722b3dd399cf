// Line walks that both passes of the simulation-file reader share, so that
// the first pass counts exactly the lines the second pass reads.
#include <cstring>

#include "datafile/simulation_reader_internal.h"

const char* scale_table_name(ScaleTable table) {
    return table == ScaleTable::kN ? "table_n" : "table_w";
}

namespace {

bool is_note_line(const char* line) { return line[0] == '!' || line[0] == '#'; }

// How a block of rows ended.
enum class BlockEnd { kEmptyLine, kBoundary, kEndOfFile, kFailed };

// Reads the rows of one block up to an empty line, a section boundary (left
// as the current line) or the end of the file.
BlockEnd walk_scale_rows(DataFileLines& lines, ScaleSectionVisitor& visitor, ScaleTable table) {
    bool first = true;
    while (lines.advance()) {
        const char* line = lines.text();
        if (is_section_boundary(line)) return BlockEnd::kBoundary;
        if (is_note_line(line)) continue;
        if (is_blank_line(line)) {
            if (first) continue;           // blank lines before the first row
            return BlockEnd::kEmptyLine;  // an empty line ends the block
        }
        if (!visitor.row(table, line)) return BlockEnd::kFailed;
        first = false;
    }
    return BlockEnd::kEndOfFile;
}

}  // namespace

bool walk_scale_section(DataFileLines& lines, ScaleSectionVisitor& visitor) {
    KeyLine key;
    // The line after the empty line that ends the table_n block is looked at
    // only for a block start and for the end of the section: key lines
    // belong before the table_n block.
    bool after_table_n = false;
    while (lines.advance()) {
        const char* line = lines.text();
        if (is_section_boundary(line)) return true;
        const bool only_blocks = after_table_n;
        after_table_n = false;
        if (is_section_comment(line) || is_blank_line(line)) continue;
        split_key_line(line, key);
        const bool is_n = std::strcmp(key.key, "table_n") == 0;
        const bool is_w = std::strcmp(key.key, "table_w") == 0;
        if (!is_n && !is_w) {
            if (!only_blocks) visitor.key_line(key);
            continue;
        }
        const ScaleTable table = is_n ? ScaleTable::kN : ScaleTable::kW;
        if (!visitor.table_start(table)) return false;
        switch (walk_scale_rows(lines, visitor, table)) {
            case BlockEnd::kFailed: return false;
            case BlockEnd::kBoundary:
            case BlockEnd::kEndOfFile: return true;
            case BlockEnd::kEmptyLine: after_table_n = is_n; break;
        }
    }
    return true;
}

bool next_table_row(DataFileLines& lines, const LoadPlace& place, const char* section,
                    std::int64_t index, std::int64_t expected, int checked, DataRow& row) {
    while (lines.advance()) {
        const char* line = lines.text();
        if (is_section_comment(line) || is_blank_line(line)) continue;
        if (is_section_boundary(line)) break;
        split_data_row(line, checked, row);
        if (row.first_text >= 0) {
            report_bad_data(place, section, "line %ld: value %d is not a number.",
                            lines.line_number(), row.first_text + 1);
            return false;
        }
        return true;
    }
    report_bad_data(place, section,
                    "the section ends after %lld of its %lld data lines.",
                    static_cast<long long>(index), static_cast<long long>(expected));
    return false;
}

bool advance_to_content(DataFileLines& lines) {
    while (lines.advance())
        if (!is_top_level_comment(lines.text())) return true;
    return false;
}

bool create_grid3d(Grid3D& g, int nvgs, int nvds, int nt) {
    g.nx = nvgs - 1;
    g.ny = nvds - 1;
    g.nz = nt - 1;
    initmem_f1(g.x, 0, g.nx, 0.0);
    initmem_f1(g.y, 0, g.ny, 0.0);
    initmem_f1(g.z, 0, g.nz, 0.0);
    initmem_f3(g.v, 0, g.nx, 0, g.ny, 0, g.nz, 0.0);
    return !g.x.empty() && !g.y.empty() && !g.z.empty() && !g.v.empty();
}
