/*
 * Turns the host's instance record into an InstanceConfig. Each parameter is read as a real, and
 * the file as text. The three switches become booleans, Simtype becomes an interpolation kind, and
 * CIF_val goes through default_cif_for. Nothing is validated here, so callers check the result
 * afterwards.
 */
#include "host/instance_decode.h"

#include "datafile/simulation_file_reader.h"
#include "host/instance_params.h"

namespace velka {
namespace {

// Every switch is on for any value but 0, as the host's check boxes give 0
// or 1 and hand-written netlists sometimes another non-zero value.
bool switch_on(double value) { return value != 0.0; }

}  // namespace

Interpolation interpolation_of(double simtype) {
    // The range test comes before the cast because converting NaN or an out-of-range double to int
    // is undefined; NaN fails both comparisons. For example, 2.7 truncates to 2 and -0.5 to 0.
    if (!(simtype > -1e9 && simtype < 1e9)) return Interpolation::kUnknown;
    const int kind = static_cast<int>(simtype);
    if (kind < 0 || kind > 4) return Interpolation::kUnknown;
    return static_cast<Interpolation>(kind);
}

InstanceConfig decode_instance(const HostInstance* inst) {
    InstanceConfig c;
    c.name = instance_name(inst);
    c.file = param_file(inst);
    c.simtype = param_real(inst, Param::Simtype);
    c.interpolation = interpolation_of(c.simtype);
    c.use_rgd = switch_on(param_real(inst, Param::Use_Rgd));
    c.use_delay_branch = switch_on(param_real(inst, Param::Use_tauif));
    c.use_rd = switch_on(param_real(inst, Param::Use_Rd));
    c.default_cif = default_cif_for(param_real(inst, Param::CIF_val));
    c.delta.Cgs = param_real(inst, Param::DeltaCgs);
    c.delta.Cgd = param_real(inst, Param::DeltaCgd);
    c.delta.Cds = param_real(inst, Param::DeltaCds);
    c.delta.Ids = param_real(inst, Param::DeltaIds);
    c.delta.Ri = param_real(inst, Param::DeltaRi);
    c.delta.G = param_real(inst, Param::DeltaG);
    c.geometry.fingers = param_real(inst, Param::N);
    c.geometry.width = param_real(inst, Param::W);
    c.diode.saturation_current = param_real(inst, Param::Diode_Is);
    c.diode.ideality = param_real(inst, Param::Diode_n);
    c.saturation.dx = param_real(inst, Param::Conv_dx);
    c.saturation.dy = param_real(inst, Param::Conv_dy);
    return c;
}

// The raw numbers are kept because switch_on treats NaN as on (NaN != 0), so only these values let
// the checks refuse it.
SwitchValues switch_values(const HostInstance* inst) {
    return {param_real(inst, Param::Use_Rgd), param_real(inst, Param::Use_tauif),
            param_real(inst, Param::Use_Rd), param_real(inst, Param::CIF_val)};
}

}  // namespace velka
