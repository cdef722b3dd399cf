/*
 * Tests the float and double field helpers. The float fields are built with initmem_fN and
 * released with ofree_fN, and they report refusals through a notice hook that the fixture swaps
 * for a recorder. The double fields are objects with bounds, an element count and a size check,
 * and they report through the diagnostics error sink, whose level threshold decides whether a bad
 * index only prints or ends the process.
 */
#include "support/array_fields.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "substitute_host.h"
#include "support/diagnostics.h"

using namespace velka;

namespace {

// Each notice is stored as "message|button" in arrival order, so one comparison checks both the
// text and the button offered.
std::vector<std::string> g_notices;
void record_notice(const char* message, const char* button) {
    g_notices.push_back(std::string(message) + "|" + button);
}

class FloatFields : public ::testing::Test {
protected:
    // The hook is cleared before each test and reset to nullptr afterwards, so notices from one
    // test never reach another's list.
    void SetUp() override {
        g_notices.clear();
        set_float_field_notice_hook(record_notice);
    }
    void TearDown() override { set_float_field_notice_hook(nullptr); }
};

TEST_F(FloatFields, SizeWordCountsFourByteReferencesRoundedToEven) {
    FloatField2 a, b;
    initmem_f2(a, 0, 3, 0, 4, 0.0);
    initmem_f2(b, 0, 2, 0, 4, 0.0);
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a.size_word(), 120);
    EXPECT_EQ(b.size_word(), 100);
    FloatField6 c;
    // Bounds 0..3, 0..3, 0..3, 0..2, 0..3, 0..1 give 4*4*4*3*4*2 = 1536 elements.
    initmem_f6(c, 0, 3, 0, 3, 0, 3, 0, 2, 0, 3, 0, 1, 0.0);
    EXPECT_EQ(c.count(), 4 * 4 * 4 * 3 * 4 * 2);
    ofree_f2(a);
    ofree_f2(b);
    ofree_f6(c);
    EXPECT_TRUE(a.empty() && b.empty() && c.empty());
    EXPECT_TRUE(g_notices.empty());
}

TEST_F(FloatFields, LowerBoundsAndRowMajorLayout) {
    FloatField1 v;
    initmem_f1(v, -2, 2, 0.0);
    EXPECT_EQ(v.count(), 5);
    v(-2) = 7.0f;
    EXPECT_EQ(v.data()[0], 7.0f);

    FloatField3 t;
    initmem_f3(t, 1, 2, -1, 1, 0, 3, 0.0);
    t(2, -1, 3) = 5.0f;
    // Offsets from the lower bounds (1, 0, 3) over extents 2, 3, 4 give row-major index 1*12 + 0*4
    // + 3 = 15.
    EXPECT_EQ(t.data()[1 * 3 * 4 + 0 * 4 + 3], 5.0f);
    EXPECT_EQ(&t(1, -1, 0), t.data());
    ofree_f1(v);
    ofree_f3(t);
}

TEST_F(FloatFields, FillValue) {
    FloatField4 f;
    initmem_f4(f, 0, 3, 0, 3, 0, 1, 0, 2, 100.0);
    for (int i = 0; i < f.count(); ++i) ASSERT_EQ(f.data()[i], 100.0f);
    FloatField2 z;
    initmem_f2(z, 0, 1, 0, 1, 0.0);
    // A zero fill must leave every float as all-zero bits, meaning positive zero.
    for (int i = 0; i < 4; ++i) {
        std::uint32_t bits;
        std::memcpy(&bits, &z.data()[i], 4);
        EXPECT_EQ(bits, 0u);
    }
    ofree_f4(f);
    ofree_f2(z);
}

TEST_F(FloatFields, RefusalsAreSilentNotices) {
    FloatField2 f;
    initmem_f2(f, 0, 1, 0, 1, 0.0);
    FloatFieldBlock* first = f.block;
    // The slot already holds a block, so the call gives a notice and keeps the old block rather
    // than allocating a 6x6 one.
    initmem_f2(f, 0, 5, 0, 5, 0.0);  // occupied slot: refused, field stays
    EXPECT_EQ(f.block, first);

    FloatField1 empty;
    ofree_f1(empty);

    // ofree_f2 checks the stored size word before releasing: 0 and 99 are refused and the field
    // stays, while only the value the 2x2 field was built with, 48 = 4*(6+2)+16, frees it.
    f.block->size_word = 0;
    ofree_f2(f);
    EXPECT_FALSE(f.empty());
    f.block->size_word = 99;
    ofree_f2(f);
    EXPECT_FALSE(f.empty());
    f.block->size_word = 4 * (6 + 2) + 16;
    ofree_f2(f);
    EXPECT_TRUE(f.empty());

    // A high bound below the low bound yields an empty field and two notices, the allocator's
    // first and then initmem_f1's.
    FloatField1 impossible;
    initmem_f1(impossible, 3, 1, 0.0);
    EXPECT_TRUE(impossible.empty());

    EXPECT_EQ(g_notices, (std::vector<std::string>{
                             "initmem_f2: Not a nil pointer!|Continue",
                             "ofree_f1: Nil pointer!|Continue",
                             "ofree_f2: size <= 0!|Continue",
                             "ofree_f2: size not correct!|Continue",
                             "malloc returns nil pointer!|Continue",
                             "initmem_f1: Out of memory!|Continue",
                         }));
    // The hooked notices must not show up as host errors carrying a g_ allocator message.
    EXPECT_TRUE(sim::SubstituteHost::instance().errors.empty() ||
                sim::SubstituteHost::instance().errors.back().find("g_") == std::string::npos);
}

