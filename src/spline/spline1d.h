// One-dimensional cubic Hermite splines (finger-count and width scaling).
#pragma once

#include "spline/spline_records.h"

namespace velka {
// Builds `out` (its fields must be empty) from the table; false when a field
// could not be created (the record is then left for release as it is).
[[nodiscard]] bool spline1d_coefficients(const Grid1D& in, Spline1D& out);
double spline1d_value(double x, const Spline1D* s);

}  // namespace velka
