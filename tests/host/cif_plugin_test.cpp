// The delay capacitance Cif of a data file that gives none comes from the
// CIF_val of the instance that loads the file, from the first analysis on,
// and stays with that set whatever other instances run later.
#include <cmath>
#include <cstdio>
#include <string>

#include "host/plugin_fixture.h"

using namespace velka;

namespace {

using velka_test::PluginTest;

constexpr double kOmega = 2 * M_PI * 5e9;
constexpr double kUnsetCif = 1e-19;  // F: what CIF_val = 0 stands for

class CifTest : public PluginTest {
protected:
    std::string write_device_without_cif(const std::string& name) {
        velka_test::SmallDeviceOptions o;
        o.cif = -1.0;  // no Cif key in the file
        return write_device(name, o);
    }

    static void prepare(sim::Instance& inst, const std::string& file, double cif_val) {
        inst.set_file(file);
        inst.set("Use_tauif", 1.0);
        inst.set("CIF_val", cif_val);
    }

    // The capacitance of the delay branch between nodes 5 and 16 as one
    // linear analysis stamps it: the off-diagonal entry is -j omega Cif.
    double stamped_delay_capacitance(sim::Instance& inst) {
        host().reset_record();
        EXPECT_EQ(sim::call_linear(def(), inst, kOmega), 1) << first_error();
        for (const sim::HostCall& c : calls_of("add_lin_y"))
            if (c.a == 5 && c.b == 16) {
                EXPECT_EQ(c.x, 0.0);
                return -c.y / kOmega;
            }
        ADD_FAILURE() << "no entry (5, 16)";
        return 0.0;
    }

    static std::string first_error() {
        return host().errors.empty() ? "" : host().errors.front();
    }
};

TEST_F(CifTest, LoadingInstanceGivesCifFromTheFirstAnalysis) {
    const struct {
        double cif_val;
        double expected;
    } cases[] = {{2e-13, 2e-13}, {0.0, kUnsetCif}, {5e-15, 5e-15}};
    for (const auto& c : cases) {
        SCOPED_TRACE("CIF_val " + std::to_string(c.cif_val));
        release();
        const std::string file = write_device_without_cif("dev.sim");
        sim::Instance t1("T1");
        prepare(t1, file, c.cif_val);
        EXPECT_NEAR(stamped_delay_capacitance(t1), c.expected, 1e-9 * c.expected);
    }
}

TEST_F(CifTest, EachSetKeepsTheCifOfItsLoadingInstance) {
    const std::string first = write_device_without_cif("first.sim");
    const std::string second = write_device_without_cif("second.sim");
    sim::Instance t1("T1"), t2("T2");
    prepare(t1, first, 1e-13);
    prepare(t2, second, 3e-13);
    EXPECT_NEAR(stamped_delay_capacitance(t1), 1e-13, 1e-22);
    // T1 ran with its value before the second file loads: that set takes T2's.
    EXPECT_NEAR(stamped_delay_capacitance(t2), 3e-13, 3e-22);
    EXPECT_NEAR(stamped_delay_capacitance(t1), 1e-13, 1e-22);
    // An instance sharing a set does not change the set's Cif.
    sim::Instance t3("T3");
    prepare(t3, first, 7e-13);
    EXPECT_NEAR(stamped_delay_capacitance(t3), 1e-13, 1e-22);
}

TEST_F(CifTest, FileCifWinsOverTheInstance) {
    const std::string file = write_device("dev.sim");  // the file gives Cif = 1e-13
    sim::Instance t1("T1");
    prepare(t1, file, 4e-13);
    EXPECT_NEAR(stamped_delay_capacitance(t1), 1e-13, 1e-22);
}

TEST_F(CifTest, NonFiniteCifValFailsTheLoadWithAMessage) {
    const std::string file = write_device_without_cif("dev.sim");
    sim::Instance t1("T1");
    prepare(t1, file, std::nan(""));
    host().reset_record();
    EXPECT_EQ(sim::call_pre(def(), t1), 0);
    ASSERT_FALSE(host().errors.empty());
    EXPECT_NE(host().errors.front().find("T1: CIF_val(=nan) must be a finite capacitance"),
              std::string::npos)
        << host().errors.front();
}

// CIF_val beyond a capacitance a delay branch can have (negative, above
// 1 uF) is refused with its value: by the instance that loads the file, and
// by any other instance at its first callback, so no admittance overflows.
TEST_F(CifTest, CifValBeyondItsRangeIsRefused) {
    const std::string file = write_device_without_cif("dev.sim");
    for (const double bad : {1e300, 2e-6, -1e-15}) {
        SCOPED_TRACE("CIF_val " + std::to_string(bad));
        char expected[120];
        std::snprintf(expected, sizeof expected, "T%d: CIF_val(=%g) must be a capacitance from 0 to 1e-06 F!",
                      1, bad);
        sim::Instance loading("T1");
        prepare(loading, file, bad);
        host().reset_record();
        EXPECT_EQ(sim::call_pre(def(), loading), 0);
        ASSERT_FALSE(host().errors.empty());
        EXPECT_EQ(host().errors.front(), expected);

        sim::Instance good("T1"), other("T2");
        prepare(good, file, 0.0);
        prepare(other, file, bad);
        ASSERT_EQ(sim::call_pre(def(), good), 1) << first_error();
        host().reset_record();
        EXPECT_EQ(sim::call_linear(def(), other, kOmega), 0);
        expected[1] = '2';
        EXPECT_EQ(host().errors, std::vector<std::string>{expected});
        EXPECT_TRUE(calls_of("add_lin_y").empty());
        sim::call_post(def(), good);
    }
}

}  // namespace
