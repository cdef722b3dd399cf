// The bench's CSV tables as JSON, with the CSV's own column names: the
// comment lines as "comments", then "columns" and one object per row.
// Numbers stay numbers; "nan" becomes null and "inf"/"-inf" stay the strings
// they are (JSON has no infinities); other cells are strings.
#pragma once

#include <string>

namespace sim::bench {

std::string csv_to_json(const std::string& csv);

}  // namespace sim::bench
