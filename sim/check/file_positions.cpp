// Where the sections, key lines and table rows of a simulation file are. Only
// places are looked up here; what the lines mean is the readers' business.
#include <cstdio>
#include <memory>

#include "check/check_internal.h"
#include "datafile/data_lines.h"

using namespace velka;

namespace sim::check {
namespace {

bool is_key_section(SectionHeader h) {
    return h == SectionHeader::kExtrinsic || h == SectionHeader::kStructure ||
           h == SectionHeader::kDelay || h == SectionHeader::kTemperature ||
           h == SectionHeader::kScale;
}

}  // namespace

long FilePositions::heading(const std::string& section) const {
    const auto it = heading_line.find(section);
    return it == heading_line.end() ? 0 : it->second;
}

const KeyPlace* FilePositions::key(const std::string& section, const std::string& name) const {
    // The reader applies every line, so the last one of a repeated key wins.
    const KeyPlace* found = nullptr;
    for (const KeyPlace& k : keys)
        if (k.section == section && k.key == name) found = &k;
    return found;
}

long FilePositions::table_row(int i, int j, int n_vds) const {
    const size_t index = static_cast<size_t>(i) * static_cast<size_t>(n_vds) + j;
    return index < intrinsic_rows.size() ? intrinsic_rows[index] : heading("INTRINSIC");
}

FilePositions locate_positions(const std::string& file) {
    FilePositions where;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(file.c_str(), "r"), std::fclose);
    if (!f) return where;
    DataFileLines lines(f.get());
    SectionHeader current = SectionHeader::kNone;
    KeyLine key;
    while (lines.advance()) {
        const char* text = lines.text();
        if (const SectionHeader h = section_header_of(text); h != SectionHeader::kNone) {
            current = h;
            where.heading_line.emplace(section_name(h), lines.line_number());
            continue;
        }
        if (is_section_comment(text) || is_blank_line(text)) continue;
        if (is_key_section(current)) {
            split_key_line(text, key);
            where.keys.push_back({section_name(current), key.key, key.value, lines.line_number()});
        } else if (current == SectionHeader::kIntrinsic) {
            where.intrinsic_rows.push_back(lines.line_number());
        }
    }
    return where;
}

}  // namespace sim::check
