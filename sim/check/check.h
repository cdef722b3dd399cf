// The data-file checker: loads a device data file through the model's own
// readers, turns their messages into file:line diagnostics, looks for values
// that load but are probably not what the modeller meant, and reports how far
// each interpolant strays from the table and where the data ends.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sim::check {

enum class Severity { kError, kWarning, kNote };
const char* severity_name(Severity s);

// One finding. `line` is 0 when it belongs to no line of the file.
struct Diagnostic {
    Severity severity = Severity::kNote;
    std::string file;
    long line = 0;
    std::string section;  // section heading of the file, empty when none
    std::string message;
};

// Largest deviation of one interpolant of one quantity.
struct FitDeviation {
    std::string quantity;  // "Ids", "Cgs", ...
    std::string unit;      // unit of the table values
    std::string kind;      // "spline", "fourier", "smoothed spline", "file fourier"
    int simtype = 0;       // the Simtype that selects this interpolant
    double at_knots = 0.0;      // max |model - table| over the table's knots
    double at_midpoints = 0.0;  // max |model - reference| over the cell centres
    double table_span = 0.0;    // max - min of the table values
};

// An axis of a data range beyond which values are extrapolated.
struct AxisRange {
    std::string what;  // e.g. "Vgs of the INTRINSIC table"
    std::string unit;
    double low = 0.0;
    double high = 0.0;
};

struct CheckOptions {
    std::string file;
    bool strict = false;      // warnings count as failures
    bool with_notes = true;   // fit deviations and ranges
};

struct CheckReport {
    std::string file;
    bool loaded = false;          // the readers accepted the file
    std::string file_kind;        // "simulation file", "function-coefficient file"
    std::vector<Diagnostic> diagnostics;  // in the order found
    std::vector<FitDeviation> fits;
    std::vector<AxisRange> ranges;

    int count(Severity s) const;
};

CheckReport check_data_file(const CheckOptions& options);

// Exit status: 0 clean, 1 with errors (or warnings when strict).
int check_exit_status(const CheckReport& report, bool strict);

// "file:line: severity: message" lines (":line" left out when 0).
std::string format_gnu(const CheckReport& report);
// One JSON document.
std::string format_json(const CheckReport& report);

// --- pieces, exposed for the tests ---

// A message of the readers, "<instance>: <file>: <SECTION>: line <n>: <problem>"
// or any shorter form, turned into a diagnostic of the given severity. The
// two information lines about ignored keys and section headings become
// warnings with the name the line most likely meant.
Diagnostic diagnostic_from_reader_message(const std::string& text, const std::string& instance,
                                          const std::string& file, Severity severity);
// True when `text` is the readers' information line about an ignored key or
// section heading.
bool is_ignored_line_message(const std::string& text);

// The known name that `written` most likely means: a case-insensitive match,
// a glued "key=value", or the closest name within a small edit distance.
std::optional<std::string> likely_name(const std::string& written,
                                       std::span<const char* const> known);

// Reference value at the centre of cell (i, j) of a table of values z
// (row-major, nx x ny points on knots x, y): the tensor product of local
// cubics through up to four neighbouring knots along each axis.
double cell_centre_reference(std::span<const double> x, std::span<const double> y,
                             std::span<const double> z, int i, int j);

// Places of gds ringing in a table of currents (row-major over Vgs rows and
// Vds columns): segment (i, j) between Vds knots j and j+1 whose slope sign
// differs from both neighbouring segments of its row, while the rows on
// either side keep one sign across the same three segments. Steps smaller
// than a millionth of the largest |z| count as flat and flip nothing.
struct TablePoint {
    int i = 0;
    int j = 0;
};
std::vector<TablePoint> gds_sign_flips(std::span<const double> z, int rows, int columns);

}  // namespace sim::check
