/*
 * Formats load-time error messages and checks tables before they are fitted. Each check reports
 * its own failure through report_bad_data and returns false, so a caller only has to stop.
 */
#include "datafile/load_report.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "support/array_fields.h"
#include "support/diagnostics.h"

namespace velka {
void report_bad_data(const LoadPlace& place, const char* section, const char* format, ...) {
    char problem[kMessageBufferSize];
    va_list args;
    va_start(args, format);
    // vsnprintf cuts the text to the buffer, so a long message is truncated rather than
    // overflowing.
    std::vsnprintf(problem, sizeof problem, format, args);
    va_end(args);
    send_error_message("%s: %s: %s: %s\n", place.instance, place.file, section, problem);
}

bool knots_usable(const LoadPlace& place, const char* section, const char* axis,
                  const FloatField1& knots, int last_index) {
    // last_index is the highest knot index, so a value below 1 means fewer than two knots.
    if (last_index < 1 || knots.empty()) {
        report_bad_data(place, section, "fewer than two %s values; a table needs at least two.",
                        axis);
        return false;
    }
    for (int i = 0; i <= last_index; ++i) {
        if (!std::isfinite(knots(i))) {
            report_bad_data(place, section, "%s value %d is not a finite number.", axis, i + 1);
            return false;
        }
        // !(a > b) refuses equal knots as well as a NaN on either side.
        if (i > 0 && !(knots(i) > knots(i - 1))) {
            report_bad_data(place, section,
                            "%s values do not increase (value %d is %g after %g).", axis, i + 1,
                            static_cast<double>(knots(i)), static_cast<double>(knots(i - 1)));
            return false;
        }
    }
    return true;
}

bool values_finite(const LoadPlace& place, const char* section, const float* values,
                   std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) {
        if (!std::isfinite(values[i])) {
            report_bad_data(place, section,
                            "a table value is not a finite number in single precision.");
            return false;
        }
    }
    return true;
}

bool field_fits(const LoadPlace& place, const char* section, int rank, const std::int32_t* lo,
                const std::int32_t* hi) {
    // Any size word that is not positive is taken to mean the field cannot exist.
    if (float_field_size_word(rank, lo, hi) > 0) return true;
    report_bad_data(place, section, "the table is too large to be held.");
    return false;
}

void report_out_of_memory(const LoadPlace& place, const char* section) {
    report_bad_data(place, section, "not enough memory for the table.");
}

}  // namespace velka
