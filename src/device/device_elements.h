// Element values of the equivalent circuit at the bias held in the evaluation
// context: scaled for the instance's geometry and adjusted for temperature,
// each with its partial derivatives with respect to the gate-source voltage
// (x) and the drain-source voltage (y). Shared by the large-signal load, the
// Jacobian and the small-signal load so that all three see the same device.
#pragma once

#include "host/host_interface.h"
#include "stamp/scaling.h"

// Charge-sense nodes: each stores this charge per volt of its branch voltage,
// and a capacitance C draws C times this gain times the sense voltage.
inline constexpr double kSenseCharge = 1e-16;  // C/V
inline constexpr double kSenseGain = 1e14;

// A value with its partials along the two table axes.
struct ElementValue {
    double v = 0.0;
    double dx = 0.0;  // d/dVgs
    double dy = 0.0;  // d/dVds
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
    // periphery scale; 0 without gate diodes, so that a multiplier left over
    // from another set (possibly not a number) never reaches the currents.
    double diode_scale = 0.0;
};

// Whether the partials are wanted (the large-signal load needs values only).
enum class Partials { kNo, kYes };

// Fills `out` for the current model set. The drain current of the table modes
// is taken at (ids_control, Vds) (and the temperature V(0) for the
// three-dimensional table); the analytic mode always uses (Vgs, Vds).
// Returns false, leaving `out` all zero, when the instance's interpolation
// kind has no element values (a Simtype outside 0..4, or interpolants that
// were never selected).
bool evaluate_device_elements(const HostInstance* inst, double ids_control, Partials partials,
                              DeviceElements& out);

// Whether the interpolants an instance of this Simtype reads are in place
// (selected records with data, installed slots, the temperature table when
// the set has one); always true for the analytic mode, false for unknown kinds.
bool device_tables_ready(int simtype);

// Scale factors of the instance against the current model set, computed once
// per prepared evaluation and kept until the next one (same results as a fresh
// computation, which depends only on the instance and the set).
const ExtrinsicFactors& evaluation_extrinsic_factors(const HostInstance* inst);
const IntrinsicFactors& evaluation_intrinsic_factors(const HostInstance* inst);

// Thermal resistance with its zero replacement, shared by every load.
double thermal_resistance(const IntrinsicFactors& f);

// The table-interpolation kind of an instance: true for the Fourier family.
inline bool uses_fourier(int simtype) { return simtype == 2 || simtype == 4; }
inline bool uses_splines(int simtype) { return simtype == 1 || simtype == 3; }
inline bool has_element_values(int simtype) { return simtype >= 0 && simtype <= 4; }
