// Messages about bad data in a device data file: every one names the
// instance, the file and the section, so a user can find the fault.
#pragma once

#include <cstdint>

#include "spline/spline_records.h"

namespace velka {
struct LoadPlace {
    const char* instance;
    const char* file;
};

// "<instance>: <file>: <section>: <problem>\n" to the error channel, formatted
// into a bounded buffer (long names are cut, never overflow).
void report_bad_data(const LoadPlace& place, const char* section, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Checks of a table before it is fitted; each failure is reported and gives
// false. `axis` names the axis in the message ("Vgs", "Vds", "temperature").
[[nodiscard]] bool knots_usable(const LoadPlace& place, const char* section, const char* axis,
                                const FloatField1& knots, int last_index);
[[nodiscard]] bool values_finite(const LoadPlace& place, const char* section, const float* values,
                                 std::int64_t count);

// A field of this rank and these bounds can exist (its size fits the block
// size word); otherwise reports that the table is too large.
[[nodiscard]] bool field_fits(const LoadPlace& place, const char* section, int rank,
                              const std::int32_t* lo, const std::int32_t* hi);

// Reports that a field could not be created.
void report_out_of_memory(const LoadPlace& place, const char* section);

}  // namespace velka
