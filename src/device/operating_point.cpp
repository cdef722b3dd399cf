// The one device evaluation of a callback: bias point, temperature state,
// element values and junction values, in this order.
#include "device/operating_point.h"

#include "device/element_functions.h"

namespace velka {
namespace {

// Gate diodes (scaled with the gate periphery and their temperature
// multiplier) and the drain-source breakdown.
JunctionValues junction_values(const DeviceModel& m, const BiasPoint& b, const DeviceElements& e) {
    JunctionValues j;
    const DiodeSettings& d = m.config.diode;
    if (m.set->config.gate_diodes) {
        const double vt = diode_thermal_voltage(b.V[node::kTemperatureRef]);
        j.Igd = e.diode_scale * diode_current(d, vt, b.Vgd);
        j.Igs = e.diode_scale * diode_current(d, vt, b.Vgs);
        j.ggd = e.diode_scale * diode_conductance(d, vt, b.Vgd);
        j.ggs = e.diode_scale * diode_conductance(d, vt, b.Vgs);
    }
    const double vbreak = m.set->params.vbreak;
    j.Ibd = breakdown_current(vbreak, d, b.Vds);
    j.gbd = breakdown_conductance(vbreak, d, b.Vds);
    return j;
}

}  // namespace

OperatingPoint evaluate_operating_point(const DeviceModel& model, const double* node_voltages,
                                        double ids_control, Partials partials) {
    OperatingPoint op;
    op.bias = bias_point(node_voltages);
    op.temperature = temperature_state(*model.set, model.config.diode, op.bias);
    op.valid = evaluate_device_elements(model, op.bias, op.temperature, ids_control, partials, op.elements);
    if (op.valid) op.junctions = junction_values(model, op.bias, op.elements);
    return op;
}

NoisePoint evaluate_noise_point(const DeviceModel& model, const double* node_voltages) {
    NoisePoint p;
    p.bias = bias_point(node_voltages);
    p.temperature = temperature_state(*model.set, model.config.diode, p.bias);
    p.valid = evaluate_noise_basis(model, p.bias, p.basis);
    return p;
}

}  // namespace velka
