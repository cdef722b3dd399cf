// Reader of the sectioned simulation file.
#pragma once

#include "datafile/load_status.h"
#include "datafile/model_set.h"

namespace velka {
// What the loading instance contributes to a simulation-file read.
struct SimulationReadOptions {
    // Cif of the set when the file gives none (F, greater than 0).
    double default_cif;
};

// The default Cif that an instance's CIF_val asks for: 0 (the parameter's
// unset value) stands for kDefaultCif.
double default_cif_for(double cif_val);

// CIF_val, the delay capacitance for files that give none: at most 1 uF (a
// delay branch of larger capacitance is no transistor's; beyond it the
// branch's admittance overflows at microwave frequencies).
inline constexpr double kLargestCifVal = 1e-6;  // F

// Is CIF_val a capacitance the delay branch can take: finite, 0 to 1 uF?
// A failure is reported with the instance's name and the value.
[[nodiscard]] bool cif_val_usable(const char* instance, double cif_val);

// kLoaded, kFailed (reported), or kNotThisFormat when the file has no format
// line and is therefore not a simulation file.
LoadStatus read_simulation_file(ModelSet& set, const char* file, const char* instance_name,
                                const SimulationReadOptions& options);

}  // namespace velka
