// Reader of the function-coefficient file.
#pragma once

#include "datafile/model_set.h"

// Returns 1 when the file was read (missing parts are reported), 0 otherwise.
int read_function_file(ModelSet& set, const char* file, const char* instance_name);
