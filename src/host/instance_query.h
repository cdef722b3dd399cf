// The query channel: what a caller beside the host (a bench, a checker)
// needs to know about an instance's data file, answered from the model set
// the library holds for it, so that nobody reads the file a second time:
// the file's kind, the interpolation kind, the interpolant that serves each
// quantity, the table ranges beyond which they extrapolate, and the lines
// the library has to say about the file (its errors and information while
// the query loads the set, and the unit warnings of the loaded tables).
//
// It is an entry point of its own beside the host interface; the host
// interface's entries answer exactly as before.
#pragma once

#include "host/host_interface.h"

extern "C" {

// Name under which the library exports the query.
#define VELKA_QUERY_ENTRY "velka_query_instance"

enum { VELKA_FACT_TEXT = 128, VELKA_FACT_MAX_SPANS = 8 };

// The quantities whose interpolant the answer names, in this order.
enum VelkaFactQuantity {
    VELKA_FACT_IDS = 0,
    VELKA_FACT_CGS,
    VELKA_FACT_CGD,
    VELKA_FACT_CDS,
    VELKA_FACT_RI,
    VELKA_FACT_G,
    VELKA_FACT_RGD,
    VELKA_FACT_TAU,
    VELKA_FACT_QUANTITIES
};

// The kinds of line handed to the caller's line function.
enum VelkaQueryLineKind {
    VELKA_LINE_ERROR = 0,
    VELKA_LINE_INFO = 1,
    VELKA_LINE_UNIT_WARNING = 2
};
typedef void (*VelkaQueryLine)(void* context, int kind, const char* text);

// One coordinate's span in the data: beyond [low, high] the named
// interpolant extrapolates. axis is "Vgs" or "Vds" (intrinsic, V), "T"
// (channel temperature, degC), "N" or "W" (the instance's geometry).
struct VelkaTableSpan {
    char axis[8];
    char unit[8];
    char interpolant[VELKA_FACT_TEXT];
    double low;
    double high;
};

struct VelkaInstanceFacts {
    int size;                  // sizeof(struct VelkaInstanceFacts), set by the caller
    int file_kind;             // 1 simulation file, 3 function-coefficient file
    int simtype;               // the interpolation kind used, -1 when Simtype is outside 0-4
    int rgd_from_table;        // 1: Rgd from the table's column, 0: the constant 0.1 ohm
    int ids_over_temperature;  // 1: Ids from a three-dimensional table over temperature
    char source[VELKA_FACT_QUANTITIES][VELKA_FACT_TEXT];  // the interpolant of each quantity
    int span_count;
    struct VelkaTableSpan spans[VELKA_FACT_MAX_SPANS];
};

// Answers for the instance's data file: finds the model set among the
// loaded ones or loads it (its messages then go to `line`, not to the host's
// windows), fills `out` and hands the unit warnings to `line`. Returns 1
// when answered, 0 when the set cannot be loaded or `out` has another size.
typedef int (*VelkaQueryFn)(HostInstance* inst, struct VelkaInstanceFacts* out,
                            VelkaQueryLine line, void* context);

}  // extern "C"

namespace velka {
int query_instance(HostInstance* inst, VelkaInstanceFacts* out, VelkaQueryLine line,
                   void* context);
}  // namespace velka
