#include "datafile/table_units.h"

#include <cmath>
#include <cstdio>

#include "spline/spline2d.h"

namespace velka {
namespace {

// The drain-current table is in mA; a largest |Ids| below this (with a table
// that is not all zero) looks like values written in amperes.
constexpr double kSmallestPlausibleIdsMilliamps = 1e-2;
// Read in mA and fF, a real transistor's gm / (2 pi Cgs) lies far above this;
// below it the drain current looks like amperes (1000 times too small).
constexpr double kLowestPlausibleTransitHz = 5e8;
// Capacitances are in fF; a largest |C| below this looks like farads.
constexpr double kSmallestPlausibleFemtofarads = 1e-6;
constexpr double kMilliPerUnit = 1e-3;
constexpr double kFemtoPerUnit = 1e-15;
constexpr double kHertzPerGigahertz = 1e9;
constexpr int kLineSize = 256;

double table_value(const Spline2D& s, int i, int j) { return spline2d_node_value(s, i, j); }

bool has_table(const Spline2D& s) { return !spline2d_empty(s); }

// Largest |dIds/dVgs| between neighbouring knots, in table units per volt.
double largest_transconductance(const Spline2D& s) {
    double gm = 0.0;
    for (int i = 0; i < s.nx; ++i)
        for (int j = 0; j <= s.ny; ++j)
            gm = std::fmax(gm, std::fabs(table_value(s, i + 1, j) - table_value(s, i, j)) /
                                   (s.x(i + 1) - s.x(i)));
    return gm;
}

}  // namespace

double largest_table_magnitude(const Spline2D& s) {
    if (!has_table(s)) return 0.0;
    double m = 0.0;
    for (int i = 0; i <= s.nx; ++i)
        for (int j = 0; j <= s.ny; ++j) m = std::fmax(m, std::fabs(table_value(s, i, j)));
    return m;
}

int table_unit_warnings(const ModelSet& set, UnitWarningSink sink, void* context) {
    int count = 0;
    char line[kLineSize];
    const auto warn = [&] {
        sink(context, line);
        ++count;
    };
    const Spline2D& ids_table = set.spline[kIds];
    const double ids = largest_table_magnitude(ids_table);
    const double cgs = largest_table_magnitude(set.spline[kCgs]);
    // gm in mS over Cgs in fF, as the model reads them.
    const double transit_hz = ids > 0.0 && cgs > 0.0
                                  ? largest_transconductance(ids_table) * kMilliPerUnit /
                                        (kTwoPi * cgs * kFemtoPerUnit)
                                  : 0.0;
    if (ids > 0.0 && ids < kSmallestPlausibleIdsMilliamps) {
        std::snprintf(line, sizeof line,
                      "the largest |Ids| is %g mA: the Ids column looks like amperes, but it is "
                      "read in mA.",
                      ids);
        warn();
    } else if (transit_hz > 0.0 && transit_hz < kLowestPlausibleTransitHz) {
        std::snprintf(line, sizeof line,
                      "the largest gm / (2 pi Cgs) is %g GHz: the Ids column looks like amperes, "
                      "but it is read in mA.",
                      transit_hz / kHertzPerGigahertz);
        warn();
    }
    const struct {
        TableQuantity quantity;
        const char* name;
    } capacitances[] = {{kCgs, "Cgs"}, {kCgd, "Cgd"}, {kCds, "Cds"}};
    for (const auto& c : capacitances) {
        if (!has_table(set.spline[c.quantity])) continue;
        const double largest = largest_table_magnitude(set.spline[c.quantity]);
        if (!(largest > 0.0 && largest < kSmallestPlausibleFemtofarads)) continue;
        std::snprintf(line, sizeof line,
                      "the largest |%s| is %g fF: the column looks like farads, but it is read "
                      "in fF.",
                      c.name, largest);
        warn();
    }
    return count;
}

}  // namespace velka
