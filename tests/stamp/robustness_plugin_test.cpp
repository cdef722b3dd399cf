// Callbacks under hostile input: node voltages that are NaN or infinite, and
// heap use once an instance is set up.
#include <cstdlib>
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

TEST_F(RobustnessTest, NonFiniteVoltagesNeverCrashOrHang) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::string file = write_device("dev.sim");
    for (double simtype : {1.0, 2.0}) {
        for (double bad : {nan, inf, -inf}) {
            for (int node : {0, 1, 5, 6, 11, 16}) {
                SCOPED_TRACE("Simtype " + std::to_string(simtype) + " V(" +
                             std::to_string(node) + ") = " + std::to_string(bad));
                sim::Instance t1("T1");
                t1.set_file(file);
                t1.set("Simtype", simtype);
                t1.set("Use_tauif", 1);
                t1.set("Conv_dx", node == 5 ? 0.1 : 0.0);  // saturating continuation too
                t1.set("Conv_dy", node == 5 ? 0.1 : 0.0);
                double v[21];
                velka_test::interior_bias(v, 1e-3);
                v[node] = bad;
                host().reset_record();
                // Results may be NaN; the callbacks must come back and say so
                // through their result or stamp what they computed.
                sim::call_harmonic_balance(def(), t1, v);
                sim::call_transient(def(), t1, v);
                sim::call_ac(def(), t1, v, 1e10);
                sim::call_noise(def(), t1, v, 1e10);
                EXPECT_EQ(calls_of("add_nl_gc").size(), 441u);
                EXPECT_EQ(calls_of("add_tr_gc").size(), 441u);
            }
        }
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
