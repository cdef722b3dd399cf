// The query channel of the loaded library: the facts of an instance's data
// file come from the set the library holds (no second read), a file not yet
// loaded is loaded with its lines handed to the caller, and the unit
// warnings of tables written in SI units come with the answer.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "host/instance_query.h"
#include "host/plugin_fixture.h"

namespace velka_test {
namespace {

struct Answer {
    int status = 0;
    VelkaInstanceFacts facts{};
    std::vector<std::pair<int, std::string>> lines;

    const VelkaTableSpan* span(const std::string& axis, const std::string& interpolant_part) const {
        for (int k = 0; k < facts.span_count; ++k)
            if (axis == facts.spans[k].axis &&
                std::string(facts.spans[k].interpolant).find(interpolant_part) != std::string::npos)
                return &facts.spans[k];
        return nullptr;
    }
    int count(int kind, const std::string& part) const {
        int n = 0;
        for (const auto& [k, text] : lines) n += k == kind && text.find(part) != std::string::npos;
        return n;
    }
};

class InstanceQueryTest : public PluginTest {
protected:
    static Answer ask(sim::Instance& inst) {
        const auto query = reinterpret_cast<VelkaQueryFn>(loaded_plugin().symbol(VELKA_QUERY_ENTRY));
        EXPECT_NE(query, nullptr);
        Answer a;
        a.facts.size = sizeof a.facts;
        if (!query) return a;
        a.status = query(
            inst.get(), &a.facts,
            [](void* context, int kind, const char* text) {
                static_cast<Answer*>(context)->lines.emplace_back(kind, text);
            },
            &a);
        return a;
    }
};

// The table of the small device spans Vgs -1.5..0.5 V and Vds 0..4 V.
TEST_F(InstanceQueryTest, AnswersFromTheSetLoadedBySetUpWithoutReadingTheFileAgain) {
    sim::Instance inst("T1");
    inst.set_file(write_device("dev.sim"));
    inst.set("Use_Rgd", 1.0);
    ASSERT_EQ(sim::call_pre(def(), inst), 1);
    host().reset_record();

    const Answer a = ask(inst);
    ASSERT_EQ(a.status, 1);
    EXPECT_TRUE(a.lines.empty()) << a.lines.front().second;  // no load, no warning
    EXPECT_TRUE(host().infos.empty() && host().errors.empty());
    EXPECT_EQ(a.facts.file_kind, 1);
    EXPECT_EQ(a.facts.simtype, 1);
    EXPECT_EQ(a.facts.rgd_from_table, 1);
    EXPECT_EQ(a.facts.ids_over_temperature, 0);
    EXPECT_STREQ(a.facts.source[VELKA_FACT_IDS], "2-D spline of the INTRINSIC table");
    EXPECT_STREQ(a.facts.source[VELKA_FACT_RGD], "2-D spline of the INTRINSIC table");
    EXPECT_STREQ(a.facts.source[VELKA_FACT_TAU], "constant (DELAY section)");
    const VelkaTableSpan* vgs = a.span("Vgs", "INTRINSIC");
    const VelkaTableSpan* vds = a.span("Vds", "INTRINSIC");
    ASSERT_TRUE(vgs && vds);
    EXPECT_DOUBLE_EQ(vgs->low, -1.5);
    EXPECT_DOUBLE_EQ(vgs->high, 0.5);
    EXPECT_DOUBLE_EQ(vds->low, 0.0);
    EXPECT_DOUBLE_EQ(vds->high, 4.0);
    EXPECT_EQ(a.span("T", ""), nullptr);  // no table over temperature
    EXPECT_EQ(a.span("N", ""), nullptr);  // the file's own geometry

    // Without Use_Rgd, and with the smoothed kind the file lacks, the answer
    // follows the instance.
    inst.set("Use_Rgd", 0.0);
    inst.set("Simtype", 3.0);
    const Answer b = ask(inst);
    ASSERT_EQ(b.status, 1);
    EXPECT_EQ(b.facts.rgd_from_table, 0);
    EXPECT_STREQ(b.facts.source[VELKA_FACT_RGD], "constant 0.1 ohm (no Rgd column or Use_Rgd = 0)");
    EXPECT_EQ(b.facts.simtype, 3);
    EXPECT_EQ(b.facts.span_count, 0);  // nothing serves the kind: no spans to leave
}

TEST_F(InstanceQueryTest, LoadsAFileNotYetLoadedAndHandsItsLinesToTheCaller) {
    sim::Instance inst("T1");
    std::string text = small_device_file();
    text.replace(text.find("Rg = 2.0"), 8, "Rg=2.0");
    inst.set_file(scratch_.write_file("dev.sim", text));

    const Answer a = ask(inst);
    ASSERT_EQ(a.status, 1);
    EXPECT_EQ(a.count(VELKA_LINE_INFO, "loading dev.sim"), 1);
    EXPECT_EQ(a.count(VELKA_LINE_INFO, "Rg=2.0"), 1);
    EXPECT_TRUE(host().infos.empty() && host().errors.empty()) << "the lines went to the caller";
    // The set stays loaded: a callback finds it, and the host's windows are
    // the channels again.
    ASSERT_EQ(sim::call_linear(def(), inst, 0.0), 1);
    sim::Instance nameless("T2");
    EXPECT_EQ(sim::call_pre(def(), nameless), 0);
    EXPECT_EQ(host().errors.size(), 1u);

    // A missing file and a record of another size are refused.
    sim::Instance missing("T3");
    missing.set_file((scratch_.path() / "none.sim").string());
    const Answer m = ask(missing);
    EXPECT_EQ(m.status, 0);
    EXPECT_GE(m.count(VELKA_LINE_ERROR, "none.sim"), 1);
    const auto query = reinterpret_cast<VelkaQueryFn>(loaded_plugin().symbol(VELKA_QUERY_ENTRY));
    VelkaInstanceFacts small{};
    small.size = sizeof small - 8;
    EXPECT_EQ(query(inst.get(), &small, [](void*, int, const char*) {}, nullptr), 0);
}

// A table of 2 temperatures x 3 Vgs x 3 Vds serves the drain current; the
// geometry table serves N when the instance scales.
TEST_F(InstanceQueryTest, SpansOfTheTemperatureAndScalingTables) {
    SmallDeviceOptions o;
    o.default_n = 2;
    o.table_n_rows = "1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1\n"
                     "8 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1\n";
    std::string text = small_device_file(o) + "IDS_TEMP\n";
    for (const double t : {25.0, 125.0})
        for (const double vgs : {-1.5, -0.5, 0.5})
            for (const double vds : {0.0, 2.0, 4.0})
                text += std::to_string(t) + " " + std::to_string(vgs) + " " + std::to_string(vds) +
                        " " + std::to_string((vgs + 2.0) * vds * (1.0 - t / 1000.0)) + "\n";
    sim::Instance inst("T1");
    inst.set_file(scratch_.write_file("temp.sim", text));
    inst.set("N", 4.0);
    const Answer a = ask(inst);
    ASSERT_EQ(a.status, 1) << (a.lines.empty() ? "" : a.lines.front().second);
    EXPECT_EQ(a.facts.ids_over_temperature, 1);
    EXPECT_STREQ(a.facts.source[VELKA_FACT_IDS], "3-D spline over temperature of the IDS_TEMP table");
    const VelkaTableSpan* t = a.span("T", "IDS_TEMP");
    ASSERT_NE(t, nullptr);
    EXPECT_DOUBLE_EQ(t->low, 25.0);
    EXPECT_DOUBLE_EQ(t->high, 125.0);
    EXPECT_STREQ(t->unit, "degC");
    const VelkaTableSpan* n = a.span("N", "table_n");
    ASSERT_NE(n, nullptr);
    EXPECT_DOUBLE_EQ(n->low, 1.0);
    EXPECT_DOUBLE_EQ(n->high, 8.0);
}

// The small device's table with its capacitance and drain-current columns
// multiplied (columns: Vgs Vds Cgs Cgd Cds Ri Ids G Rgd Tauif Rd).
std::string scaled_device_file(double capacitance_factor, double ids_factor) {
    std::string scaled;
    bool intrinsic = false;
    std::istringstream lines(small_device_file());
    for (std::string line; std::getline(lines, line);) {
        if (line == "INTRINSIC") {
            intrinsic = true;
        } else if (intrinsic && !line.empty() && !std::isalpha(static_cast<unsigned char>(line[0]))) {
            std::istringstream in(line);
            std::vector<double> v;
            for (double x; in >> x;) v.push_back(x);
            for (int c : {2, 3, 4}) v[c] *= capacitance_factor;
            v[6] *= ids_factor;
            line.clear();
            for (double x : v) {
                char buf[40];
                std::snprintf(buf, sizeof buf, "%s%.9g", line.empty() ? "" : " ", x);
                line += buf;
            }
        } else {
            intrinsic = false;
        }
        scaled += line + "\n";
    }
    return scaled;
}

// Capacitances written in farads and a drain current in amperes are read in
// fF and mA: one warning per doubtful column, none for the plain file.
TEST_F(InstanceQueryTest, WarnsOfTablesWrittenInSiUnits) {
    struct Case {
        const char* what;
        double capacitance_factor, ids_factor;
        int farads, amperes;
    };
    const Case cases[] = {
        {"as written", 1.0, 1.0, 0, 0},
        {"capacitances in F", 1e-15, 1.0, 3, 0},
        {"Ids in A", 1.0, 1e-3, 0, 1},  // 0.1 mA at most: gm / (2 pi Cgs) near 0.1 GHz
    };
    int k = 0;
    for (const Case& c : cases) {
        sim::Instance inst("T1");
        inst.set_file(scratch_.write_file("units" + std::to_string(k++) + ".sim",
                                          scaled_device_file(c.capacitance_factor, c.ids_factor)));
        const Answer a = ask(inst);
        ASSERT_EQ(a.status, 1) << c.what;
        EXPECT_EQ(a.count(VELKA_LINE_UNIT_WARNING, "looks like farads"), c.farads) << c.what;
        EXPECT_EQ(a.count(VELKA_LINE_UNIT_WARNING, "looks like amperes"), c.amperes) << c.what;
        if (c.farads > 0) {
            for (const char* name : {"|Cgs| is", "|Cgd| is", "|Cds| is"})
                EXPECT_EQ(a.count(VELKA_LINE_UNIT_WARNING, name), 1) << name;
        }
    }
}

}  // namespace
}  // namespace velka_test
