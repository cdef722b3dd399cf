// Callbacks under hostile input: node voltages that are NaN or infinite, and
// heap use once an instance is set up.
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <new>
#include <string>

#include "host/plugin_fixture.h"

using namespace velka;

// The replacement pairs malloc with free throughout; the compiler cannot see
// that across the replaced operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Counting global allocation for this test program: the plugin's operator new
// resolves to this one, so a callback that allocates shows up here.
namespace {
bool g_count_allocations = false;
long g_allocations = 0;
}  // namespace

void* operator new(std::size_t n) {
    if (g_count_allocations) ++g_allocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    if (g_count_allocations) ++g_allocations;
    return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using velka_test::PluginTest;
using RobustnessTest = PluginTest;

// Node voltages no transistor has (not numbers, beyond 1e6 V, a thermal node
// below absolute zero) and a delayed control voltage that is not a number:
// every evaluating callback returns 0 with one message naming the instance,
// the node and the value, and stamps nothing. Just inside the bounds the
// callbacks evaluate and stamp finite values.
TEST_F(RobustnessTest, AbsurdNodeVoltagesAreRefusedWithTheirValue) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        int node;
        double value;
        const char* message;  // empty: accepted
    };
    const Case cases[] = {
        {5, nan, "T1: %s: node 5 at nan is not a finite voltage!"},
        {6, inf, "T1: %s: node 6 at inf is not a finite voltage!"},
        {16, -inf, "T1: %s: node 16 at -inf is not a finite voltage!"},
        {0, nan, "T1: %s: node 0 at nan is not a finite temperature!"},
        {6, 1e300, "T1: %s: node 6 at 1e+300 V lies beyond 1e+06 V!"},
        {11, -2e6, "T1: %s: node 11 at -2e+06 V lies beyond 1e+06 V!"},
        {0, -300.0, "T1: %s: thermal node 0 at -300 degC lies below absolute zero (-273.15 degC)!"},
        {1, -273.2, "T1: %s: thermal node 1 at -273.2 degC lies below absolute zero (-273.15 degC)!"},
        {0, -273.15, ""},
        {6, 9e5, ""},
    };
    const std::string file = write_device("dev.sim");
    for (double simtype : {1.0, 2.0}) {
        for (const Case& c : cases) {
            SCOPED_TRACE("Simtype " + std::to_string(simtype) + " V(" + std::to_string(c.node) +
                         ") = " + std::to_string(c.value));
            sim::Instance t1("T1");
            t1.set_file(file);
            t1.set("Simtype", simtype);
            t1.set("Use_tauif", 1);
            ASSERT_EQ(sim::call_pre(def(), t1), 1);
            double v[21];
            velka_test::interior_bias(v, 1e-3);
            v[c.node] = c.value;
            struct Run {
                const char* tag;
                std::function<int()> call;
            };
            const Run runs[] = {
                {"velka_nl", [&] { return sim::call_harmonic_balance(def(), t1, v); }},
                {"velka_tr", [&] { return sim::call_transient(def(), t1, v); }},
                {"velka_ac", [&] { return sim::call_ac(def(), t1, v, 1e10); }},
                {"velka_noise", [&] { return sim::call_noise(def(), t1, v, 1e10); }},
            };
            for (const Run& r : runs) {
                SCOPED_TRACE(r.tag);
                host().reset_record();
                const int result = r.call();
                if (*c.message == '\0') {
                    EXPECT_EQ(result, 1);
                    EXPECT_TRUE(host().errors.empty());
                    for (const sim::HostCall& call : host().calls) {
                        EXPECT_TRUE(std::isfinite(call.x) && std::isfinite(call.y)) << call.function;
                    }
                    continue;
                }
                EXPECT_EQ(result, 0);
                char expected[200];
                std::snprintf(expected, sizeof expected, c.message, r.tag);
                EXPECT_EQ(host().errors, std::vector<std::string>{expected});
                EXPECT_TRUE(calls_of("add_nl_gc").empty() && calls_of("add_tr_gc").empty() &&
                            calls_of("add_lin_y").empty() && calls_of("add_lin_n").empty());
            }
        }
    }
}

// The host's answer for the delayed control voltage is refused as a node
// voltage would be.
TEST_F(RobustnessTest, UnusableDelayedControlVoltageIsRefused) {
    const std::string file = write_device("dev.sim");
    sim::Instance t1("T1");
    t1.set_file(file);
    double v[21];
    velka_test::interior_bias(v, 1e-3);
    host().delay_mode = sim::DelayMode::kFixedValue;
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), 5e6}) {
        host().fixed_delay_value = bad;
        host().reset_record();
        EXPECT_EQ(sim::call_harmonic_balance(def(), t1, v), 0);
        EXPECT_EQ(sim::call_transient(def(), t1, v), 0);
        ASSERT_EQ(host().errors.size(), 2u);
        EXPECT_NE(host().errors[0].find("T1: velka_nl: the host's delayed control voltage"), std::string::npos)
            << host().errors[0];
        EXPECT_TRUE(calls_of("add_nl_gc").empty() && calls_of("add_tr_gc").empty());
    }
}

TEST_F(RobustnessTest, NoHeapAllocationInAnyCallbackAfterSetUp) {
    const std::string file = write_device("dev.sim");
    for (double simtype : {1.0, 2.0}) {
        SCOPED_TRACE("Simtype " + std::to_string(simtype));
        sim::Instance t1("T1");
        t1.set_file(file);
        t1.set("Simtype", simtype);
        t1.set("N", 2);  // scaling, with its one-time message sent during warm-up
        double v[21];
        velka_test::interior_bias(v, 1e-3);
        auto run_all = [&] {
            int ok = sim::call_linear(def(), t1, 1e10);
            ok &= sim::call_harmonic_balance(def(), t1, v);
            ok &= sim::call_transient(def(), t1, v);
            ok &= sim::call_ac(def(), t1, v, 1e10);
            ok &= sim::call_noise(def(), t1, v, 1e10);
            return ok;
        };
        ASSERT_EQ(sim::call_pre(def(), t1), 1);
        ASSERT_EQ(run_all(), 1);  // the host learns its function names once
        host().record_calls = false;
        host().first_iteration_answer = 0;
        g_allocations = 0;
        g_count_allocations = true;
        int ok = 1;
        for (int k = 0; k < 20; ++k) ok &= run_all();
        g_count_allocations = false;
        host().record_calls = true;
        host().first_iteration_answer = 1;
        EXPECT_EQ(ok, 1);
        EXPECT_EQ(g_allocations, 0);
    }
}

}  // namespace