class DoubleFields : public ::testing::Test {
protected:
    // No sink and threshold 3, so level-3 reports end the process unless a test raises the
    // threshold.
    void SetUp() override { install_error_sink(nullptr, 3); }
};

TEST_F(DoubleFields, SizeBoundsAndAccess) {
    const AllocatorCounters before = field_allocator_counters();
    DoubleField2 f;
    EXPECT_TRUE(f.checked);
    ASSERT_TRUE(f.initmem(0, 3, 0, 4));
    // 4x5 doubles give 160 bytes of data plus 16 more, which is 176. The unused third extent reads
    // 0.
    EXPECT_EQ(f.size, 176u);
    EXPECT_EQ(f.extents[0], 4);
    EXPECT_EQ(f.extents[1], 5);
    EXPECT_EQ(f.extents[2], 0);
    EXPECT_EQ(f.get(3, 4), 0.0);
    f(3, 4) = 2.5;
    // Element (3, 4) sits at row-major index 3*5 + 4 = 19.
    EXPECT_EQ(f.begin_data()[19], 2.5);
    EXPECT_TRUE(f.verify());
    EXPECT_TRUE(f.free());
    EXPECT_EQ(f.data, nullptr);
    EXPECT_EQ(f.size, 0u);
    EXPECT_TRUE(f.checked);
    // Freeing must return every byte the allocator counted for this field.
    EXPECT_EQ(field_allocator_counters().live_bytes, before.live_bytes);

    DoubleField4 g;
    ASSERT_TRUE(g.initmem(0, 3, 0, 3, -1, 2, 0, 1));
    EXPECT_TRUE(set(g, 3, 3, -1, 1, 4.0));
    EXPECT_EQ(g.get(3, 3, -1, 1), 4.0);
    DoubleField4::fill(g.begin_data(), g.count(), 1.5);
    EXPECT_EQ(g.get(0, 0, 2, 0), 1.5);
}

TEST_F(DoubleFields, IndexChecksAndUncheckedAccess) {
    DoubleField2 f;
    ASSERT_TRUE(f.initmem(0, 3, 0, 4));
    f(1, 1) = 9.0;
    testing::internal::CaptureStdout();
    // With threshold 4, the level-3 index reports print to standard output instead of exiting. A
    // failed get returns 0.0.
    install_error_sink(nullptr, 4);  // keep level 3 non-fatal for this test
    EXPECT_FALSE(f.check_index(5, 0));
    EXPECT_EQ(f.get(-1, 0), 0.0);
    EXPECT_FALSE(f.set_value(1.0, 0, 5));
    DoubleField4 g;
    ASSERT_TRUE(g.initmem(0, 0, 0, 0, 0, 0, 0, 0));
    EXPECT_FALSE(g.check_index(0, 0, 0, -1));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "check_index: n1 > high1\ncheck_index: n1 < low1\ncheck_index: n2 > high2\n"
              "get_f: n4 < low4\n");
    // With checking turned off, a valid index still reads the stored value.
    f.checked = false;
    EXPECT_EQ(f.get(1, 1), 9.0);
    install_error_sink(nullptr, 3);
}

TEST_F(DoubleFields, VerifyAndFreeFailures) {
    install_error_sink(nullptr, 4);
    testing::internal::CaptureStdout();
    DoubleField2 never;
    // A field that was never initialised fails free through its verify step, which prints the
    // nil-pointer text.
    EXPECT_FALSE(never.free());
    DoubleField2 f;
    ASSERT_TRUE(f.initmem(0, 3, 0, 4));
    f.size = 175;
    EXPECT_FALSE(f.verify());
    f.size = 176;
    // After the size is restored, the block is still present, so a second initmem is refused.
    EXPECT_FALSE(f.initmem(0, 1, 0, 1));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "verify: Nil pointer!\nverify: size not correct!\ninitmem: Not a nil pointer!\n");
    install_error_sink(nullptr, 3);
}

// Inside the child, stdin comes from /dev/null, and an index 3 on a 0..2 field at level 3 must
// exit with status 1.
TEST(DoubleFieldsDeathTest, LevelThreeReportsEndTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::freopen("/dev/null", "r", stdin);
            install_error_sink(nullptr, 3);
            DoubleField1 f;
            if (f.initmem(0, 2)) f.check_index(3);
        },
        testing::ExitedWithCode(1), "");
}

}  // namespace
