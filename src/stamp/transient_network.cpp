// The linear network of the transient analysis as discrete resistors,
// inductors and capacitors.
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
                           add.inductor(inst, kCgsCurrent, kRiEnd, kTransientUnitElement) &&
                           add.inductor(inst, kCgdCurrent, kRgdEnd, kTransientUnitElement) &&
                           add.inductor(inst, kCdsCurrent, kIntrinsicSource,
                                           kTransientUnitElement);
    if (!inductors) return false;

    // The pad capacitances are scaled as in the linear and AC networks, so that
    // a scaled instance is the same device in every analysis.
    const bool capacitors =
        add.capacitor(inst, kIntrinsicGate, kCgsCurrent, kTransientUnitElement) &&
        add.capacitor(inst, kIntrinsicGate, kCgdCurrent, kTransientUnitElement) &&
        add.capacitor(inst, kIntrinsicDrain, kCdsCurrent, kTransientUnitElement) &&
        add.capacitor(inst, kGateInner, kSource, f.Cpg * cfg.Cpg) &&
        add.capacitor(inst, kDrainInner, kSource, f.Cpd * cfg.Cpd) &&
        add.capacitor(inst, kDispersion, kIntrinsicSource, cfg.Cdis);
    if (!capacitors) return false;
    return add.capacitor(inst, kIntrinsicGate, kDelay, delay_capacitance(model)) != 0;
}

}  // namespace velka
