/*
 * Tests parse_si_number and parse_sweep: numbers with SI suffixes, linear start:stop:step ranges,
 * logarithmic ranges given by points per decade or by a point count, and malformed ranges, which
 * yield no values and a reason in error.
 */
#include <gtest/gtest.h>

#include "bench/sweep_range.h"

namespace sim::bench {
namespace {

TEST(SweepRange, NumbersWithUnitSuffixes) {
    struct Case { const char* text; double value; };
    // Suffixes are case-sensitive: "100m" is 0.1 but "3M" is 3e6.
    for (const Case c : {Case{"1G", 1e9}, Case{"100m", 0.1}, Case{"-2", -2.0}, Case{"2.5p", 2.5e-12},
                         Case{"3M", 3e6}, Case{"4k", 4e3}, Case{"7u", 7e-6}, Case{"1T", 1e12},
                         Case{"5f", 5e-15}, Case{"1e-3", 1e-3}}) {
        const auto v = parse_si_number(c.text);
        ASSERT_TRUE(v) << c.text;
        EXPECT_DOUBLE_EQ(*v, c.value) << c.text;
    }
    // A bare suffix, an unknown or doubled suffix, nan, inf and an inner space are all refused.
    for (const char* bad : {"", "G", "1x", "1GG", "nan", "inf", "1 G"})
        EXPECT_FALSE(parse_si_number(bad)) << bad;
}

TEST(SweepRange, LinearRangesHitTheStopValue) {
    const SweepParse f = parse_sweep("1G:40G:1G");
    ASSERT_TRUE(f.error.empty()) << f.error;
    // (40G − 1G) / 1G + 1 = 40 values, the last exactly at the stop.
    ASSERT_EQ(f.values.size(), 40u);
    EXPECT_DOUBLE_EQ(f.values.back(), 40e9);
    // (0.5 − (−2)) / 0.05 = 50 steps, so 51 values including both ends.
    const SweepParse vg = parse_sweep("-2:0.5:0.05");
    ASSERT_EQ(vg.values.size(), 51u);  // 0.05 is not exact in binary; the stop is still reached
    EXPECT_NEAR(vg.values.back(), 0.5, 1e-12);
    const SweepParse down = parse_sweep("8:0:-2");
    // A negative step counts down and still includes the stop.
    EXPECT_EQ(down.values, (std::vector<double>{8, 6, 4, 2, 0}));
    EXPECT_EQ(parse_sweep("0.3").values, std::vector<double>{0.3});
}

TEST(SweepRange, LogarithmicRanges) {
    const SweepParse dec = parse_sweep("1G:100G:dec10");
    ASSERT_TRUE(dec.error.empty()) << dec.error;
    // Two decades at 10 points each plus the start give 21 values; index 10 is one decade up, at
    // 10 GHz.
    ASSERT_EQ(dec.values.size(), 21u);
    EXPECT_NEAR(dec.values[10], 10e9, 1e-3);
    EXPECT_NEAR(dec.values.back(), 100e9, 1e-2);
    // A point count of 5 spaces five values geometrically, so every ratio of neighbours is the
    // same.
    const SweepParse n = parse_sweep("1G:40G", 5);
    ASSERT_EQ(n.values.size(), 5u);
    EXPECT_NEAR(n.values.back(), 40e9, 1e-2);
    EXPECT_NEAR(n.values[1] / n.values[0], n.values[4] / n.values[3], 1e-12);
}

TEST(SweepRange, MalformedRangesAreRefusedWithTheReason) {
    struct Case { const char* text; int log; const char* reason; };
    // A step of 1f over 0 to 1 would mean about 1e15 points and is refused; a point count together
    // with a step or a single value is refused naming --log.
    for (const Case c : {Case{"1:2:0", 0, "must not be 0"}, Case{"1:2", 0, "expected"},
                         Case{"2:1:0.5", 0, "away from the stop"}, Case{"1:x:1", 0, "not a number"},
                         Case{"0:10G:dec10", 0, "positive"}, Case{"1G:10G:dec0", 0, "whole number"},
                         Case{"1:2:3:4", 0, "expected"}, Case{"0:1:1f", 0, "points"},
                         Case{"1G:2G:1G", 5, "--log"}, Case{"1G", 5, "--log"}}) {
        const SweepParse p = parse_sweep(c.text, c.log);
        EXPECT_TRUE(p.values.empty()) << c.text;
        EXPECT_NE(p.error.find(c.reason), std::string::npos) << c.text << ": " << p.error;
    }
}

}  // namespace
}  // namespace sim::bench
