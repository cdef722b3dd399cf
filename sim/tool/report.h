// Presentation of bench results: the operating-point table and JSON.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "bench/operating_point.h"
#include "tool/session.h"

namespace sim::tool {

struct ReportRow {
    std::string quantity;
    double value = 0.0;
    std::string unit;
    std::string source;  // interpolant or how it was obtained
};

std::vector<ReportRow> operating_point_rows(const bench::OperatingPoint& op,
                                            const BenchSession& session);
// `range`: how far the point lies outside the data file's tables.
std::string operating_point_table(const bench::OperatingPoint& op,
                                  const std::vector<ReportRow>& rows, const BenchSession& session,
                                  const bench::Excursions& range);
nlohmann::ordered_json operating_point_json(const bench::OperatingPoint& op,
                                            const std::vector<ReportRow>& rows,
                                            const std::vector<std::string>& provenance,
                                            const bench::Excursions& range);

// JSON cannot hold NaN or infinity: those become strings.
nlohmann::ordered_json json_number(double v);

}  // namespace sim::tool
