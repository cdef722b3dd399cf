// Reader of the sectioned simulation file.
#pragma once

#include "datafile/model_set.h"

// Returns 1 on success, 0 on failure (reported), 3 when the file has no
// format line and is therefore not a simulation file.
int read_simulation_file(ModelSet& set, const char* file, const char* instance_name);
