// Everything the model knows about one device data file.
#pragma once

#include <cstdint>

#include "fourier/fourier_records.h"
#include "spline/spline_records.h"

namespace velka {
// The nine bias-dependent table quantities, in the order that indexes every
// per-quantity record and loop.
enum TableQuantity : int {
    kCgs = 0,
    kCgd = 1,
    kCds = 2,
    kIds = 3,
    kRi = 4,
    kG = 5,
    kRgd = 6,
    kTauif = 7,
    kRd = 8,
};
inline constexpr int kNumTableQuantities = 9;

// Where a set came from.
enum SourceKind : std::int32_t {
    kSourceUnusable = 0,  // file could not be opened or a cache could not be written
    kSourceSimulationFile = 1,
    kSourceFunctionFile = 3,
};

struct DeviceConfig {
    double Rg = 0.0, Rd = 0.0, Rs = 0.0;  // ohm
    double Lg = 0.0, Ld = 0.0, Ls = 0.0;  // H
    double Cpg = 0.0, Cpd = 0.0;          // F
    double Cdis = 0.0;
    double Cif = 0.0;  // F
    double noise_params[5] = {};  // af, kf, ffe, ge, p
    double temp_params[3] = {};
    // Which interpolants the set holds.
    bool functions_loaded = false;
    bool splines_loaded = false;
    bool fft_loaded = false;
    bool fft_opt_loaded = false;
    bool smooth_loaded = false;
    bool fft3d_opt_loaded = false;
    bool smooth3d_loaded = false;
    bool noise_on = false;
    bool gate_diodes = false;     // false: a MOS device without gate diodes
    bool has_rgd_column = false;  // the table gives Rgd
    double tau = 0.0;  // s
    bool has_rd_column = false;   // the table gives Rd
    std::int32_t source_kind = 0;
    bool has_idsT = false;        // the file gives Ids over temperature
};

// A coefficient pair (a, b) of a linear scaling function a*x + b.
struct LinearCoefficients {
    double a = 0.0;
    double b = 0.0;
};

// Order of the twelve pairs of scale_fn_n and scale_fn_w.
enum ScaleFnIndex : int {
    kFnRg = 0, kFnRd, kFnRs, kFnLg, kFnLd, kFnLs, kFnCgs, kFnCgd, kFnCds, kFnRi, kFnG, kFnIds,
};
inline constexpr int kNumScaleFunctions = 12;

// Order of the eighteen scale_n / scale_w splines (column k + 2 of the rows).
enum ScaleTableIndex : int {
    kTabRth = 0, kTabCth, kTabCgs, kTabCgd, kTabCds, kTabRi, kTabIds, kTabG, kTabRgd, kTabTauif,
    kTabRg, kTabRd, kTabRs, kTabLg, kTabLd, kTabLs, kTabCpg, kTabCpd,
};
inline constexpr int kNumScaleTables = 18;

struct TemperatureFit {
    LinearCoefficients pair[3];
    double t_low = 0.0;   // K
    double t_high = 0.0;  // K
};

struct ModelParams {
    LinearCoefficients scale_fn_n[kNumScaleFunctions];
    LinearCoefficients scale_fn_w[kNumScaleFunctions];
    TemperatureFit temp_fit;
    double Tnorm = 0.0;
    double Rth = 0.0;
    double Cth = 0.0;
    double IdsT = 0.0;
    double RgT = 0.0, RdT = 0.0, RsT = 0.0;
    double CgsT = 0.0, CgdT = 0.0, CdsT = 0.0;
    double GT = 0.0;
    double RiT = 0.0, RgdT = 0.0;
    double vbreak = 0.0;
    std::int32_t n_function = 0;  // scale_fn_n set
    std::int32_t w_function = 0;  // scale_fn_w set
    std::int32_t t_function = 0;  // temp_fit set by the file
    std::int32_t table_n = 0;     // 1: scale_n present
    std::int32_t table_w = 0;     // 1: scale_w present
    Grid1D table_n_input[kNumScaleTables];
    Grid1D table_w_input[kNumScaleTables];
    Spline1D scale_n[kNumScaleTables];
    Spline1D scale_w[kNumScaleTables];
};

inline constexpr int kFuncIdsCount = 14;
inline constexpr int kFuncCgsCount = 22;
inline constexpr int kFuncCgdCount = 24;
inline constexpr int kFuncCdsCount = 18;
inline constexpr int kFuncGCount = 15;
inline constexpr int kFuncRiCount = 8;

struct ModelSet {
    const char* file_name = nullptr;  // refers to the instance's File text
    double default_n = 0.0;
    double default_w = 0.0;
    DeviceConfig config;
    ModelParams params;
    Spline2D spline[kNumTableQuantities];
    // The one allocation that holds the packed blocks of `spline` when they
    // were read from the surface cache (null when each record owns its own).
    double* spline_block = nullptr;
    Spline2D spline_smooth[kNumTableQuantities];
    Fourier2D fourier[kNumTableQuantities];
    Fourier2D fourier_opt[kNumTableQuantities];
    Spline3D idsT_spline;
    Spline3D idsT_spline_opt;
    Fourier3D fourier3d_opt;
    double func_ids[kFuncIdsCount] = {};
    double func_cgs[kFuncCgsCount] = {};
    double func_cgd[kFuncCgdCount] = {};
    double func_cds[kFuncCdsCount] = {};
    double func_g[kFuncGCount] = {};
    double func_ri[kFuncRiCount] = {};
};

// Release of a set's storage, in the order release runs it: first the array
// fields of the splines (per set, last set first), then the Fourier records.
void release_model_set_fields(ModelSet& set);
void release_model_set_fourier(ModelSet& set);

}  // namespace velka
