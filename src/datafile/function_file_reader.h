// Reader of the function-coefficient file.
#pragma once

#include "datafile/load_status.h"
#include "datafile/model_set.h"

namespace velka {
// kLoaded when the file was read (missing parts are reported), else kFailed.
LoadStatus read_function_file(ModelSet& set, const char* file, const char* instance_name);

}  // namespace velka
