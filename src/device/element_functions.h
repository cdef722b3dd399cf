// Closed-form element functions: limited exponential, gate diodes, breakdown,
// and the analytic intrinsic functions of a function-coefficient file.
#pragma once

#include "datafile/model_set.h"
#include "host/host_interface.h"

double limexp(double z);

double diode_current(const HostInstance* inst, double v);
double diode_conductance(const HostInstance* inst, double v);
double breakdown_current(const HostInstance* inst, double v);
double breakdown_conductance(const HostInstance* inst, double v);

double ids_func(double x, double y);
double cgs_func(double x, double y);
double cgd_func(double x, double y);
double cds_func(double x, double y);
double g_func(double x, double y);
double ri_func(double x, double y);

// Forward difference quotients (step 1e-4) on the given unscaled value f0.
double ids_func_dx(double x, double y, double f0);
double ids_func_dy(double x, double y, double f0);
double cgs_func_dx(double x, double y, double f0);
double cgs_func_dy(double x, double y, double f0);
double cgd_func_dx(double x, double y, double f0);
double cgd_func_dy(double x, double y, double f0);
double cds_func_dx(double x, double y, double f0);
double cds_func_dy(double x, double y, double f0);

// Analytic derivatives.
double g_func_dx(double x, double y);
double g_func_dy(double x, double y);
double ri_func_dx(double x, double y);
double ri_func_dy(double x, double y);
