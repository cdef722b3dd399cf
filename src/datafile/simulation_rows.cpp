// Line walks that both passes of the simulation-file reader share, so that
// the first pass counts exactly the lines the second pass reads.
#include <cctype>
#include <cmath>
#include <cstring>

#include "datafile/simulation_reader_internal.h"
#include "support/diagnostics.h"

namespace velka {
// Any value other than kN gives "table_w". The two names are the keys that walk_scale_section
// matches, so messages quote the file's own spelling of the block.
const char* scale_table_name(ScaleTable table) {
    return table == ScaleTable::kN ? "table_n" : "table_w";
}

namespace {

// Only the first character is tested, so a line with a blank before its '!' or '#' is not a note.
// Note lines are skipped inside a block and do not end it.
bool is_note_line(const char* line) { return line[0] == '!' || line[0] == '#'; }

// How a block of rows ended.
enum class BlockEnd { kEmptyLine, kBoundary, kEndOfFile, kFailed };

// Reads the rows of one block up to an empty line, a section boundary (left
// as the current line) or the end of the file.
BlockEnd walk_scale_rows(DataFileLines& lines, ScaleSectionVisitor& visitor, ScaleTable table) {
    // Stays true until the first row has been handed to the visitor. Blank lines seen before that
    // are skipped, so "table_n", an empty line and then rows still forms one block.
    bool first = true;
    while (lines.advance()) {
        const char* line = lines.text();
        // Returning here, before any further advance, leaves the heading as the current line for
        // the section walk and its caller.
        if (is_section_boundary(line)) return BlockEnd::kBoundary;
        if (is_note_line(line)) continue;
        if (is_blank_line(line)) {
            if (first) continue;           // blank lines before the first row
            return BlockEnd::kEmptyLine;  // an empty line ends the block
        }
        // A refused row stops the walk at once, and walk_scale_section then fails the whole
        // section.
        if (!visitor.row(table, line, lines.line_number())) return BlockEnd::kFailed;
        first = false;
    }
    // Reached only when advance finds no more lines.
    return BlockEnd::kEndOfFile;
}

}  // namespace

// Both passes drive this walk: ScaleRowCounter counts the rows and refuses a second block, and
// ScaleRowReader stores them. The walk returns false only when a visitor call refuses. A section
// boundary or the end of the file returns true, and the boundary stays the current line.
bool walk_scale_section(DataFileLines& lines, ScaleSectionVisitor& visitor) {
    KeyLine key;
    // The line after the empty line that ends the table_n block is looked at
    // only for a block start and for the end of the section: key lines
    // belong before the table_n block.
    bool after_table_n = false;
    while (lines.advance()) {
        const char* line = lines.text();
        if (is_section_boundary(line)) return true;
        // The flag is taken from the previous line and then cleared, so it covers exactly one
        // line. Example: after a table_n block, an empty line and then "default_n 3", that key
        // goes to ignored_key instead of key_line.
        const bool only_blocks = after_table_n;
        after_table_n = false;
        // Comments and blank lines between blocks are skipped, but they still clear the one-line
        // flag.
        if (is_section_comment(line) || is_blank_line(line)) continue;
        split_key_line(line, key);
        // A block starts only at an exact, case-sensitive key "table_n" or "table_w".
        const bool is_n = std::strcmp(key.key, "table_n") == 0;
        const bool is_w = std::strcmp(key.key, "table_w") == 0;
        if (!is_n && !is_w) {
            // ignored_key cannot fail. key_line can refuse a value, and that ends the walk with
            // false.
            if (only_blocks)
                visitor.ignored_key(key, lines.line_number());
            else if (!visitor.key_line(key, lines.line_number()))
                return false;
            continue;
        }
        const ScaleTable table = is_n ? ScaleTable::kN : ScaleTable::kW;
        // The visitor may refuse the start. The first-pass counter does this for a second block of
        // the same table.
        if (!visitor.table_start(table)) return false;
        switch (walk_scale_rows(lines, visitor, table)) {
            case BlockEnd::kFailed: return false;
            case BlockEnd::kBoundary:
            // Either ending closes the whole section with true. A boundary stays current so the
            // file loop can dispatch it next.
            case BlockEnd::kEndOfFile: return true;
            // Only an empty line ending a table_n block sets the flag. After a table_w block, the
            // next key goes through key_line again.
            case BlockEnd::kEmptyLine: after_table_n = is_n; break;
        }
    }
    return true;
}

// Skips comments and blank lines. At a data line it splits up to `checked` values and fails if any
// is not a number; the message counts values from 1. `index` is the number of rows already taken.
// For example, a heading met at index 6 of 12 reports that the section ends after 6 of its 12 data
// lines.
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

// On true, the current line is the first line that is not a top-level comment. On false, the file
// has ended.
bool advance_to_content(DataFileLines& lines) {
    while (lines.advance())
        if (!is_top_level_comment(lines.text())) return true;
    return false;
}

// Takes point counts and stores last indices. For example, nvgs = 5 gives nx = 4 and knots indexed
// 0 to 4, as read_temperature_table uses them. Returns false if any of the four fields came out
// empty.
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

// ---------------------------------------------------------------------------
// Key values
// ---------------------------------------------------------------------------

bool key_value_usable(SimulationLoad& load, const char* section, long line, const char* key,
                      double value) {
    // Finiteness is tested first, so NaN and infinities get their own message. A magnitude exactly
    // equal to kLargestKeyValue passes.
    if (!std::isfinite(value)) {
        report_bad_data(load.place, section, "line %ld: %s = %g is not a finite number.", line,
                        key, value);
        return false;
    }
    if (std::fabs(value) > kLargestKeyValue) {
        report_bad_data(load.place, section,
                        "line %ld: %s = %g is out of range (magnitude at most %g).", line, key,
                        value, kLargestKeyValue);
        return false;
    }
    return true;
}

// Sets *known when the key matches an entry, so callers can report unknown keys apart from bad
// values. It returns false only for a matched key whose value fails key_value_usable. The stored
// value is the written one times the unit. For example, "Lg 50" with the picohenry unit stores
// 5e-11.
bool apply_checked_key(SimulationLoad& load, const char* section, long line, const KeyLine& k,
                       const NumericKey* keys, int count, bool* known) {
    *known = false;
    for (int i = 0; i < count; ++i) {
        if (std::strcmp(k.key, keys[i].name) != 0) continue;
        *known = true;
        const double written = text_to_double(k.value);
        if (!key_value_usable(load, section, line, k.key, written)) return false;
        *keys[i].field = written * keys[i].unit;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Unknown keys and headings
// ---------------------------------------------------------------------------

namespace {

// Caps the quoted text. Each output buffer holds this many characters plus the terminator.
constexpr int kShownTextLength = 40;

// The text as one short printable piece: at most kShownTextLength characters,
// control characters, non-ASCII bytes and quotes shown as '?'.
void printable_piece(const char* text, char* out) {
    // Stops at the terminator or after kShownTextLength characters. Longer text is cut with no
    // mark.
    int n = 0;
    for (; text[n] && n < kShownTextLength; ++n) {
        const auto c = static_cast<unsigned char>(text[n]);
        // Replacing '"' keeps the quotes around the shown text in the message unambiguous.
        out[n] = (c < 0x20 || c >= 0x7f || c == '"') ? '?' : static_cast<char>(c);
    }
    out[n] = '\0';
}

// True while reports are allowed; the first refused one sends the closing line.
bool may_report_unknown(SimulationLoad& load) {
    // With a limit of N, calls 1 to N report. Call N+1 sends the one closing line and pushes the
    // counter past N, so every later call returns false without a message.
    if (load.unknown_reported < kMostUnknownReports) {
        ++load.unknown_reported;
        return true;
    }
    if (load.unknown_reported == kMostUnknownReports) {
        ++load.unknown_reported;
        send_info_message("%s: %s: ... further unknown keys and section headings ignored.\n",
                          load.place.instance, load.place.file);
    }
    return false;
}

// Upper-cases each byte of the key and compares it with words written in upper case, after first
// requiring equal length. For example, "scale" and "Scale" both match "SCALE". Digits and '.' pass
// toupper unchanged, so "fileformat1.2" matches too.
bool is_header_word_in_other_case(const char* key) {
    static const char* const kWords[] = {
        "FILEFORMAT1.2", "EXTRINSIC", "STRUCTURE", "DELAY", "TEMPERATURE", "INTRINSIC",
        "IDS_TEMP", "SCALE", "INTRINSIC_FFT_2D", "INTRINSIC_SPLINE_2D_SMOOTH",
        "INTRINSIC_FFT_3D", "INTRINSIC_SPLINE_3D_SMOOTH"};
    for (const char* w : kWords) {
        const std::size_t n = std::strlen(w);
        if (std::strlen(key) != n) continue;
        bool same = true;
        for (std::size_t i = 0; i < n && same; ++i)
            same = std::toupper(static_cast<unsigned char>(key[i])) == w[i];
        if (same) return true;
    }
    return false;
}

}  // namespace

// Shares the report budget with report_unknown_heading, so unknown keys and headings together stay
// within kMostUnknownReports.
void report_unknown_key(SimulationLoad& load, const char* section, long line, const char* key) {
    if (!may_report_unknown(load)) return;
    char shown[kShownTextLength + 1];
    printable_piece(key, shown);
    send_info_message("%s: %s: %s: line %ld: unknown key \"%s\" ignored.\n", load.place.instance,
                      load.place.file, section, line, shown);
}

void report_unknown_heading(SimulationLoad& load, long line, const char* text) {
    if (!may_report_unknown(load)) return;
    char shown[kShownTextLength + 1];
    printable_piece(text, shown);
    send_info_message("%s: %s: line %ld: unknown section heading \"%s\" ignored.\n",
                      load.place.instance, load.place.file, line, shown);
}

void report_unknown_line(SimulationLoad& load, const char* section, long line, const char* key) {
    // A line whose key is empty gives no report.
    if (key[0] == '\0') return;
    // A key that spells a section heading in any letter case is reported as an unknown heading,
    // without the section name.
    if (is_header_word_in_other_case(key))
        report_unknown_heading(load, line, key);
    else
        report_unknown_key(load, section, line, key);
}

// ---------------------------------------------------------------------------
// Grid checks
// ---------------------------------------------------------------------------

bool define_knot(SimulationLoad& load, const char* section, const char* axis, long line,
                 FloatField1& knots, int index, double value) {
    // Knots are kept in single precision, and finiteness is tested after the conversion. For
    // example, 1e300 is finite as a double but fails here.
    const auto v = static_cast<float>(value);
    if (!std::isfinite(v)) {
        report_bad_data(load.place, section,
                        "line %ld: %s value %d (%g) is not a finite number in single precision.",
                        line, axis, index + 1, value);
        return false;
    }
    // Requires a strict increase: a value equal to the previous knot fails, as does a smaller one.
    if (index > 0 && !(v > knots(index - 1))) {
        report_bad_data(load.place, section,
                        "line %ld: %s values do not increase (value %d is %g after %g).", line,
                        axis, index + 1, static_cast<double>(v),
                        static_cast<double>(knots(index - 1)));
        return false;
    }
    knots(index) = v;
    return true;
}

// Compares in single precision, so two written values that round to the same float count as the
// same knot.
bool repeats_knot(SimulationLoad& load, const char* section, const char* axis, long line,
                  const FloatField1& knots, int index, double value) {
    const auto v = static_cast<float>(value);
    if (v == knots(index)) return true;
    report_bad_data(load.place, section,
                    "line %ld: %s %g differs from %s value %d of the grid (%g); every block must "
                    "lie on the grid of the first.",
                    line, axis, value, axis, index + 1, static_cast<double>(knots(index)));
    return false;
}

}  // namespace velka
