/*
 * Turns a plugin's element definition into a JSON description and a Markdown parameter table. Both
 * walk def.params in order. For each parameter, the name and type come from the plugin, while the
 * default, unit and meaning come from find_param_info when the parameter table knows the name. A
 * null name is treated as empty, and a parameter the table does not know gets no default, unit or
 * meaning.
 */
#include "tool/describe.h"

#include <cstdio>
#include <string_view>

#include "host/parameter_table.h"

using namespace velka;

namespace sim::tool {

namespace {

using Json = nlohmann::ordered_json;

const char* name_of(const HostParamDef& p) { return p.name ? p.name : ""; }

// Name and type as the plugin hands them over, then the table's default,
// unit and meaning when the table knows the name. A string parameter has no
// default: null.
Json describe_parameter(const HostParamDef& p) {
    // Name and type are always present. The other three keys appear only for names the table
    // knows.
    Json j = {{"name", name_of(p)}, {"type", p.type}};
    const ParamInfo* info = find_param_info(name_of(p));
    if (!info) return j;
    // A string parameter's default is JSON null rather than a number.
    j["default"] = info->type == kParamString ? Json(nullptr) : Json(info->default_value);
    j["unit"] = info->unit;
    j["meaning"] = info->meaning;
    return j;
}

// Text for one Markdown table cell: a '|' would end the cell early.
std::string markdown_cell(std::string_view text) {
    std::string cell;
    for (const char c : text) {
        // A backslash goes before each '|', so "a|b" becomes "a\|b" and stays in one cell.
        if (c == '|') cell += '\\';
        cell += c;
    }
    return cell;
}

std::string default_text(const ParamInfo& info) {
    // Markdown says "none" where the JSON gives null. Other defaults use %g, e.g. 0.001 as "0.001"
    // and 1e-12 as "1e-12".
    if (info.type == kParamString) return "none";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", info.default_value);
    return buf;
}

std::string parameter_row(int index, const HostParamDef& p) {
    const ParamInfo* info = find_param_info(name_of(p));
    // An unknown name still gets a row, with empty Default, Unit and Meaning cells. The index
    // counts from 0.
    return "| " + std::to_string(index) + " | `" + markdown_cell(name_of(p)) + "` | " +
           (info ? default_text(*info) : std::string()) + " | " +
           markdown_cell(info ? info->unit : "") + " | " +
           markdown_cell(info ? info->meaning : "") + " |\n";
}

}  // namespace

Json describe_device(const HostElementDef& def) {
    Json params = Json::array();
    for (int i = 0; i < def.num_params; ++i) params.push_back(describe_parameter(def.params[i]));
    // Either sub-definition may be null. Then the internal nodes, capacitors and inductors read 0,
    // and its callbacks read false.
    const HostNonlinearDef* nl = def.nonlinear;
    const HostTransientDef* tr = def.transient;
    return {
        {"device", def.name ? def.name : ""},
        {"external_nodes", def.num_external_nodes},
        {"internal_nodes", nl ? nl->num_internal_nodes : 0},
        {"parameters", params},
        {"callbacks",
         {{"pre_analysis", def.pre_analysis != nullptr},
          {"post_analysis", def.post_analysis != nullptr},
          {"linear", nl && nl->linear},
          {"harmonic_balance", nl && nl->harmonic_balance},
          {"ac", nl && nl->ac},
          {"noise", nl && nl->noise},
          {"transient", tr && tr->transient}}},
        {"transient_elements",
         {{"capacitors", tr ? tr->num_capacitors : 0}, {"inductors", tr ? tr->num_inductors : 0}}},
    };
}

std::string parameter_markdown(const HostElementDef& def) {
    std::string table = "| # | Name | Default | Unit | Meaning |\n|---|---|---|---|---|\n";
    for (int i = 0; i < def.num_params; ++i) table += parameter_row(i, def.params[i]);
    return table;
}

}  // namespace sim::tool
