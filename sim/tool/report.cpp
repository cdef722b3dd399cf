/*
 * Turns a solved operating point into a report. operating_point_rows builds one list of quantity,
 * value, unit and source rows from the node voltages, currents and intrinsic elements.
 * operating_point_table renders that same list as fixed-width text, and operating_point_json
 * renders it as JSON, so a row added there shows in both. The table's header names the file,
 * Simtype, ambient and solver. The JSON adds provenance, the residual history and the raw node
 * voltages. Both end with the Excursions notes, and json_number keeps non-finite values writable.
 */
#include "tool/report.h"

#include <cmath>
#include <cstdio>

namespace sim::tool {

using bench::Node;

std::vector<ReportRow> operating_point_rows(const bench::OperatingPoint& op,
                                            const BenchSession& session) {
    const bench::NodeVoltages& v = op.solution.v;
    const bench::IntrinsicElements& e = op.elements;
    // Each row's source is the interpolant the plugin named for that quantity. When the plugin
    // gave no facts, every such row carries the same "unknown" text instead.
    const auto source = [&](VelkaFactQuantity q) {
        return session.has_facts ? session.facts.source[q]
                                 : std::string("unknown (the plugin describes no interpolant)");
    };
    const std::string solved = "solved";
    // The order of these rows is the order of the table lines and of the JSON "quantities" array.
    // Vg and Vd are the fixture's terminal voltages; Vgs and Vds are the intrinsic ones the solver
    // found.
    return {
        {"Vg (gate terminal)", v[bench::kGate], "V", "fixture"},
        {"Vd (drain terminal)", v[bench::kDrain], "V", "fixture"},
        {"Vgs (intrinsic, V5-V7)", op.vgs_intrinsic, "V", solved},
        {"Vds (intrinsic, V6-V7)", op.vds_intrinsic, "V", solved},
        {"V(8) gate behind Lg", v[bench::kGateMid], "V", solved},
        {"V(9) drain behind Ld", v[bench::kDrainMid], "V", solved},
        {"V(17) source behind Ls", v[bench::kSourceMid], "V", solved},
        {"Id (into drain)", op.solution.id, "A", std::string("Ids: ") + source(VELKA_FACT_IDS)},
        {"Ig (into gate)", op.solution.ig, "A", "gate diodes"},
        {"Is (into source)", op.solution.is, "A", solved},
        {"T channel (node 0)", op.channel_temperature_c, "degC",
         session.circuit.fixture.isothermal ? "isothermal (tied to ambient)" : "self-heating"},
        {"P dissipated (Vg*Ig+Vd*Id)", op.dissipated_power_w, "W", solved},
        {"gm", e.gm, "S", source(VELKA_FACT_IDS)},
        {"gds (incl. breakdown)", e.gds, "S", source(VELKA_FACT_IDS)},
        {"Cgs", e.cgs, "F", source(VELKA_FACT_CGS)},
        {"Cgd", e.cgd, "F", source(VELKA_FACT_CGD)},
        {"Cds", e.cds, "F", source(VELKA_FACT_CDS)},
        {"Ri", e.ri, "ohm", source(VELKA_FACT_RI)},
        {"Rgd", e.rgd, "ohm", source(VELKA_FACT_RGD)},
        {"tau", e.tau, "s", source(VELKA_FACT_TAU)},
        {"G (dispersion)", e.g, "S", source(VELKA_FACT_G)},
    };
}

std::string operating_point_table(const bench::OperatingPoint& op,
                                  const std::vector<ReportRow>& rows, const BenchSession& session,
                                  const bench::Excursions& range) {
    std::string out;
    char line[256];
    // snprintf stops each line at 255 characters and a terminator, so no line can run past the
    // 256-byte buffer.
    std::snprintf(line, sizeof line, "Operating point of %s, Simtype %g, ambient %g degC, %s\n",
                  session.instance->file().c_str(), session.instance->value("Simtype"),
                  session.circuit.fixture.ambient_c,
                  session.circuit.fixture.isothermal ? "isothermal" : "self-heating");
    out += line;
    std::snprintf(line, sizeof line, "solved by %s in %d iterations, residual %.2g A\n\n",
                  op.solution.method.c_str(), op.solution.iterations, op.solution.residual);
    out += line;
    // Column layout: quantity left-aligned in 30 characters, value right-aligned in 14 with six
    // significant digits (%14.6g), unit left-aligned in 5, then the source with no width.
    std::snprintf(line, sizeof line, "%-30s %14s  %-5s  %s\n", "Quantity", "Value", "Unit",
                  "Source");
    out += line;
    for (const ReportRow& r : rows) {
        std::snprintf(line, sizeof line, "%-30s %14.6g  %-5s  %s\n", r.quantity.c_str(), r.value,
                      r.unit.c_str(), r.source.c_str());
        out += line;
    }
    // The section on the data file's tables is written only when the point lies outside at least
    // one of them.
    if (!range.empty()) {
        out += "\nOutside the data file's tables:\n";
        for (const std::string& s : range.sentences()) out += "  " + s + "\n";
    }
    return out;
}

nlohmann::ordered_json json_number(double v) {
    // A finite value passes through as a number, for example 1.5. NaN becomes "nan", and infinity
    // becomes "inf" or "-inf" by its sign.
    if (std::isfinite(v)) return v;
    return std::isnan(v) ? "nan" : (v > 0 ? "inf" : "-inf");
}

nlohmann::ordered_json operating_point_json(const bench::OperatingPoint& op,
                                            const std::vector<ReportRow>& rows,
                                            const std::vector<std::string>& provenance,
                                            const bench::Excursions& range) {
    nlohmann::ordered_json quantities = nlohmann::ordered_json::array();
    for (const ReportRow& r : rows)
        quantities.push_back({{"quantity", r.quantity},
                              {"value", json_number(r.value)},
                              {"unit", r.unit},
                              {"source", r.source}});
    nlohmann::ordered_json nodes = nlohmann::ordered_json::array();
    // Node voltages go out unlabelled, in the order of the solution vector.
    for (double x : op.solution.v) nodes.push_back(json_number(x));
    nlohmann::ordered_json residuals = nlohmann::ordered_json::array();
    for (double x : op.solution.residual_history) residuals.push_back(json_number(x));
    // ordered_json keeps these keys in the order written here. The extrapolated column uses the
    // bench's column name and the same cell text the CSV tables use.
    return {{"provenance", provenance},
            {"solver",
             {{"method", op.solution.method},
              {"iterations", op.solution.iterations},
              {"residual_A", json_number(op.solution.residual)},
              {"residual_history_A", residuals}}},
            {"node_voltages", nodes},
            {"quantities", quantities},
            {bench::kExtrapolatedColumn, range.cell()},
            {"extrapolation", range.sentences()}};
}

}  // namespace sim::tool
