// velka-sim trace --describe: the parameters the loaded plugin hands over,
// joined by name with the parameter table's defaults, units and meanings.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "bench_fixture.h"
#include "tool/describe.h"

namespace sim::bench::testing {
namespace {

using Json = nlohmann::ordered_json;

const Json* parameter_named(const Json& device, const std::string& name) {
    for (const Json& p : device.at("parameters"))
        if (p.at("name") == name) return &p;
    return nullptr;
}

TEST(Describe, PluginParametersCarryDefaultUnitAndMeaning) {
    const Json device = tool::describe_device(*plugin().definition);
    ASSERT_EQ(device.at("parameters").size(), 18u);
    for (const Json& p : device.at("parameters")) {
        SCOPED_TRACE(p.dump());
        EXPECT_TRUE(p.contains("default"));
        EXPECT_TRUE(p.contains("unit"));
        EXPECT_FALSE(p.at("meaning").get<std::string>().empty());
    }
    // Values a user relies on when leaving a parameter unset.
    struct Case { const char* name; double default_value; const char* unit; };
    const Case cases[] = {
        {"Simtype", 1.0, ""}, {"CIF_val", 0.0, "F"},   {"DeltaIds", 1.0, ""},
        {"N", -1.0, ""},      {"Diode_Is", 1e-14, "A"}, {"Conv_dy", 0.0, "V"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Json* p = parameter_named(device, c.name);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->at("type"), kParamReal);
        EXPECT_DOUBLE_EQ(p->at("default").get<double>(), c.default_value);
        EXPECT_EQ(p->at("unit"), c.unit);
    }
    // The path has no default: an instance without File has no data.
    const Json* file = parameter_named(device, "File");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->at("type"), kParamString);
    EXPECT_TRUE(file->at("default").is_null());
}

// A plugin parameter the table does not know shows with its name and type
// only; a '|' in a name does not split the Markdown row.
TEST(Describe, ParameterOutsideTheTableShowsWithoutTableColumns) {
    const HostParamDef params[] = {{"Diode_n", kParamReal}, {"Gain|x", kParamReal}};
    HostElementDef def{};
    def.name = "TEST";
    def.num_params = 2;
    def.params = params;

    const Json device = tool::describe_device(def);
    const Json& unknown = device.at("parameters").at(1);
    EXPECT_EQ(unknown, Json({{"name", "Gain|x"}, {"type", kParamReal}}));
    EXPECT_EQ(device.at("parameters").at(0).at("default"), 1.0);
    EXPECT_EQ(device.at("internal_nodes"), 0);

    const std::string table = tool::parameter_markdown(def);
    EXPECT_NE(table.find("| 0 | `Diode_n` | 1 |  | ideality factor"), std::string::npos) << table;
    EXPECT_NE(table.find("| 1 | `Gain\\|x` |  |  |  |\n"), std::string::npos) << table;
}

// Unset parameters of a substitute-host instance take the table's defaults;
// File is no real parameter.
TEST(Describe, NewInstanceHoldsTheDefaults) {
    Instance inst("T1");
    EXPECT_EQ(inst.value("Simtype"), 1.0);
    EXPECT_EQ(inst.value("W"), -1.0);
    EXPECT_EQ(inst.value("Diode_Is"), 1e-14);
    EXPECT_TRUE(std::isnan(inst.value("File")));
    EXPECT_FALSE(inst.set("File", 1.0));
    EXPECT_FALSE(inst.set("Bogus", 1.0));
    EXPECT_EQ(inst.get()->params[0].value.text, nullptr);
}

}  // namespace
}  // namespace sim::bench::testing
