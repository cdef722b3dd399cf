// Shared between the checker's parts: where things are in the data file, and
// the checks on a loaded set.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "check/check.h"
#include "datafile/model_set.h"

namespace sim::check {

using namespace velka;

// One key line of a key section.
struct KeyPlace {
    std::string section;
    std::string key;
    std::string value;
    long line = 0;
};

// Line numbers of what the checks talk about, found with the readers' own
// line reader, heading test and key-line splitter.
struct FilePositions {
    std::map<std::string, long> heading_line;  // first line of each section heading
    std::vector<KeyPlace> keys;
    std::vector<long> intrinsic_rows;          // data lines of the INTRINSIC table

    long heading(const std::string& section) const;
    const KeyPlace* key(const std::string& section, const std::string& name) const;
    // Line of table point (i, j) of an INTRINSIC table with n_vds points per row.
    long table_row(int i, int j, int n_vds) const;
};
FilePositions locate_positions(const std::string& file);

// A collector of diagnostics of one file.
struct Findings {
    std::string file;
    std::vector<Diagnostic>& out;
    void add(Severity s, long line, const std::string& section, const std::string& message) {
        out.push_back(Diagnostic{s, file, line, section, message});
    }
};

// Warnings about values that load but are probably not what was meant.
void check_values(const ModelSet& set, const FilePositions& where, Findings& findings);

// Deviations of every interpolant the set holds, and the data ranges.
std::vector<FitDeviation> fit_deviations(const ModelSet& set);
std::vector<AxisRange> data_ranges(const ModelSet& set);

// Quantity names and units of the tables, indexed by TableQuantity.
const char* quantity_name(int q);
const char* quantity_unit(int q);
// The table value at knot (i, j): the spline passes through it, so its
// constant coefficient there is the value the reader stored.
double table_value(const Spline2D& s, int i, int j);
// A quantity whose table is all zero (its column is absent).
bool table_is_empty(const Spline2D& s);

}  // namespace sim::check
