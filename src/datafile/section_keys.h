// The keys that the key sections of the simulation file know, for tools that
// explain a line the reader ignores (a misspelt or glued key).
#pragma once

#include <span>

#include "datafile/data_lines.h"

namespace velka {
// Key names of a key section (EXTRINSIC, STRUCTURE, DELAY, TEMPERATURE,
// SCALE), in file spelling; empty for every other section.
std::span<const char* const> section_key_names(SectionHeader section);

}  // namespace velka
