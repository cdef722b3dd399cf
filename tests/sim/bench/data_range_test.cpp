// Solved points against the spans of the data file's tables: the farthest
// excursion past each edge, one cell per axis and side, sentences that name
// the interpolant, and N and W left alone at the file's own geometry.
#include <gtest/gtest.h>

#include "bench/data_range.h"

namespace sim::bench {
namespace {

const std::vector<TableSpan> kSpans = {
    {"Vgs", "V", "2-D spline of the INTRINSIC table", -2.0, 0.0},
    {"Vds", "V", "2-D spline of the INTRINSIC table", 0.0, 6.0},
    {"Vds", "V", "3-D spline over temperature of the IDS_TEMP table", 0.0, 6.0},
    {"T", "degC", "3-D spline over temperature of the IDS_TEMP table", -40.0, 125.0},
    {"N", "", "scaling table of the table_n rows", 1.0, 8.0},
};

TEST(DataRange, CellsNameEachAxisAndSideOnceWithTheFarthestExcursion) {
    struct Case {
        const char* what;
        std::vector<DataCoordinates> samples;
        const char* cell;
    };
    const Case cases[] = {
        {"inside, edges included", {{-2.0, 6.0, 125.0, 8.0, -1.0}, {0.0, 0.0, -40.0, 1.0, 5.0}}, ""},
        {"N and W at the file's geometry", {{-1.0, 3.0, 25.0, -1.0, -1.0}}, ""},
        {"above in Vds, farthest kept", {{-1.0, 7.0, 25.0}, {-1.0, 8.5, 25.0}, {-1.0, 6.5, 25.0}},
         "Vds +2.5 V"},
        {"below and above on two axes", {{-2.5, 3.0, 25.0}, {0.25, 3.0, 25.0}},
         "Vgs -0.5 V; Vgs +0.25 V"},
        {"temperature and fingers", {{-1.0, 3.0, 400.0, 12.0}}, "T +275 degC; N +4"},
    };
    for (const Case& c : cases) {
        Excursions e;
        for (const DataCoordinates& at : c.samples) e.add(kSpans, at);
        EXPECT_EQ(e.cell(), c.cell) << c.what;
        EXPECT_EQ(e.empty(), std::string(c.cell).empty()) << c.what;
    }
}

TEST(DataRange, SentencesNameTheInterpolantsThatExtrapolate) {
    Excursions e;
    e.add(kSpans, {-1.0, 29.3, 832.7});
    const std::vector<std::string> s = e.sentences();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0],
              "intrinsic Vds reaches 29.3 V, 23.3 V above the data (0 V to 6 V): the 2-D spline of "
              "the INTRINSIC table and the 3-D spline over temperature of the IDS_TEMP table "
              "extrapolate");
    EXPECT_EQ(s[1],
              "channel temperature reaches 832.7 degC, 707.7 degC above the data (-40 degC to 125 "
              "degC): the 3-D spline over temperature of the IDS_TEMP table extrapolates");

    // A run's tally counts the points outside and keeps the farthest.
    RangeTally tally;
    Excursions inside, beyond;
    inside.add(kSpans, {-1.0, 3.0, 25.0});
    beyond.add(kSpans, {-1.0, 9.0, 25.0});
    tally.add(inside);
    tally.add(beyond);
    tally.add(e);
    EXPECT_EQ(tally.points, 3);
    EXPECT_EQ(tally.outside, 2);
    EXPECT_EQ(tally.all.cell(), "Vds +23.3 V; T +707.7 degC");
}

}  // namespace
}  // namespace sim::bench
