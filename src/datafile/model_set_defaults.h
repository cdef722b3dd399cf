// The values a ModelSet has before a reader fills it from its file.
#pragma once

#include "datafile/model_set.h"

namespace velka {
inline constexpr double kDefaultResistance = 0.1;          // ohm, simulation file
inline constexpr double kFunctionFileResistance = 1e-6;    // ohm, function-coefficient file
inline constexpr double kDefaultInductance = 1e-20;        // H
inline constexpr double kDefaultRth = 0.1;                 // simulation file
inline constexpr double kFunctionFileRth = 1e-6;
inline constexpr double kSmallestRth = 1e-12;
inline constexpr double kDefaultCth = 1e-6;
inline constexpr double kDefaultVbreak = 80.0;             // V
inline constexpr double kDefaultCif = 1e-19;               // F

// Finger count and width at which the tables were taken (default_n,
// default_w): a positive value must lie between these, so that the ratio of
// an instance's geometry to it stays finite.
inline constexpr double kSmallestGeometry = 1e-9;
inline constexpr double kLargestGeometry = 1e9;

// Starting values of a simulation-file read (before the file is opened);
// `cif` is the Cif the set keeps unless the file gives one.
void set_simulation_file_defaults(ModelSet& set, double cif);
// Starting values of a function-coefficient read.
void set_function_file_defaults(ModelSet& set);
// noise_params, temp_params, noise_on and temp_fit: written by both readers
// on every read; a simulation file cannot change them.
void set_fixed_model_parameters(ModelSet& set);

}  // namespace velka
