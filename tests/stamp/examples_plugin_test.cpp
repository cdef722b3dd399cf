// The callbacks on the bundled example devices: instances of other geometries
// sharing the full example, the function-coefficient file, and the
// interpolation kinds each file holds.
#include <complex>
#include <string>
#include <vector>

#include "host/plugin_fixture.h"

using namespace velka;

namespace {

using velka_test::PluginTest;
using Complex = std::complex<double>;

int count_of(const std::vector<std::string>& messages, const std::string& text) {
    int n = 0;
    for (const std::string& m : messages) n += m == text;
    return n;
}

using ExamplesTest = PluginTest;

// The full example was taken at 2 fingers of 100 um and carries scaling
// tables over N and W; an instance at 4 x 200 um reads them at both knots.
TEST_F(ExamplesTest, InstancesOfOtherGeometriesShareTheFullExample) {
    const std::string file = scratch_.copy_example("fet_full.sim");
    sim::Instance native("T1"), wide("T2");
    native.set_file(file);
    native.set("N", 2);
    native.set("W", 100);
    wide.set_file(file);
    wide.set("N", 4);
    wide.set("W", 200);
    const double omega = 2 * M_PI * 4e9;

    ASSERT_EQ(sim::call_linear(def(), native, omega), 1);
    const auto a = calls_of("add_lin_y");
    host().reset_record();
    ASSERT_EQ(sim::call_linear(def(), wide, omega), 1);
    const auto b = calls_of("add_lin_y");
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(count_of(host().infos, "T2: Scaling with N!"), 1);
    EXPECT_EQ(count_of(host().infos, "T2: Scaling with W!"), 1);
    EXPECT_EQ(count_of(host().infos, "T2: rel. 071204, loading fet_full.sim."), 0);

    auto ratio = [&](int k) { return Complex(b[k].x, b[k].y) / Complex(a[k].x, a[k].y); };
    // Gate and drain inductance: factor 1 at N = 4 and at W = 200.
    EXPECT_NEAR(std::abs(ratio(0) - 1.0), 0.0, 1e-6);
    EXPECT_NEAR(std::abs(ratio(4) - 1.0), 0.0, 1e-6);
    // Source inductance: 0.5 at N = 4, 1 at W = 200; its admittance doubles.
    EXPECT_NEAR(std::abs(ratio(8) - 2.0), 0.0, 1e-6);
    // Gate and drain pad capacitance: 1.5 at N = 4, 1 at W = 200.
    EXPECT_NEAR(std::abs(ratio(15) - 1.5), 0.0, 1e-6);
    EXPECT_NEAR(std::abs(ratio(19) - 1.5), 0.0, 1e-6);

    // The device itself scales too: both evaluate, neither disturbs the other.
    double v[21];
    velka_test::interior_bias(v);
    host().reset_record();
    ASSERT_EQ(sim::call_harmonic_balance(def(), native, v), 1);
    const double drain_native = calls_of("add_nl_iq")[11].x;
    host().reset_record();
    ASSERT_EQ(sim::call_harmonic_balance(def(), wide, v), 1);
    ASSERT_EQ(sim::call_harmonic_balance(def(), native, v), 1);
    const auto iq = calls_of("add_nl_iq");
    EXPECT_NE(iq[11].x, drain_native);
    EXPECT_EQ(iq[21 + 11].x, drain_native);
}

TEST_F(ExamplesTest, InterpolationKindsOfEachExample) {
    struct Case {
        const char* file;
        double simtype;
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {"fet_full.sim", 1, {}},
        {"fet_full.sim", 2, {}},
        {"fet_full.sim", 3, {"T1: Unloaded opt splines used!\n"}},
        {"fet_sections.sim", 3, {}},
        {"fet_sections.sim", 4, {}},
        {"fet_functions.fcf", 0, {}},
        {"fet_functions.fcf", 2, {"T1: Old simfile. No FFT coefficients available!\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " Simtype " + std::to_string(c.simtype));
        release();
        const std::string file = scratch_.copy_example(c.file);
        sim::Instance t1("T1");
        t1.set_file(file);
        t1.set("Simtype", c.simtype);
        t1.set("Use_tauif", 1);
        double v[21];
        velka_test::interior_bias(v, 1e-3);
        host().reset_record();
        const int ready = sim::call_pre(def(), t1);
        EXPECT_EQ(ready, c.errors.empty() ? 1 : 0);
        EXPECT_EQ(host().errors, c.errors);
        if (!ready) continue;
        EXPECT_EQ(sim::call_harmonic_balance(def(), t1, v), 1);
        EXPECT_EQ(sim::call_transient(def(), t1, v), 1);
        EXPECT_EQ(sim::call_ac(def(), t1, v, 1e10), 1);
        EXPECT_EQ(sim::call_noise(def(), t1, v, 1e10), 1);
        EXPECT_EQ(host().errors, c.errors);
    }
}

// A function-coefficient set has no delay capacitance: the linear network and
// the transient capacitor carry 0 even with the delay branch switched on.
TEST_F(ExamplesTest, FunctionFileHasNoDelayCapacitance) {
    const std::string file = scratch_.copy_example("fet_functions.fcf");
    sim::Instance t1("T1");
    t1.set_file(file);
    t1.set("Simtype", 0);
    t1.set("Use_tauif", 1);
    ASSERT_EQ(sim::call_linear(def(), t1, 1e10), 1);
    const auto lin = calls_of("add_lin_y");
    for (int k = 27; k < 31; ++k) {  // the delay capacitance, nodes 5 and 16
        EXPECT_EQ(lin[k].y, 0.0);
    }
    double v[21];
    velka_test::interior_bias(v);
    host().reset_record();
    ASSERT_NE(sim::call_transient(def(), t1, v), 0);
    const auto caps = calls_of("add_tr_capacitor");
    ASSERT_EQ(caps.size(), 7u);
    EXPECT_EQ(caps.back().a, 5);
    EXPECT_EQ(caps.back().b, 16);
    EXPECT_EQ(caps.back().x, 0.0);
}

}  // namespace
