// Storage operations of the model-set registry, shared by the set-up and the
// release of model data.
#pragma once

namespace velka {
// Index of the set whose file name equals `file` byte for byte, 0 when none
// (or when `file` is null).
int find_model_set(const char* file);

// Appends a new, empty set named `file` (the name is copied) and returns its
// index, or 0 when memory is short (the registry is then unchanged).
[[nodiscard]] int add_model_set(const char* file);

// Releases the last set with everything it holds and takes it off the count
// (a set whose load failed).
void drop_last_model_set();

// Set once any file has been read; cleared by the release.
void mark_model_data_loaded();
bool model_data_loaded();

// Frees every set and the table of sets (the counters stay as they are).
void free_registry_storage();

}  // namespace velka
