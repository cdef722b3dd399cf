// The transient callback: the device entries as in harmonic balance, with the
// control voltage the host keeps one transit delay back, then the network as
// discrete elements.
#include <string>
#include <vector>

#include "host/plugin_fixture.h"

using namespace velka;

namespace {

using velka_test::PluginTest;

struct Element {
    const char* function;
    int a, b;
    double value;
};

std::vector<Element> expected_elements(double f_l, double c_delay) {
    return {
        {"add_tr_resistor", 11, -1, 100},     {"add_tr_resistor", 12, -1, 100},
        {"add_tr_resistor", 13, -1, 100},     {"add_tr_inductor", 2, 8, f_l * 50e-12},
        {"add_tr_inductor", 3, 9, f_l * 60e-12}, {"add_tr_inductor", 4, 17, f_l * 10e-12},
        {"add_tr_inductor", 18, 10, 1e6},     {"add_tr_inductor", 19, 15, 1e6},
        {"add_tr_inductor", 20, 7, 1e6},      {"add_tr_capacitor", 5, 18, 1e-12},
        {"add_tr_capacitor", 5, 19, 1e-12},   {"add_tr_capacitor", 6, 20, 1e-12},
        {"add_tr_capacitor", 8, 4, 30e-15},   {"add_tr_capacitor", 9, 4, 40e-15},
        {"add_tr_capacitor", 14, 7, 0.002},   {"add_tr_capacitor", 5, 16, c_delay},
    };
}

using TransientTest = PluginTest;

TEST_F(TransientTest, DeviceEntriesThenDiscreteNetwork) {
    struct Case {
        double n, use_tauif, f_l, c_delay;
    };
    const Case cases[] = {{-1, 1, 1, 1e-13}, {-1, 0, 1, 0}, {4, 1, 0.25, 1e-13}};
    const std::string file = write_device("dev.sim");
    for (const Case& c : cases) {
        SCOPED_TRACE("N " + std::to_string(c.n) + " Use_tauif " + std::to_string(c.use_tauif));
        sim::Instance t1("T1");
        t1.set_file(file);
        t1.set("N", c.n);
        t1.set("Use_tauif", c.use_tauif);
        double v[21];
        velka_test::interior_bias(v, 1e-3);
        host().reset_record();
        ASSERT_EQ(sim::call_transient(def(), t1, v), 1);
        EXPECT_TRUE(host().errors.empty());
        const auto& calls = host().calls;
        ASSERT_EQ(calls.size(), 1u + 21u + 441u + 16u);
        EXPECT_EQ(calls[0].function, "get_delay_v");
        for (int k = 1; k <= 21; ++k) EXPECT_EQ(calls[k].function, "add_tr_iq");
        for (int k = 0; k < 441; ++k) {
            EXPECT_EQ(calls[22 + k].function, "add_tr_gc");
            EXPECT_EQ(calls[22 + k].a, k / 21);
            EXPECT_EQ(calls[22 + k].b, k % 21);
        }
        const std::vector<Element> elements = expected_elements(c.f_l, c.c_delay);
        for (std::size_t k = 0; k < elements.size(); ++k) {
            const sim::HostCall& call = calls[463 + k];
            SCOPED_TRACE("element " + std::to_string(k));
            EXPECT_EQ(call.function, elements[k].function);
            EXPECT_EQ(call.a, elements[k].a);
            EXPECT_EQ(call.b, elements[k].b);
            EXPECT_DOUBLE_EQ(call.x, elements[k].value);
        }
    }
}

// The drain current follows the host's answer for V(5) - V(16) one transit
// delay back, as in harmonic balance: the callback asks for exactly that, and
// with the same answer both stamp the same device entries.
TEST_F(TransientTest, ControlVoltageIsTheHostsDelayedAnswer) {
    const std::string file = write_device("dev.sim", velka_test::with_tau_ps(2.0));
    sim::Instance t1("T1");
    t1.set_file(file);
    t1.set("Use_tauif", 1);
    double v[21];
    velka_test::interior_bias(v, 1e-3);
    v[16] = 0.2;  // the delayed answer below differs from both V(5) - V(16) and V(5) - V(7)
    host().delay_mode = sim::DelayMode::kFixedValue;
    host().fixed_delay_value = v[5] - v[7] + 0.05;

    host().reset_record();
    ASSERT_EQ(sim::call_transient(def(), t1, v), 1);
    ASSERT_FALSE(host().calls.empty());
    const sim::HostCall& ask = host().calls.front();
    EXPECT_EQ(ask.function, "get_delay_v");
    EXPECT_EQ(ask.a, 5);
    EXPECT_EQ(ask.b, 16);
    EXPECT_DOUBLE_EQ(ask.x, 2e-12);
    const auto tr_iq = calls_of("add_tr_iq");
    const auto tr_gc = calls_of("add_tr_gc");
    host().reset_record();
    ASSERT_EQ(sim::call_harmonic_balance(def(), t1, v), 1);
    const auto nl_iq = calls_of("add_nl_iq");
    const auto nl_gc = calls_of("add_nl_gc");
    ASSERT_EQ(tr_iq.size(), nl_iq.size());
    for (std::size_t k = 0; k < tr_iq.size(); ++k) {
        EXPECT_EQ(tr_iq[k].a, nl_iq[k].a);
        EXPECT_EQ(tr_iq[k].x, nl_iq[k].x) << "node " << tr_iq[k].a;
        EXPECT_EQ(tr_iq[k].y, nl_iq[k].y) << "node " << tr_iq[k].a;
    }
    ASSERT_EQ(tr_gc.size(), nl_gc.size());
    for (std::size_t k = 0; k < tr_gc.size(); ++k) {
        EXPECT_EQ(tr_gc[k].x, nl_gc[k].x) << tr_gc[k].a << "," << tr_gc[k].b;
        EXPECT_EQ(tr_gc[k].y, nl_gc[k].y) << tr_gc[k].a << "," << tr_gc[k].b;
    }
}

// A finger-count table that scales the pad capacitances: the transient
// capacitors must be the capacitances the linear network stamps.
TEST_F(TransientTest, PadCapacitancesScaledAsInTheLinearNetwork) {
    velka_test::SmallDeviceOptions o;
    o.default_n = 1;
    // N, then 18 factors; the last two are Cpg and Cpd.
    o.table_n_rows =
        "1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1\n"
        "8 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 3 5\n";
    const std::string file = write_device("scaled.sim", o);
    sim::Instance t1("T1");
    t1.set_file(file);
    t1.set("N", 4);
    double v[21];
    velka_test::interior_bias(v);
    const double omega = 2 * M_PI * 1e9;
    ASSERT_EQ(sim::call_pre(def(), t1), 1);
    host().reset_record();
    ASSERT_EQ(sim::call_linear(def(), t1, omega), 1);
    // Off-diagonal entry (pad node, source) of a capacitor is -j omega C.
    auto linear_capacitance = [&](int a) {
        for (const sim::HostCall& c : calls_of("add_lin_y"))
            if (c.a == a && c.b == 4) return -c.y / omega;
        return 0.0;
    };
    const double cpg = linear_capacitance(8), cpd = linear_capacitance(9);
    // The table really scales them (30 fF and 40 fF at the file's N).
    EXPECT_GT(cpg, 1.5 * 30e-15);
    EXPECT_GT(cpd, 1.5 * 40e-15);

    host().reset_record();
    ASSERT_EQ(sim::call_transient(def(), t1, v), 1);
    bool seen_cpg = false, seen_cpd = false;
    for (const sim::HostCall& c : calls_of("add_tr_capacitor")) {
        if (c.a == 8 && c.b == 4) {
            EXPECT_NEAR(c.x, cpg, 1e-12 * cpg);
            seen_cpg = true;
        }
        if (c.a == 9 && c.b == 4) {
            EXPECT_NEAR(c.x, cpd, 1e-12 * cpd);
            seen_cpd = true;
        }
    }
    EXPECT_TRUE(seen_cpg && seen_cpd);
}

TEST_F(TransientTest, RefusalPaths) {
    struct Case {
        const char* function;
        int refused;
        std::size_t calls;  // host calls made in all, the delay query first
        const char* error;
    };
    const Case cases[] = {
        {"add_tr_iq", 1, 1 + 1, nullptr},
        {"add_tr_iq", 21, 1 + 21, nullptr},
        {"add_tr_gc", 5, 1 + 21 + 5, "Error: velka_tr(T1) -> add_tr_gc"},
        {"add_tr_resistor", 2, 1 + 462 + 2, nullptr},
        {"add_tr_inductor", 6, 1 + 462 + 9, nullptr},
        {"add_tr_capacitor", 1, 1 + 462 + 10, nullptr},
        {"add_tr_capacitor", 7, 1 + 462 + 16, nullptr},  // the last one gives the result
    };
    const std::string file = write_device("dev.sim");
    double v[21];
    velka_test::interior_bias(v);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.function) + " #" + std::to_string(c.refused));
        sim::Instance t1("T1");
        t1.set_file(file);
        ASSERT_EQ(sim::call_pre(def(), t1), 1);
        host().reset_record();
        host().refuse_call(c.function, c.refused);
        EXPECT_EQ(sim::call_transient(def(), t1, v), 0);
        EXPECT_EQ(host().calls.size(), c.calls);
        if (c.error)
            EXPECT_EQ(host().errors, std::vector<std::string>{c.error});
        else
            EXPECT_TRUE(host().errors.empty());
    }
}

}  // namespace
