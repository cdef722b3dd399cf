// Element values of the equivalent circuit at one bias point: scaled for the
// instance's geometry and adjusted for temperature, each with its partial
// derivatives with respect to the gate-source voltage (x) and the
// drain-source voltage (y). Shared by the large-signal load, the Jacobian,
// the small-signal load and the noise sources so that all see the same device.
#pragma once

#include "datafile/model_set.h"
#include "device/bias_point.h"
#include "device/instance_config.h"
#include "device/interpolants.h"
#include "device/scaling.h"
#include "device/temperature_model.h"

namespace velka {
// Charge-sense nodes: each stores this charge per volt of its branch voltage,
// and a capacitance C draws C times this gain times the sense voltage.
inline constexpr double kSenseCharge = 1e-16;  // C/V
inline constexpr double kSenseGain = 1e14;

// One instance against its model set, prepared once per callback: the
// decoded parameters, the scale factors and the selected interpolants.
struct DeviceModel {
    const ModelSet* set = nullptr;
    InstanceConfig config;
    ExtrinsicFactors extrinsic;
    IntrinsicFactors intrinsic;
    Interpolants tables;
    bool tables_ready = false;  // every interpolant the kind reads is in place
};

// Fills `model` in place (it is large and prepared at every callback).
void prepare_device_model(const ModelSet& set, const InstanceConfig& config, DeviceModel& model);

// Intrinsic values of the noise sources at (Vgs, Vds): scaled, without any
// temperature coefficient and before the replacement of a zero Ri.
struct NoiseBasis {
    double G = 0.0;    // S
    double Ids = 0.0;  // A (the temperature table's value where the set has one)
    double gm = 0.0;   // S
    double Ri = 0.0;   // ohm
};

// Elements after scaling and the temperature step (the primed values).
struct DeviceElements {
    double Rth = 0.0;  // thermal resistance (0 replaced by 1e-12)
    double Cth = 0.0;  // thermal capacitance
    double Rg = 0.0;   // gate resistance Rg'
    double Rs = 0.0;   // source resistance Rs'
    ElementValue Rd;   // drain resistance Rd' with the partials of its table
    ElementValue Ri;   // charging resistance Ri' (partials include the temperature multiplier)
    ElementValue Rgd;  // gate-drain resistance Rgd'
    ElementValue Rif;  // resistance of the delay branch
    ElementValue G;    // dispersion conductance G'
    ElementValue Ids;  // drain current with gm (dx) and gds (dy), temperature applied
    double gT = 0.0;   // temperature derivative of the drain current
    ElementValue Cgs, Cgd, Cds;      // capacitances times their temperature multipliers
    double Cgs0 = 0.0, Cgd0 = 0.0, Cds0 = 0.0;  // the same without the multipliers
    // Factor of the gate-diode functions: the temperature multiplier times the
    // periphery scale; 0 without gate diodes.
    double diode_scale = 0.0;
};

// Fills `out` at the bias point. The drain current of the table modes is
// taken at (ids_control, Vds) (and the temperature V(0) for the
// three-dimensional table); the analytic mode always uses (Vgs, Vds).
// Returns false, leaving `out` all zero, when the instance's interpolation
// kind has no element values or its interpolants are not in place.
bool evaluate_device_elements(const DeviceModel& model, const BiasPoint& bias,
                              const TemperatureState& temperature, double ids_control,
                              Partials partials, DeviceElements& out);

// The values the noise sources need, read through the same interpolants as
// the element values (the drain current and its slope at (Vgs, Vds) and the
// temperature V(0) for the three-dimensional table). False when the kind has
// no element values or its interpolants are not in place.
bool evaluate_noise_basis(const DeviceModel& model, const BiasPoint& bias, NoiseBasis& out);

// Thermal resistance with its zero replacement, shared by every load.
double thermal_resistance(const DeviceModel& model);
// Thermal capacitance of the scaled instance.
double thermal_capacitance(const DeviceModel& model);

}  // namespace velka
