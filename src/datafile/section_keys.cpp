/*
 * Maps each key section of the simulation file to the key names it accepts, spelled as in the
 * file. The arrays are static, so the returned spans stay valid for the whole program. A section
 * that takes no keys gives an empty span.
 */
#include "datafile/section_keys.h"

namespace velka {
namespace {

constexpr const char* kExtrinsicKeys[] = {"Rg", "Rd", "Rs",  "Lg",   "Ld",
                                          "Ls", "Cpg", "Cpd", "Cdis", "Cif"};
constexpr const char* kStructureKeys[] = {"device", "vbreak"};
constexpr const char* kDelayKeys[] = {"tau"};
constexpr const char* kTemperatureKeys[] = {"Tnorm", "Rth",  "Cth",  "IdsT", "RgT",
                                            "RdT",   "RsT",  "CgsT", "CgdT", "CdsT",
                                            "GT",    "RiT",  "RgdT"};
constexpr const char* kScaleKeys[] = {"default_n", "default_w", "table_n", "table_w"};

}  // namespace

std::span<const char* const> section_key_names(SectionHeader section) {
    switch (section) {
        case SectionHeader::kExtrinsic: return kExtrinsicKeys;
        case SectionHeader::kStructure: return kStructureKeys;
        case SectionHeader::kDelay: return kDelayKeys;
        case SectionHeader::kTemperature: return kTemperatureKeys;
        case SectionHeader::kScale: return kScaleKeys;
        // Every other section, and any value outside the five named cases, gets an empty span
        // rather than a null pointer.
        default: return {};
    }
}

}  // namespace velka
