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

// kLoaded, kFailed (reported), or kNotThisFormat when the file has no format
// line and is therefore not a simulation file.
LoadStatus read_simulation_file(ModelSet& set, const char* file, const char* instance_name,
                                const SimulationReadOptions& options);

}  // namespace velka
