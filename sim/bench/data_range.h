// What the plugin says about the instance's data file, asked through the
// loaded library's query channel, and the solved points measured against the
// spans of the tables that serve the instance: which coordinate leaves which
// table, by how much, and which interpolant then extrapolates.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "host/instance_query.h"
#include "substitute_host.h"

namespace sim::bench {

struct TableSpan {
    std::string axis;         // "Vgs", "Vds", "T", "N", "W"
    std::string unit;         // "V", "degC", ""
    std::string interpolant;  // what extrapolates beyond the span
    double low = 0.0;
    double high = 0.0;
};

struct DataFileFacts {
    int file_kind = 0;  // 1 simulation file, 3 function-coefficient file
    int simtype = -1;
    bool rgd_from_table = false;
    bool ids_over_temperature = false;
    std::array<std::string, VELKA_FACT_QUANTITIES> source;  // interpolant per quantity
    std::vector<TableSpan> spans;
    // The plugin's lines, in the order it gave them.
    std::vector<std::string> errors;
    std::vector<std::string> infos;
    std::vector<std::string> unit_warnings;
};

// Asks the loaded plugin about the instance's data file (the set the plugin
// holds, loaded by it when not yet). False with the reason when the plugin
// offers no query or cannot answer.
bool query_data_file(const LoadedPlugin& plugin, Instance& instance, DataFileFacts& facts,
                     std::string& error);

// A solved point in the data's coordinates. N and W are the instance's
// (-1: the file's own geometry).
struct DataCoordinates {
    double vgs = 0.0;            // intrinsic, V
    double vds = 0.0;            // intrinsic, V
    double temperature_c = 0.0;  // channel, degC
    double n = -1.0;
    double w = -1.0;
};

// The farthest that a set of samples (one point's waveform, one sweep point,
// a whole run) goes past each edge of each span.
class Excursions {
public:
    void add(const std::vector<TableSpan>& spans, const DataCoordinates& at);
    void add(const Excursions& other);
    bool empty() const { return edges_.empty(); }

    // The CSV cell: "Vds +2.1 V; T +12 degC" (signed distance past the
    // edge), empty when every sample lies in the data.
    std::string cell() const;
    // One sentence per edge crossed: quantity, value, distance, edge and the
    // interpolant that extrapolates.
    std::vector<std::string> sentences() const;

private:
    struct Edge {
        TableSpan span;
        bool above = false;
        double value = 0.0;   // the farthest sample
        double beyond = 0.0;  // its distance past the edge, > 0
    };
    void note(const Edge& e);
    std::vector<Edge> edges_;
};

// A run's excursions over all its points, reported once on standard error.
struct RangeTally {
    Excursions all;
    int points = 0;
    int outside = 0;
    void add(const Excursions& point);
    // "velka-sim: warning: ..." lines on standard error; nothing when every
    // point lies in the data. `what` names the points ("dc points"), or the
    // one point of a run that has one ("operating point").
    void report(const std::string& what) const;
};

// The column that marks a row whose point lies outside the data.
inline constexpr const char* kExtrapolatedColumn = "extrapolated";

}  // namespace sim::bench
