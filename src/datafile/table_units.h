// Bias tables that look written in SI units rather than in the units the
// file format reads them in (Ids in mA, capacitances in fF): judged from the
// largest magnitudes of the loaded tables and the transit frequency they
// imply, one warning line per doubtful column.
#pragma once

#include "datafile/model_set.h"

namespace velka {
// Takes one complete warning line.
using UnitWarningSink = void (*)(void* context, const char* text);

// Largest |value| at the knots of a bias table (0 for an empty table).
double largest_table_magnitude(const Spline2D& table);

// Hands every unit warning of the set's bias tables to `sink`; returns how
// many there were.
int table_unit_warnings(const ModelSet& set, UnitWarningSink sink, void* context);

}  // namespace velka
