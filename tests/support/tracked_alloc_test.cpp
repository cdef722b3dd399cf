#include "support/tracked_alloc.h"

#include <gtest/gtest.h>

#include <cstring>

#include "substitute_host.h"
#include "support/diagnostics.h"

using namespace velka;

namespace {

class TrackedAlloc : public ::testing::Test {
protected:
    void SetUp() override {
        sim::SubstituteHost::instance().reset_record();
        install_error_sink(nullptr, 3);
    }
    const std::vector<std::string>& errors() { return sim::SubstituteHost::instance().errors; }
};

TEST_F(TrackedAlloc, GuardedBlocksAreCountedAndGuarded) {
    const AllocatorCounters before = guarded_allocator_counters();
    EXPECT_EQ(g_malloc(0), nullptr);
    EXPECT_EQ(guarded_allocator_counters().live_blocks, before.live_blocks);

    auto* p = static_cast<unsigned char*>(g_malloc(10));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(guarded_allocator_counters().live_bytes, before.live_bytes + 10);
    EXPECT_EQ(guarded_allocator_counters().live_blocks, before.live_blocks + 1);
    for (int i = 1; i <= kGuardLength; ++i) EXPECT_EQ(p[-i], 0x40);
    for (int i = 0; i < kGuardLength; ++i) EXPECT_EQ(p[10 + i], 0x40);
    EXPECT_EQ(g_verify(), 1);
    EXPECT_EQ(g_free(p), 1);
    EXPECT_EQ(guarded_allocator_counters().live_bytes, before.live_bytes);
    EXPECT_EQ(guarded_allocator_counters().live_blocks, before.live_blocks);
    EXPECT_TRUE(errors().empty());
}

TEST_F(TrackedAlloc, GuardedRefusals) {
    EXPECT_EQ(g_malloc(-1), nullptr);
    EXPECT_EQ(g_free(nullptr), 0);
    int not_ours = 0;
    EXPECT_EQ(g_free(&not_ours), 0);
    EXPECT_EQ(errors(), (std::vector<std::string>{"g_malloc: negative size!", "g_free: nil pointer!",
                                                  "g_free: pointer not found!"}));
}

TEST_F(TrackedAlloc, OverrunIsRefusedAndStaysCounted) {
    const AllocatorCounters before = guarded_allocator_counters();
    auto* p = static_cast<unsigned char*>(g_malloc(10));
    p[10] = 0;  // one past the end: inside the trailing guard
    EXPECT_EQ(g_verify(), 0);
    EXPECT_EQ(g_free(p), 0);
    EXPECT_EQ(errors(), (std::vector<std::string>{"g_verify: field limit!", "g_free: field limit!"}));
    EXPECT_EQ(guarded_allocator_counters().live_blocks, before.live_blocks + 1);
    EXPECT_EQ(guarded_allocator_counters().live_bytes, before.live_bytes + 10);
    // No longer listed: a second release is "not found", and verify is clean again.
    EXPECT_EQ(g_free(p), 0);
    EXPECT_EQ(errors().back(), "g_free: pointer not found!");
    EXPECT_EQ(g_verify(), 1);
    std::free(p - kGuardLength);  // hand the leaked block back for the leak checker
}

TEST_F(TrackedAlloc, FieldAllocatorRoundTripAndRefusals) {
    testing::internal::CaptureStdout();
    const AllocatorCounters before = field_allocator_counters();
    void* p = field_malloc(40);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignof(double), 0u);
    EXPECT_EQ(static_cast<unsigned char*>(p)[-1], 0x40);
    EXPECT_EQ(static_cast<unsigned char*>(p)[40 + kFieldGuardLength - 1], 0x40);
    EXPECT_EQ(field_allocator_counters().live_bytes, before.live_bytes + 40);
    void* q = field_malloc(8);
    EXPECT_TRUE(field_free(&p));
    EXPECT_EQ(p, nullptr);
    EXPECT_FALSE(field_free(&p));  // level 2: reported, the process goes on
    int stack = 0;
    void* foreign = &stack;
    EXPECT_FALSE(field_free(&foreign));
    EXPECT_TRUE(field_free(&q));
    void* any = &stack;
    EXPECT_FALSE(field_free(&any));  // the list is empty again (when nothing else is live)
    EXPECT_EQ(field_allocator_counters().live_bytes, before.live_bytes);
    EXPECT_EQ(field_allocator_counters().live_blocks, before.live_blocks);
    EXPECT_EQ(field_malloc(0), nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("field_free: Null Pointer!\n"), std::string::npos);
    EXPECT_NE(out.find("field_free: Not allocated!\n"), std::string::npos);
    if (before.live_blocks == 0) {
        EXPECT_NE(out.find("field_free: Nothing allocated!\n"), std::string::npos);
    }
}

