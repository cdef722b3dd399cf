// The linear network of the transient analysis as discrete resistors,
// inductors and capacitors.
//
// Each capacitance current is drawn from its current node (18, 19, 20),
// which a unit capacitor joins to the intrinsic gate or drain and an
// auxiliary inductor to the branch's return node. Above the resonance of the
// two the current passes the unit capacitor and the inductor is open; below
// it the inductor shorts the current back to where it came from. The
// resonance therefore lies far below any frequency a transient resolves
// (160 Hz), while the unit capacitor stays small enough that its companion
// conductance at femtosecond steps does not round the device's currents away
// in a double-precision host (1 pF; at 10 pF ngspice's transient already
// stalls at its first steps).
#include "stamp/equivalent_circuit.h"

namespace velka {
bool add_transient_network(const TransientElementFns& add, HostInstance* inst, const DeviceModel& model) {
    const DeviceConfig& cfg = model.set->config;
    const ExtrinsicFactors& f = model.extrinsic;
    using namespace node;

    const bool resistors = add.resistor(inst, kSenseCgs, kGround, kSenseLoadResistance) &&
                           add.resistor(inst, kSenseCgd, kGround, kSenseLoadResistance) &&
                           add.resistor(inst, kSenseCds, kGround, kSenseLoadResistance);
    if (!resistors) return false;

    const bool inductors = add.inductor(inst, kGate, kGateInner, f.Lg * cfg.Lg) &&
                           add.inductor(inst, kDrain, kDrainInner, f.Ld * cfg.Ld) &&
                           add.inductor(inst, kSource, kSourceInner, f.Ls * cfg.Ls) &&
                           add.inductor(inst, kCgsCurrent, kRiEnd, kTransientAuxiliaryInductance) &&
                           add.inductor(inst, kCgdCurrent, kRgdEnd, kTransientAuxiliaryInductance) &&
                           add.inductor(inst, kCdsCurrent, kIntrinsicSource, kTransientAuxiliaryInductance);
    if (!inductors) return false;

    // The pad capacitances are scaled as in the linear and AC networks, so that
    // a scaled instance is the same device in every analysis.
    const bool capacitors =
        add.capacitor(inst, kIntrinsicGate, kCgsCurrent, kTransientUnitCapacitance) &&
        add.capacitor(inst, kIntrinsicGate, kCgdCurrent, kTransientUnitCapacitance) &&
        add.capacitor(inst, kIntrinsicDrain, kCdsCurrent, kTransientUnitCapacitance) &&
        add.capacitor(inst, kGateInner, kSource, f.Cpg * cfg.Cpg) &&
        add.capacitor(inst, kDrainInner, kSource, f.Cpd * cfg.Cpd) &&
        add.capacitor(inst, kDispersion, kIntrinsicSource, cfg.Cdis);
    if (!capacitors) return false;
    return add.capacitor(inst, kIntrinsicGate, kDelay, delay_capacitance(model)) != 0;
}

}  // namespace velka
