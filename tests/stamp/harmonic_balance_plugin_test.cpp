// The harmonic-balance callback: delayed control voltage, the node entries in
// their fixed order, the full derivative matrix, and the refusal paths.
#include <string>
#include <vector>

#include "host/plugin_fixture.h"

using namespace velka;

namespace {

using velka_test::PluginTest;

// Node order of the current and charge entries, and which carry a value.
struct NodeEntry {
    int node;
    bool current, charge;
};
// Entries arrive in this order, not by node number: 8 and 9 come before 5, and 18 to 20 before 6.
// A false flag means that part of the entry must be exactly 0.
const NodeEntry kOrder[21] = {
    {0, true, true},   {1, true, true},   {2, false, false}, {3, false, false},
    {4, false, false}, {8, true, false},  {9, true, false},  {5, true, false},
    {18, true, false}, {19, true, false}, {20, true, false}, {6, true, true},
    {7, true, true},   {10, true, false}, {11, false, true}, {12, false, true},
    {13, false, true}, {14, true, false}, {15, true, false}, {16, true, false},
    {17, true, false},
};

using HarmonicBalanceTest = PluginTest;

TEST_F(HarmonicBalanceTest, DelayThenNodeEntriesThenAllDerivatives) {
    for (double tau_ps : {0.0, 3.0}) {
        SCOPED_TRACE("tau " + std::to_string(tau_ps) + " ps");
        // Emptying the registry before each pass lets the callback set up the instance itself,
        // which is why load messages are expected in infos.
        release();
        const std::string file = write_device("dev.sim", velka_test::with_tau_ps(tau_ps));
        sim::Instance t1("T1");
        t1.set_file(file);
        t1.set("Use_tauif", 1);
        double v[21];
        velka_test::interior_bias(v, 1e-3);
        host().reset_record();
        // An empty registry: the callback sets the instance up by itself.
        ASSERT_EQ(sim::call_harmonic_balance(def(), t1, v), 1);
        EXPECT_TRUE(host().errors.empty());
        EXPECT_FALSE(host().infos.empty());

        const auto& calls = host().calls;
        // Layout of the record: index 0 is the delay query, 1 to 21 the node entries in kOrder, 22
        // to 462 the derivatives row by row.
        ASSERT_EQ(calls.size(), 1u + 21u + 441u);
        EXPECT_EQ(calls[0].function, "get_delay_v");
        EXPECT_EQ(calls[0].a, 5);
        EXPECT_EQ(calls[0].b, 16);
        // The delay between nodes 5 and 16 is asked for in seconds even when it is zero: 3 ps
        // arrives as 3e-12.
        EXPECT_DOUBLE_EQ(calls[0].x, tau_ps * 1e-12);
        for (int k = 0; k < 21; ++k) {
            const sim::HostCall& c = calls[1 + k];
            SCOPED_TRACE("node entry " + std::to_string(k));
            EXPECT_EQ(c.function, "add_nl_iq");
            EXPECT_EQ(c.a, kOrder[k].node);
            if (!kOrder[k].current) {
                EXPECT_EQ(c.x, 0.0);
            }
            if (!kOrder[k].charge) {
                EXPECT_EQ(c.y, 0.0);
            }
        }
        for (int k = 0; k < 441; ++k) {
            const sim::HostCall& c = calls[22 + k];
            // ASSERT ends the test at the first misplaced derivative instead of reporting all 441.
            ASSERT_EQ(c.function, "add_nl_gc");
            ASSERT_EQ(c.a, k / 21);
            ASSERT_EQ(c.b, k % 21);
        }
        // The thermal pair, the drain and the sense charges carry values here.
        EXPECT_NE(calls[1].x, 0.0);   // node 0: power and heat flow
        EXPECT_NE(calls[12].x, 0.0);  // node 6: drain current
        EXPECT_NE(calls[15].y, 0.0);  // node 11: charge of the sense node
    }
}

TEST_F(HarmonicBalanceTest, RefusedNodeEntryStopsBeforeTheDerivatives) {
    const std::string file = write_device("dev.sim");
    double v[21];
    velka_test::interior_bias(v);
    // Refusing the first or the last node entry: the count includes the refused call itself, and
    // no derivative is sent after it.
    for (int refused : {1, 21}) {
        sim::Instance t1("T1");
        t1.set_file(file);
        host().reset_record();
        host().refuse_call("add_nl_iq", refused);
        EXPECT_EQ(sim::call_harmonic_balance(def(), t1, v), 0);
        EXPECT_EQ(calls_of("add_nl_iq").size(), static_cast<std::size_t>(refused));
        EXPECT_TRUE(calls_of("add_nl_gc").empty());
        EXPECT_EQ(host().errors, std::vector<std::string>{"Error: velka_nl(T1) -> add_nl_iq()"});
    }
}

TEST_F(HarmonicBalanceTest, RefusedDerivativeEndsTheMatrix) {
    const std::string file = write_device("dev.sim");
    double v[21];
    velka_test::interior_bias(v);
    // Refusals at the first, a middle and the last derivative; all 21 node entries precede each
    // one, and nothing is sent after the refused call.
    for (int refused : {1, 100, 441}) {
        sim::Instance t1("T1");
        t1.set_file(file);
        host().reset_record();
        host().refuse_call("add_nl_gc", refused);
        EXPECT_EQ(sim::call_harmonic_balance(def(), t1, v), 0);
        EXPECT_EQ(calls_of("add_nl_iq").size(), 21u);
        EXPECT_EQ(calls_of("add_nl_gc").size(), static_cast<std::size_t>(refused));
        EXPECT_EQ(host().errors, std::vector<std::string>{"Error: velka_ac(T1) -> add_nl_gc"});
    }
}

}  // namespace
