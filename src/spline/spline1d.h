// One-dimensional cubic Hermite splines (finger-count and width scaling).
#pragma once

#include "spline/spline_records.h"

void spline1d_coefficients(const Grid1D& in, Spline1D& out);
double spline1d_value(double x, const Spline1D* s);
