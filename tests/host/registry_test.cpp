// The model-set registry from the inside: memory shortage while a set is
// added, and the tracked allocators back at their start after every release.
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "host/device_file_fixture.h"
#include "host/callback_preamble.h"
#include "host/callbacks.h"
#include "host/model_set_registry.h"
#include "host/registry_storage.h"
#include "substitute_host.h"
#include "support/tracked_alloc.h"
#include "test_support.h"

using namespace velka;

// Non-throwing allocation that a test can make fail: the k-th call from now
// (1-based) returns null; 0 switches the failure off.
namespace {
int g_nothrow_calls_until_failure = 0;

void* nothrow_allocate(std::size_t n, bool array) {
    if (g_nothrow_calls_until_failure > 0 && --g_nothrow_calls_until_failure == 0) return nullptr;
    try {
        return array ? ::operator new[](n) : ::operator new(n);
    } catch (...) {
        return nullptr;
    }
}
}  // namespace

void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return nothrow_allocate(n, false);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return nothrow_allocate(n, true);
}

namespace {

using sim::SubstituteHost;

bool same(AllocatorCounters a, AllocatorCounters b) {
    return a.live_bytes == b.live_bytes && a.live_blocks == b.live_blocks;
}

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        release_all_model_sets();
        SubstituteHost::instance().reset_record();
        SubstituteHost::instance().first_iteration_answer = 1;
        guarded_at_start_ = guarded_allocator_counters();
        fields_at_start_ = field_allocator_counters();
        file_a_ = scratch_.write_file("a.sim", velka_test::small_device_file());
        file_b_ = scratch_.write_file("b.sim", velka_test::small_device_file(velka_test::with_tau_ps(3.0)));
    }
    void TearDown() override {
        g_nothrow_calls_until_failure = 0;
        release_all_model_sets();
    }
    void expect_allocators_at_start() const {
        EXPECT_TRUE(same(guarded_allocator_counters(), guarded_at_start_))
            << guarded_allocator_counters().live_blocks << " guarded blocks live";
        EXPECT_TRUE(same(field_allocator_counters(), fields_at_start_))
            << field_allocator_counters().live_blocks << " field blocks live";
    }

    velka_test::ScratchDir scratch_;
    std::string file_a_, file_b_;
    AllocatorCounters guarded_at_start_{}, fields_at_start_{};
};

TEST_F(RegistryTest, ShortageWhileAddingASetIsReportedAndLeavesTheRegistryUsable) {
    // Allocation 1 grows the table of sets, 2 is the set, 3 its file name;
    // the first file meets an empty registry, the second a loaded one.
    for (int failing = 1; failing <= 3; ++failing) {
        for (bool second_file : {false, true}) {
            SCOPED_TRACE("failing allocation " + std::to_string(failing) +
                         (second_file ? ", second file" : ", first file"));
            release_all_model_sets();
            sim::Instance a("T1"), b("T2");
            a.set_file(file_a_);
            b.set_file(file_b_);
            if (second_file) {
                ASSERT_EQ(setup_instance(a.get()), 1);
            }
            SubstituteHost::instance().reset_record();

            g_nothrow_calls_until_failure = failing;
            EXPECT_EQ(setup_instance(b.get()), 0);
            g_nothrow_calls_until_failure = 0;
            ASSERT_FALSE(SubstituteHost::instance().errors.empty());
            EXPECT_EQ(SubstituteHost::instance().errors.back(), "Pre: Not enough memory!");
            EXPECT_EQ(model_set_count(), second_file ? 1 : 0);

            // Nothing half-made stays behind: the same file loads afterwards.
            EXPECT_EQ(setup_instance(b.get()), 1);
            EXPECT_EQ(model_set_count(), second_file ? 2 : 1);
        }
    }
    release_all_model_sets();
    expect_allocators_at_start();
}

TEST_F(RegistryTest, ReleaseReturnsTheTrackedAllocatorsToTheirStart) {
    sim::Instance a("T1"), b("T2"), c("T3");
    a.set_file(file_a_);
    b.set_file(file_b_);
    c.set_file(file_a_);
    c.set("Simtype", 2);
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(setup_instance(a.get()), 1);
        ASSERT_EQ(setup_instance(b.get()), 1);
        ASSERT_EQ(setup_instance(c.get()), 1);
        EXPECT_EQ(model_set_count(), 2);
        EXPECT_EQ(velka_post_analysis(a.get()), 1);
        EXPECT_EQ(model_set_count(), 0);
        expect_allocators_at_start();
    }
}

