// Outcome of reading a data file or a coefficient cache into a model set.
#pragma once

namespace velka {
enum class [[nodiscard]] LoadStatus {
    kLoaded,         // the set (or record) holds what was read
    kFailed,         // reported; what was read must not be used
    kNotThisFormat,  // not a file of the reader's kind; another reader may try
};

}  // namespace velka
