// The 18 instance parameters of VELKA in one place: the order the host hands
// their values over in, the name and type the element definition registers,
// the value an unset parameter takes, its unit and what it means. The
// registration, the hosts and the user documentation all read this table.
#pragma once

#include <array>
#include <string_view>

#include "host/host_interface.h"

namespace velka {
// Index of each parameter in the instance record, in parameter-table order.
enum class Param : int {
    File = 0,
    Simtype,
    Use_Rgd,
    Use_tauif,
    CIF_val,
    Use_Rd,
    DeltaCgs,
    DeltaCgd,
    DeltaCds,
    DeltaIds,
    DeltaRi,
    DeltaG,
    N,
    W,
    Diode_Is,
    Diode_n,
    Conv_dx,
    Conv_dy,
};

inline constexpr int kNumParams = 18;
static_assert(static_cast<int>(Param::Conv_dy) + 1 == kNumParams, "one Param per parameter");

// One instance parameter. `default_value` is what a host sets when the user
// leaves the parameter unset; the string parameter `File` has none (no file).
struct ParamInfo {
    Param id;
    const char* name;
    HostParamType type;
    double default_value;
    const char* unit;     // "" for a pure number, a switch or a path
    const char* meaning;  // one line, for the user
};

// Unset parameters: splines of the table, switches off, quantities unscaled
// (Delta 1, N and W -1), a small gate-diode saturation current.
inline constexpr std::array<ParamInfo, kNumParams> kParamInfo = {{
    {Param::File, "File", kParamString, 0.0, "",
     "path of the device data file (a simulation file, or a function-coefficient file)"},
    {Param::Simtype, "Simtype", kParamReal, 1.0, "",
     "interpolation kind, truncated to an integer: 0 analytic functions of a "
     "function-coefficient file, 1 2-D splines of the bias table, 2 2-D Fourier series fitted "
     "to the table, 3 smoothed 2-D splines given in the file, 4 2-D Fourier series given in "
     "the file"},
    {Param::Use_Rgd, "Use_Rgd", kParamReal, 0.0, "",
     "non-zero: use the gate-drain resistance column of the table"},
    {Param::Use_tauif, "Use_tauif", kParamReal, 0.0, "",
     "non-zero: use the delay branch (Tauif column and `Cif`)"},
    {Param::CIF_val, "CIF_val", kParamReal, 0.0, "F",
     "`Cif` for data files that give none, taken from the instance that loads the file; 0 stands for 1e-19 F"},
    {Param::Use_Rd, "Use_Rd", kParamReal, 0.0, "",
     "non-zero: use the bias-dependent Rd column of the table"},
    {Param::DeltaCgs, "DeltaCgs", kParamReal, 1.0, "",
     "multiplier of Cgs (1 leaves the data as given)"},
    {Param::DeltaCgd, "DeltaCgd", kParamReal, 1.0, "",
     "multiplier of Cgd (1 leaves the data as given)"},
    {Param::DeltaCds, "DeltaCds", kParamReal, 1.0, "",
     "multiplier of Cds (1 leaves the data as given)"},
    {Param::DeltaIds, "DeltaIds", kParamReal, 1.0, "",
     "multiplier of Ids (1 leaves the data as given)"},
    {Param::DeltaRi, "DeltaRi", kParamReal, 1.0, "",
     "multiplier of Ri (1 leaves the data as given)"},
    {Param::DeltaG, "DeltaG", kParamReal, 1.0, "",
     "multiplier of G (1 leaves the data as given)"},
    {Param::N, "N", kParamReal, -1.0, "",
     "number of gate fingers, 1 to 1e6; -1 switches scaling by N off"},
    {Param::W, "W", kParamReal, -1.0, "",
     "finger width in the unit of the data file's finger width, 1e-9 to 1e9; -1 switches "
     "scaling by W off"},
    {Param::Diode_Is, "Diode_Is", kParamReal, 1e-14, "A",
     "saturation current of the gate diodes, magnitude at most 1"},
    {Param::Diode_n, "Diode_n", kParamReal, 1.0, "",
     "ideality factor of the gate diodes (also the breakdown slope factor); magnitude 0.01 to "
     "1000"},
    {Param::Conv_dx, "Conv_dx", kParamReal, 0.0, "V",
     "saturation width along Vgs: when Conv_dx and Conv_dy are both positive, values beyond "
     "the table are continued with a saturating slope instead of a straight line"},
    {Param::Conv_dy, "Conv_dy", kParamReal, 0.0, "V",
     "saturation width along Vds: when Conv_dx and Conv_dy are both positive, values beyond "
     "the table are continued with a saturating slope instead of a straight line"},
}};

// Every record sits at the index of its Param, so the table is the order
// the host hands the values over in.
constexpr bool param_table_in_enum_order() {
    for (int i = 0; i < kNumParams; ++i)
        if (static_cast<int>(kParamInfo[i].id) != i) return false;
    return true;
}
static_assert(param_table_in_enum_order(), "kParamInfo must list the parameters in Param order");

constexpr const ParamInfo& param_info(Param p) { return kParamInfo[static_cast<int>(p)]; }

// The record of the parameter called `name`, or null for a name not in the
// table.
constexpr const ParamInfo* find_param_info(std::string_view name) {
    for (const ParamInfo& info : kParamInfo)
        if (name == info.name) return &info;
    return nullptr;
}

}  // namespace velka