TEST_F(RegistryTest, AFailedLoadIsDroppedWithEverythingItHeld) {
    sim::Instance good("T1"), bad("T2");
    good.set_file(file_a_);
    // A temperature table with one line too long fails the load in the second
    // pass, after the reader has built its working tables.
    std::string text = velka_test::small_device_file();
    text += "IDS_TEMP\n25 -1 0 0\n25 -1 1 10\n25 0 0 0\n25 0 1 20\n"
            "75 -1 0 0\n75 -1 1 9\n75 0 0 0\n75 0 1 18 5 6\n";
    bad.set_file(scratch_.write_file("bad.sim", text));

    ASSERT_EQ(setup_instance(good.get()), 1);
    const AllocatorCounters guarded = guarded_allocator_counters();
    const AllocatorCounters fields = field_allocator_counters();
    EXPECT_EQ(setup_instance(bad.get()), 0);
    EXPECT_EQ(model_set_count(), 1);
    EXPECT_TRUE(same(guarded_allocator_counters(), guarded));
    EXPECT_TRUE(same(field_allocator_counters(), fields));

    // The first instance's set is still the one found.
    SubstituteHost::instance().reset_record();
    DeviceModel model;
    EXPECT_TRUE(callback_preamble(good.get(), PreambleStep::kNone, model));
    EXPECT_EQ(current_model_set_index(), 1);
    EXPECT_TRUE(SubstituteHost::instance().infos.empty());

    release_all_model_sets();
    expect_allocators_at_start();
}

TEST_F(RegistryTest, SetsAreKeyedByACopyOfTheFileName) {
    // The host may free or reuse an instance's parameter storage between
    // analyses' calls; the registry must not depend on it.
    auto first = std::make_unique<sim::Instance>("T1");
    first->set_file(file_a_);
    ASSERT_EQ(setup_instance(first->get()), 1);
    first.reset();

    sim::Instance second("T2");
    second.set_file(file_a_);
    SubstituteHost::instance().reset_record();
    EXPECT_EQ(setup_instance(second.get()), 1);
    EXPECT_EQ(model_set_count(), 1);
    EXPECT_TRUE(SubstituteHost::instance().infos.empty());  // found, not loaded again
    EXPECT_STREQ(model_set_at(1).file_name, file_a_.c_str());
}

}  // namespace

namespace {

// Many analyses in a row, each with set-up, every analysis callback and the
// release, on a table file and a function-coefficient file: the tracked
// allocators come back to their start after every one.
TEST_F(RegistryTest, ThousandAnalysesLeaveNothingBehind) {
    sim::Instance table("T1"), functions("T2");
    table.set_file(scratch_.copy_example("fet_small8.sim"));
    table.set("Simtype", 2);
    table.set("N", 3);
    functions.set_file(scratch_.copy_example("fet_functions.fcf"));
    functions.set("Simtype", 0);
    double v[21];
    velka_test::interior_bias(v, 1e-3);
    SubstituteHost& host = SubstituteHost::instance();
    host.current_voltages = v;
    host.record_calls = false;
    int ok = 1;
    for (int cycle = 0; cycle < 1000; ++cycle) {
        for (sim::Instance* inst : {&table, &functions}) {
            ok &= velka_pre_analysis(inst->get());
            ok &= velka_linear(inst->get(), 1e10);
            ok &= velka_harmonic_balance(inst->get(), v);
            ok &= velka_transient(inst->get(), v) != 0;
            ok &= velka_ac(inst->get(), v, 1e10);
            ok &= velka_noise(inst->get(), v, 1e10);
        }
        ok &= velka_post_analysis(table.get());
        ok &= velka_post_analysis(functions.get());
        if (!same(guarded_allocator_counters(), guarded_at_start_) ||
            !same(field_allocator_counters(), fields_at_start_)) {
            ADD_FAILURE() << "allocators not back at their start after analysis " << cycle;
            break;
        }
        host.infos.clear();
    }
    host.record_calls = true;
    host.current_voltages = nullptr;
    EXPECT_EQ(ok, 1);
    EXPECT_TRUE(host.errors.empty()) << host.errors.front();
}

}  // namespace
