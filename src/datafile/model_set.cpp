/*
 * Puts a model set into the state a reader expects before a file is read, and releases its spline
 * and Fourier storage. The function reader calls set_function_file_defaults first. It then calls
 * set_fixed_model_parameters just before its keyword blocks, so a NOISE_PARAMS, TEMP_PARAMS or
 * SCALE_T block in the file overwrites those constants. Releasing splines and releasing Fourier
 * records are separate calls, made one after the other.
 */
#include "datafile/model_set.h"

#include "datafile/model_set_defaults.h"
#include "support/tracked_alloc.h"
#include "fourier/fourier_eval.h"

namespace velka {
namespace {

// Noise defaults in the field order of noise_params: af, kf, ffe, ge, p.
constexpr double kNoiseParams[5] = {0.8, 1e-10, 1.0, 1.0, 1.0};
constexpr double kTempParams[3] = {3.0, 1.11, 0.01};
// Temperature-fit defaults: three (a, b) pairs over 253 to 333 K, kept when the file has no
// SCALE_T block.
constexpr LinearCoefficients kTempFitPairs[3] = {
    {0.000934869, 0.702669}, {0.00145728, 0.571338}, {0.000644915, 0.841017}};
constexpr double kTempFitLow = 253.0;   // K
constexpr double kTempFitHigh = 333.0;  // K

// Every availability flag stays false until a reader loads the matching interpolant.
void clear_availability_flags(DeviceConfig& c) {
    c.functions_loaded = false;
    c.splines_loaded = false;
    c.fft_loaded = false;
    c.fft_opt_loaded = false;
    c.smooth_loaded = false;
    c.fft3d_opt_loaded = false;
    c.smooth3d_loaded = false;
}

void clear_temperature_keys(ModelParams& p) {
    p.Tnorm = 0.0;
    p.IdsT = 0.0;
    p.RgT = p.RdT = p.RsT = 0.0;
    p.CgsT = p.CgdT = p.CdsT = 0.0;
    p.GT = 0.0;
    p.RiT = p.RgdT = 0.0;
}

void clear_extrinsic_values(DeviceConfig& c) {
    c.Rg = c.Rd = c.Rs = 0.0;
    c.Lg = c.Ld = c.Ls = 0.0;
    c.Cpg = c.Cpd = 0.0;
    c.Cdis = 0.0;
}

}  // namespace

// Sets noise_on to true; a NOISE_PARAMS block whose integer line is zero turns it off again.
void set_fixed_model_parameters(ModelSet& set) {
    DeviceConfig& c = set.config;
    for (int i = 0; i < 5; ++i) c.noise_params[i] = kNoiseParams[i];
    for (int i = 0; i < 3; ++i) c.temp_params[i] = kTempParams[i];
    c.noise_on = true;
    TemperatureFit& fit = set.params.temp_fit;
    for (int i = 0; i < 3; ++i) fit.pair[i] = kTempFitPairs[i];
    fit.t_low = kTempFitLow;
    fit.t_high = kTempFitHigh;
}

// Stores cif as given, whereas the function-file defaults set Cif to zero.
void set_simulation_file_defaults(ModelSet& set, double cif) {
    DeviceConfig& c = set.config;
    ModelParams& p = set.params;
    clear_availability_flags(c);
    clear_extrinsic_values(c);
    c.has_rgd_column = false;
    c.has_rd_column = false;
    c.has_idsT = false;
    c.tau = 0.0;
    c.gate_diodes = true;
    c.source_kind = kSourceSimulationFile;
    c.Cif = cif;
    clear_temperature_keys(p);
    p.Rth = kDefaultRth;
    p.Cth = kDefaultCth;
    p.vbreak = kDefaultVbreak;
    p.table_n = 0;
    p.table_w = 0;
    set.default_n = 1.0;
    set.default_w = 1.0;
}

// Differs from the simulation defaults in source_kind, a zero Cif, Rth and the three scaling
// flags. default_n and default_w are left alone here; read_function_file sets both to 1 later.
void set_function_file_defaults(ModelSet& set) {
    DeviceConfig& c = set.config;
    ModelParams& p = set.params;
    clear_availability_flags(c);
    clear_extrinsic_values(c);
    c.Cif = 0.0;
    c.tau = 0.0;
    c.has_rgd_column = false;
    c.has_rd_column = false;
    c.has_idsT = false;
    c.gate_diodes = true;
    c.source_kind = kSourceFunctionFile;
    clear_temperature_keys(p);
    p.Rth = kFunctionFileRth;
    p.Cth = kDefaultCth;
    // The breakdown functions read vbreak for every set; a function file has
    // no place for it, so it gets the simulation file's default.
    p.vbreak = kDefaultVbreak;
    p.table_n = 0;
    p.table_w = 0;
    p.n_function = 0;
    p.w_function = 0;
    p.t_function = 0;
}

// The order follows the release of all sets after an analysis: scaling
// splines, then the table splines as the release walks them, the smoothed
// splines, and the three optional columns last.
void release_model_set_fields(ModelSet& set) {
    // The scaling splines and their input grids are released first.
    ModelParams& p = set.params;
    for (Spline1D& s : p.scale_n) release_spline1d(s);
    for (Spline1D& s : p.scale_w) release_spline1d(s);
    for (Grid1D& g : p.table_n_input) release_grid1d(g);
    for (Grid1D& g : p.table_w_input) release_grid1d(g);

    release_spline2d(set.spline[kCgs]);
    release_spline2d(set.spline[kCds]);
    release_spline2d(set.spline[kCgd]);
    release_spline2d(set.spline[kIds]);
    release_spline3d(set.idsT_spline);
    release_spline3d(set.idsT_spline_opt);
    release_spline2d(set.spline[kRi]);
    release_spline2d(set.spline[kG]);
    for (Spline2D& s : set.spline_smooth) release_spline2d(s);
    release_spline2d(set.spline[kRgd]);
    release_spline2d(set.spline[kTauif]);
    release_spline2d(set.spline[kRd]);
    // The shared block is freed after every record is released, and the pointer is cleared so a
    // second release skips it.
    if (set.spline_block) {
        g_free(set.spline_block);
        set.spline_block = nullptr;
    }
}

// The Fourier records are released here, separately from the splines.
void release_model_set_fourier(ModelSet& set) {
    for (Fourier2D& f : set.fourier) release_fourier2d(f);
    release_fourier3d(set.fourier3d_opt);
    for (Fourier2D& f : set.fourier_opt) release_fourier2d(f);
}

}  // namespace velka
