// Noise sources of the descriptor: one uncorrelated current source for every
// pair of plugin nodes and from every plugin node to ground. The plugin's
// noise callback stamps its correlation matrix as two-terminal sources (the
// four-entry pattern (a,a) S, (b,b) S, (a,b) -S, (b,a) -S, or one diagonal
// entry to ground); each lands on the source of its node pair.
#pragma once

#include "osdi/velka_osdi.h"

namespace velka_osdi {

inline constexpr int kNoiseSources = kPluginNodes * (kPluginNodes - 1) / 2 + kPluginNodes;

struct NoiseSourceTable {
    OsdiNoiseSource source[kNoiseSources];
};
extern const NoiseSourceTable kNoiseSourceTable;

// Index of the source between a and b (b = -1: to ground), or -1.
int noise_source_index(int a, int b);

}  // namespace velka_osdi
