/*
 * Turns a CSV text into an ordered JSON document with "comments", "columns" and "rows". Lines
 * beginning with '#' become comment strings, with one following space dropped. The first other
 * non-empty line names the columns, and each later line becomes an object keyed by those names.
 * Cells are split on every comma with no quoting, and cell_value turns each one into null, a
 * number or a string.
 */
#include "bench/json_table.h"

#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "bench/sweep_range.h"

namespace sim::bench {

namespace {

using Json = nlohmann::ordered_json;

std::vector<std::string> cells_of(const std::string& line) {
    std::vector<std::string> cells;
    std::stringstream in(line);
    for (std::string cell; std::getline(in, cell, ',');) cells.push_back(cell);
    // getline yields no cell after a trailing comma, so "a,b," would give only two cells; this
    // adds the empty third one.
    if (!line.empty() && line.back() == ',') cells.emplace_back();
    return cells;
}

Json cell_value(const std::string& text) {
    // Only these two spellings become null; text that parse_decimal yields a value for becomes a
    // number, and anything else stays a string.
    if (text == "nan" || text == "-nan") return nullptr;
    if (const std::optional<double> v = parse_decimal(text)) return *v;
    return text;
}

}  // namespace

std::string csv_to_json(const std::string& csv) {
    Json comments = Json::array(), rows = Json::array();
    std::vector<std::string> columns;
    std::stringstream in(csv);
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        if (line.front() == '#') {
            comments.push_back(line.size() > 1 && line[1] == ' ' ? line.substr(2) : line.substr(1));
            continue;
        }
        if (columns.empty()) {
            columns = cells_of(line);
            continue;
        }
        const std::vector<std::string> cells = cells_of(line);
        Json row = Json::object();
        // A row shorter than the header gets null in its missing columns, and cells beyond the
        // header's count are dropped.
        for (std::size_t i = 0; i < columns.size(); ++i)
            row[columns[i]] = i < cells.size() ? cell_value(cells[i]) : Json(nullptr);
        rows.push_back(std::move(row));
    }
    const Json doc = {{"comments", comments}, {"columns", columns}, {"rows", rows}};
    return doc.dump(1) + "\n";
}

}  // namespace sim::bench