// Blocks placed on a shared reservation behave as any guarded block: counted,
// guarded, zero when asked, released one by one, usable after the reservation
// is closed; a block that does not fit is placed as usual.
TEST_F(TrackedAlloc, SharedLargePagesHoldGuardedBlocks) {
    const AllocatorCounters before = guarded_allocator_counters();
    constexpr int kSmall = 40000;
    unsigned char* a = nullptr;
    unsigned char* b = nullptr;
    unsigned char* c = nullptr;
    unsigned char* outside = nullptr;
    unsigned char* huge = nullptr;
    {
        SharedLargePages pages;
        pages.open(std::size_t{1} << 20);
        {
            const SharedPagePlacement placement(&pages);
            a = static_cast<unsigned char*>(g_malloc(kSmall));
            std::memset(a, 0x7f, kSmall);
            ASSERT_EQ(g_free(a), 1);
            b = static_cast<unsigned char*>(g_calloc(kSmall));
            c = static_cast<unsigned char*>(g_malloc(10));
            // Larger than any reservation of this size: placed as usual.
            huge = static_cast<unsigned char*>(g_malloc(8 << 20));
        }
        outside = static_cast<unsigned char*>(g_malloc(10));
        ASSERT_NE(b, nullptr);
        ASSERT_NE(c, nullptr);
        ASSERT_NE(huge, nullptr);
        ASSERT_NE(outside, nullptr);
        if (pages.reserved()) {
            // On the reservation, one after the other.
            EXPECT_GT(b, a);
            EXPECT_GT(c, b + kSmall);
            EXPECT_LT(c, b + (std::size_t{2} << 20));
        }
        for (int i = 0; i < kSmall; ++i) ASSERT_EQ(b[i], 0) << i;
        for (int i = 1; i <= kGuardLength; ++i) EXPECT_EQ(b[-i], kGuardByte);
        for (int i = 0; i < kGuardLength; ++i) EXPECT_EQ(c[10 + i], kGuardByte);
        EXPECT_EQ(guarded_allocator_counters().live_blocks, before.live_blocks + 4);
    }
    // The reservation is closed; its blocks stay until released.
    b[kSmall - 1] = 1;
    c[9] = 1;
    EXPECT_EQ(g_verify(), 1);
    EXPECT_EQ(g_free(b), 1);
    EXPECT_EQ(g_free(huge), 1);
    EXPECT_EQ(g_free(c), 1);
    EXPECT_EQ(g_free(outside), 1);
    EXPECT_EQ(guarded_allocator_counters().live_bytes, before.live_bytes);
    EXPECT_EQ(guarded_allocator_counters().live_blocks, before.live_blocks);
    EXPECT_TRUE(errors().empty());
}

// Too little to be worth a large page: nothing is reserved and blocks are
// placed as usual.
TEST_F(TrackedAlloc, SmallSharedReservationIsNotMade) {
    SharedLargePages pages;
    pages.open(4096);
    EXPECT_FALSE(pages.reserved());
    const SharedPagePlacement placement(&pages);
    void* p = g_malloc(100);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(g_free(p), 1);
}

}  // namespace
