// Closed-form element functions: limited exponential, gate diodes, breakdown,
// and the analytic intrinsic functions of a function-coefficient file. The
// analytic functions take the set's coefficient array of their quantity.
#pragma once

#include "device/instance_config.h"

namespace velka {
double limexp(double z);

// Thermal voltage kT/q at the ambient temperature (node 1, deg C).
double diode_thermal_voltage(double ambient_celsius);

// One gate diode (gate-source and gate-drain share the functions).
double diode_current(const DiodeSettings& d, double thermal_voltage, double v);
double diode_conductance(const DiodeSettings& d, double thermal_voltage, double v);
// Drain-source breakdown: a straight line above vbreak.
double breakdown_current(double vbreak, const DiodeSettings& d, double v);
double breakdown_conductance(double vbreak, const DiodeSettings& d, double v);

double ids_func(const double* c, double x, double y);
double cgs_func(const double* c, double x, double y);
double cgd_func(const double* c, double x, double y);
double cds_func(const double* c, double x, double y);
double g_func(const double* c, double x, double y);
double ri_func(const double* c, double x, double y);

// Forward difference quotients (step 1e-4) on the given unscaled value f0.
double ids_func_dx(const double* c, double x, double y, double f0);
double ids_func_dy(const double* c, double x, double y, double f0);
double cgs_func_dx(const double* c, double x, double y, double f0);
double cgs_func_dy(const double* c, double x, double y, double f0);
double cgd_func_dx(const double* c, double x, double y, double f0);
double cgd_func_dy(const double* c, double x, double y, double f0);
double cds_func_dx(const double* c, double x, double y, double f0);
double cds_func_dy(const double* c, double x, double y, double f0);

// Analytic derivatives.
double g_func_dx(const double* c, double x, double y);
double g_func_dy(const double* c, double x, double y);
double ri_func_dx(const double* c, double x, double y);
double ri_func_dy(const double* c, double x, double y);

}  // namespace velka
