/*
 * Asks the loaded plugin, through a query entry point found by name, for the facts of the
 * instance's data file, and measures solved points against the table spans it returns. Excursions
 * keeps, for each combination of side, axis and interpolant, the sample farthest past an edge, and
 * merges points or other Excursions through note. cell and sentences render those edges as a CSV
 * cell or as warning sentences. RangeTally counts a run's points, merges those outside, and prints
 * them once through report.
 */
#include "bench/data_range.h"

#include <cmath>
#include <cstdio>

namespace sim::bench {

namespace {

// Line sink given to the plugin: context is the DataFileFacts passed to the query, null text
// becomes an empty line, and any kind other than error or unit warning goes to infos.
void collect_line(void* context, int kind, const char* text) {
    DataFileFacts& facts = *static_cast<DataFileFacts*>(context);
    std::string line = text ? text : "";
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    switch (kind) {
        case VELKA_LINE_ERROR: facts.errors.push_back(line); break;
        case VELKA_LINE_UNIT_WARNING: facts.unit_warnings.push_back(line); break;
        default: facts.infos.push_back(line); break;
    }
}

std::string number_text(double v) {
    char buf[32];
    // Four significant digits: 2.12345 prints as "2.123".
    std::snprintf(buf, sizeof buf, "%.4g", v);
    return buf;
}

std::string with_unit(double v, const std::string& unit) {
    // An empty unit adds no trailing space: 12 with "degC" gives "12 degC", and 3 with "" gives
    // "3".
    return number_text(v) + (unit.empty() ? "" : " " + unit);
}

std::string axis_name(const std::string& axis) {
    if (axis == "Vgs" || axis == "Vds") return "intrinsic " + axis;
    if (axis == "T") return "channel temperature";
    return axis;
}

// The coordinate of `at` that a span's axis measures; false for an axis the
// point does not have (N or W left at the file's geometry).
bool coordinate(const DataCoordinates& at, const std::string& axis, double& value) {
    if (axis == "Vgs") value = at.vgs;
    else if (axis == "Vds") value = at.vds;
    else if (axis == "T") value = at.temperature_c;
    else if (axis == "N") value = at.n;
    else if (axis == "W") value = at.w;
    else return false;
    // -1 marks N or W left at the file's geometry, so no excursion is measured on that axis.
    if ((axis == "N" || axis == "W") && value == -1.0) return false;
    // Non-finite coordinates are skipped as well.
    return std::isfinite(value);
}

// A point this close to an edge (a fraction of the span's width) counts as
// on it: the series resistances' drops and rounding put the intrinsic
// voltages of a sweep's edge points micro-volts beyond the table.
constexpr double kEdgeTolerance = 1e-4;

}  // namespace

bool query_data_file(const LoadedPlugin& plugin, Instance& instance, DataFileFacts& facts,
                     std::string& error) {
    const auto query = reinterpret_cast<VelkaQueryFn>(plugin.symbol(VELKA_QUERY_ENTRY));
    if (!query) {
        error = "the plugin offers no " VELKA_QUERY_ENTRY;
        return false;
    }
    // Reset so that nothing from an earlier query remains, including collected lines.
    facts = DataFileFacts{};
    VelkaInstanceFacts answer{};
    // The structure's size is passed to the plugin along with it.
    answer.size = sizeof answer;
    // On failure, facts keeps the plugin's lines gathered so far.
    if (query(instance.get(), &answer, collect_line, &facts) == 0) {
        error = "the plugin could not describe the data file";
        return false;
    }
    facts.file_kind = answer.file_kind;
    facts.simtype = answer.simtype;
    facts.rgd_from_table = answer.rgd_from_table != 0;
    facts.ids_over_temperature = answer.ids_over_temperature != 0;
    for (int q = 0; q < VELKA_FACT_QUANTITIES; ++q) facts.source[q] = answer.source[q];
    // Clamped to VELKA_FACT_MAX_SPANS so the loop never reads past the spans array.
    for (int k = 0; k < answer.span_count && k < VELKA_FACT_MAX_SPANS; ++k) {
        const VelkaTableSpan& s = answer.spans[k];
        facts.spans.push_back({s.axis, s.unit, s.interpolant, s.low, s.high});
    }
    return true;
}

void Excursions::note(const Edge& e) {
    for (Edge& known : edges_) {
        // An edge is identified by side, axis and interpolant; at equal distances the known sample
        // stays.
        if (known.above != e.above || known.span.axis != e.span.axis ||
            known.span.interpolant != e.span.interpolant)
            continue;
        if (e.beyond > known.beyond) known = e;
        return;
    }
    edges_.push_back(e);
}

void Excursions::add(const std::vector<TableSpan>& spans, const DataCoordinates& at) {
    for (const TableSpan& span : spans) {
        double value = 0.0;
        if (!coordinate(at, span.axis, value)) continue;
        // Example: a 0 to 5 V span gives 5e-4 V of tolerance, so 5.0003 V counts as inside, while
        // 5.002 V is noted as 0.002 V above, measured from the edge itself.
        const double tolerance = kEdgeTolerance * (span.high - span.low);
        if (value > span.high + tolerance) note({span, true, value, value - span.high});
        else if (value < span.low - tolerance) note({span, false, value, span.low - value});
    }
}

void Excursions::add(const Excursions& other) {
    for (const Edge& e : other.edges_) note(e);
}

std::string Excursions::cell() const {
    std::string out;
    for (const Edge& e : edges_) {
        // One entry per axis and side, the farthest of the spans it leaves.
        bool farther_elsewhere = false;
        // Among entries with the same axis and side, the farthest wins, and a tie goes to the
        // earlier vector element, since address order follows index order.
        for (const Edge& other : edges_)
            if (&other != &e && other.span.axis == e.span.axis && other.above == e.above &&
                (other.beyond > e.beyond || (other.beyond == e.beyond && &other < &e)))
                farther_elsewhere = true;
        if (farther_elsewhere) continue;
        if (!out.empty()) out += "; ";
        // Produces, for example, "Vds +0.002 V".
        out += e.span.axis + " " + (e.above ? "+" : "-") + with_unit(e.beyond, e.span.unit);
    }
    return out;
}

std::vector<std::string> Excursions::sentences() const {
    // Interpolants that share an axis's span and its farthest sample make
    // one sentence.
    std::vector<std::string> out;
    std::vector<bool> told(edges_.size(), false);
    for (std::size_t i = 0; i < edges_.size(); ++i) {
        if (told[i]) continue;
        const Edge& e = edges_[i];
        std::string who = "the " + e.span.interpolant;
        int count = 1;
        for (std::size_t k = i + 1; k < edges_.size(); ++k) {
            const Edge& o = edges_[k];
            // Interpolants merge only when the farthest sample value and both span ends match
            // exactly.
            if (told[k] || o.span.axis != e.span.axis || o.above != e.above || o.value != e.value ||
                o.span.low != e.span.low || o.span.high != e.span.high)
                continue;
            told[k] = true;
            who += " and the " + o.span.interpolant;
            ++count;
        }
        // Example: "intrinsic Vds reaches 5.002 V, 0.002 V above the data (0 to 5 V): the Ids
        // extrapolates".
        out.push_back(axis_name(e.span.axis) + " reaches " + with_unit(e.value, e.span.unit) +
                      ", " + with_unit(e.beyond, e.span.unit) + (e.above ? " above " : " below ") +
                      "the data (" + with_unit(e.span.low, e.span.unit) + " to " +
                      with_unit(e.span.high, e.span.unit) + "): " + who +
                      (count > 1 ? " extrapolate" : " extrapolates"));
    }
    return out;
}

void RangeTally::add(const Excursions& point) {
    // Every point counts, and only points with excursions add to outside and to all.
    ++points;
    if (point.empty()) return;
    ++outside;
    all.add(point);
}

void RangeTally::report(const std::string& what) const {
    if (outside == 0) return;
    // A one-point run gets the singular heading; otherwise the heading gives the count and names
    // the CSV column.
    if (points == 1)
        std::fprintf(stderr, "velka-sim: warning: the %s lies outside the data file's tables:\n",
                     what.c_str());
    else
        std::fprintf(stderr,
                     "velka-sim: warning: %d of %d %s lie outside the data file's tables "
                     "(column '%s'):\n",
                     outside, points, what.c_str(), kExtrapolatedColumn);
    for (const std::string& s : all.sentences())
        std::fprintf(stderr, "velka-sim: warning:   %s\n", s.c_str());
}

}  // namespace sim::bench
