// Hand-built model sets for the device-evaluation tests: a set registered in
// the model-set registry under a made-up file name, its interpolants fitted
// from smooth closed-form tables (or its analytic coefficients set), so that
// every evaluation path can be driven without a data file.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "datafile/model_set.h"
#include "device/operating_point.h"
#include "host/callbacks.h"
#include "host/instance_decode.h"
#include "host/model_set_registry.h"
#include "host/process_state.h"
#include "host/registry_storage.h"
#include "spline/spline2d.h"
#include "spline/spline3d.h"
#include "spline_tables.h"
#include "substitute_host.h"

namespace device_test {

using namespace velka;

using spline_tables::Fn2;
using spline_tables::Fn3;

// Voltages of the 21 nodes.
using Voltages = std::array<double, kNodes>;

// Knots of the bias tables (uneven, so no test point sits on a knot by chance).
inline std::vector<double> vgs_knots() { return {-2.0, -1.6, -1.3, -1.05, -0.8, -0.62, -0.45, -0.2, 0.1, 0.45, 0.8}; }
inline std::vector<double> vds_knots() { return {0.0, 0.4, 0.9, 1.5, 2.2, 3.0, 3.9, 5.0, 6.0}; }

inline void fit_table(Spline2D& out, const std::vector<double>& xs, const std::vector<double>& ys, const Fn2& f) {
    Grid2D g = spline_tables::grid2d(xs, ys, f);
    EXPECT_TRUE(spline2d_coefficients(g, out));
    release_grid2d(g);
}

inline void fit_temperature_table(Spline3D& out, const std::vector<double>& xs, const std::vector<double>& ys,
                                  const std::vector<double>& zs, const Fn3& f) {
    Grid3D g = spline_tables::grid3d(xs, ys, zs, f);
    EXPECT_TRUE(spline3d_coefficients(g, out));
    release_grid3d(g);
}

// The table quantities as closed forms of (Vgs, Vds), in the table units
// (fF, mA, ohm, mS, ps).
inline double table_quantity(TableQuantity q, double x, double y) {
    switch (q) {
        case kCgs: return 100.0 + 30.0 * std::tanh(x + 0.5) + 5.0 * y;
        case kCgd: return 30.0 - 3.0 * y + 5.0 * x + 0.4 * x * y;
        case kCds: return 20.0 + 2.0 * x + 1.5 * y - 0.1 * y * y;
        case kIds: return 50.0 * (1.0 + std::tanh(2.0 * (x + 0.8))) * std::tanh(1.5 * y);
        case kRi: return 5.0 + x + 0.3 * y + 0.2 * x * y;
        case kG: return 2.0 + 0.5 * x + 0.1 * y + 0.05 * x * y;
        case kRgd: return 3.0 + 0.2 * x + 0.1 * y;
        case kTauif: return 2.0 + 0.3 * x + 0.2 * y + 0.05 * x * y;
        case kRd: return 2.0 + 0.1 * x + 0.2 * y;
    }
    return 0.0;
}

// Drain current of the temperature table (mA) at temperature t (deg C).
inline double drain_current_over_temperature(double x, double y, double t) {
    return table_quantity(kIds, x, y) * (1.0 - 0.002 * (t - 25.0)) + 0.01 * t * x;
}

// What the hand-built table set holds.
struct TableSetOptions {
    bool gate_diodes = false;
    bool rgd_column = true;
    bool rd_column = true;
    bool temperature_table = false;        // has_idsT with a three-dimensional table
    bool fourier = false;                  // also Fourier records (Simtype 2)
    bool temperature_coefficients = true;  // non-zero RgT .. IdsT
    double vbreak = 80.0;                  // drain-source breakdown voltage
};

// A cosine series whose coefficients fall off with the harmonic index, over
// the bias range of the tables; `seed` varies it per quantity.
inline void fill_fourier(Fourier2D& r, int seed) {
    r.N1 = 4;
    r.N2 = 3;
    r.xmin = -2.0, r.xmax = 0.8, r.x0 = -2.0, r.x1 = 1.5, r.fx = 1.0 / (r.x1 - r.x0);
    r.ymin = 0.0, r.ymax = 6.0, r.y0 = 0.0, r.y1 = 9.0, r.fy = 1.0 / (r.y1 - r.y0);
    EXPECT_TRUE(r.coefficients.initmem(0, r.N1, 0, r.N2));
    for (int k = 0; k <= r.N1; ++k)
        for (int l = 0; l <= r.N2; ++l)
            r.coefficients(k, l) = (k == 0 && l == 0 ? 10.0 : 1.0) * std::cos(1.7 * seed + 0.9 * k - 0.4 * l) /
                                   (1.0 + k + l);
}

// Registers a set named `file` in the registry, makes it current, and frees
// every set again on destruction.
class HandmadeSet {
public:
    explicit HandmadeSet(const std::string& file) : file_(file) {
        index_ = add_model_set(file_.c_str());
        if (index_ == 0) throw std::bad_alloc();
        set_ = &model_set_at(index_);
        set_current_model_set_index(index_);
    }
    ~HandmadeSet() { release_all_model_sets(); }
    HandmadeSet(const HandmadeSet&) = delete;
    HandmadeSet& operator=(const HandmadeSet&) = delete;

    ModelSet& set() { return *set_; }
    const std::string& file() const { return file_; }

    // Values every set starts from (as the readers leave them).
    void fill_common() {
        DeviceConfig& c = set_->config;
        c.Rg = 1.5, c.Rd = 0.8, c.Rs = 0.6;
        c.Lg = 20e-12, c.Ld = 25e-12, c.Ls = 5e-12;
        c.Cpg = 15e-15, c.Cpd = 12e-15, c.Cdis = 0.0;
        const double noise[5] = {0.8, 1e-10, 1.0, 1.0, 1.0};
        const double temp[3] = {3.0, 1.11, 0.01};
        for (int k = 0; k < 5; ++k) c.noise_params[k] = noise[k];
        for (int k = 0; k < 3; ++k) c.temp_params[k] = temp[k];
        c.noise_on = 1;
        ModelParams& p = set_->params;
        p.temp_fit.pair[0] = {0.000934869, 0.702669};
        p.temp_fit.pair[1] = {0.00145728, 0.571338};
        p.temp_fit.pair[2] = {0.000644915, 0.841017};
        p.temp_fit.t_low = 253.0;
        p.temp_fit.t_high = 333.0;
        p.Rth = 120.0;
        p.Cth = 2e-9;
        p.vbreak = 80.0;
        set_->default_n = 1.0;
        set_->default_w = 1.0;
    }

    // A simulation-file set with tables of every quantity.
    void fill_tables(const TableSetOptions& o) {
        fill_common();
        DeviceConfig& c = set_->config;
        c.Cif = 1e-17;  // with Tauif of a few ps the delay branch is a few 1e5 ohm
        c.splines_loaded = 1;
        c.gate_diodes = o.gate_diodes ? 1 : 0;
        c.has_rgd_column = o.rgd_column ? 1 : 0;
        c.has_rd_column = o.rd_column ? 1 : 0;
        c.source_kind = kSourceSimulationFile;
        set_->params.vbreak = o.vbreak;
        for (int q = 0; q < kNumTableQuantities; ++q) {
            const auto tq = static_cast<TableQuantity>(q);
            fit_table(set_->spline[q], vgs_knots(), vds_knots(),
                      [tq](double x, double y) { return table_quantity(tq, x, y); });
        }
        if (o.temperature_table) {
            c.has_idsT = 1;
            fit_temperature_table(set_->idsT_spline, vgs_knots(), vds_knots(), {-20.0, 10.0, 45.0, 80.0, 130.0},
                                  drain_current_over_temperature);
        }
        if (o.fourier) {
            c.fft_loaded = 1;
            for (int q = 0; q < kNumTableQuantities; ++q) fill_fourier(set_->fourier[q], q);
        }
        if (o.temperature_coefficients) {
            ModelParams& p = set_->params;
            p.Tnorm = 27.0;
            p.RgT = 0.004, p.RdT = 0.003, p.RsT = 0.002, p.RiT = 0.05, p.RgdT = 0.01;
            p.GT = 2e-5, p.IdsT = -0.0015;
            p.CgsT = 0.001, p.CgdT = -0.002, p.CdsT = 0.0015;
        }
    }

    // A function-coefficient set with analytic coefficients.
    void fill_functions() {
        fill_common();
        DeviceConfig& c = set_->config;
        c.Rg = 1.2, c.Rd = 0.9, c.Rs = 0.7;
        c.functions_loaded = 1;
        c.gate_diodes = 1;
        c.source_kind = kSourceFunctionFile;
        const double ids[kFuncIdsCount] = {0.05, 0.1, 0.05, 0.01, 0.02, 1.0, 1.5, -1.0, 10.0, 0.01, 0.001, 0.002, 2.0, -0.5};
        const double cgs[kFuncCgsCount] = {0.05, -1.5, -0.05, 1.0, 0.5, -1.0, 0.0, 0.05, -1.0, 0.1, 0.0,
                                           0.5,  0.5,  -1.0,  0.0, 0.01, -1.0, 0.0, 1.0,  0.0, 0.02, 2.0};
        const double cgd[kFuncCgdCount] = {0.02, 1.0, -0.1, 1.0, 0.0, 0.02, 1.0, 0.0, 0.0, 0.2, 0.0, 0.002,
                                           1.0,  0.0, 0.01, -0.001, 1.0, 0.5, 0.0, -0.2, 0.5, 0.1, 4.0, 0.0};
        const double cds[kFuncCdsCount] = {0.01, 1.0, 0.0, -0.05, -1.0, 0.0, 0.5, 0.1, 0.001,
                                           1.0,  0.0, 0.5, 1.0,   0.0,  0.0, 1.0, 0.0, 0.02};
        const double g[kFuncGCount] = {0.001, 1.0, 0.0, -0.02, -1.0, 0.0, -0.05, 0.5, -1.0, 0.0, 2.0, 0.002, 0.001, 0.0, 1.0};
        const double ri[kFuncRiCount] = {0.001, 0.002, 1.0, 0.0, 0.005, 1.0, 0.0, 0.0005};
        std::copy(std::begin(ids), std::end(ids), set_->func_ids);
        std::copy(std::begin(cgs), std::end(cgs), set_->func_cgs);
        std::copy(std::begin(cgd), std::end(cgd), set_->func_cgd);
        std::copy(std::begin(cds), std::end(cds), set_->func_cds);
        std::copy(std::begin(g), std::end(g), set_->func_g);
        std::copy(std::begin(ri), std::end(ri), set_->func_ri);
    }

private:
    std::string file_;
    int index_ = 0;
    ModelSet* set_ = nullptr;
};

// An instance of the set with every switch on, plain evaluators, unscaled.
inline void configure_instance(sim::Instance& inst, const std::string& file, double simtype) {
    inst.set_file(file);
    inst.set("Simtype", simtype);
    inst.set("Use_Rgd", 1.0);
    inst.set("Use_tauif", 1.0);
    inst.set("Use_Rd", 1.0);
    inst.set("Diode_Is", 1e-9);
    inst.set("Diode_n", 1.2);
    inst.set("N", -1.0);
    inst.set("W", -1.0);
}

// An interior bias point with non-zero sense voltages: Vgs = -0.5 V,
// Vds = 2.6 V, node 0 at 40 degrees Celsius and node 1 at `t_ref`. The other
// voltages are chosen so that every branch carries a sizeable voltage.
inline Voltages interior_bias(double t_ref = 25.0) {
    Voltages v{};
    v[0] = 40.0;
    v[1] = t_ref;
    v[2] = -0.45;
    v[3] = 3.1;
    v[4] = 0.05;
    v[5] = -0.4;
    v[6] = 2.7;
    v[7] = 0.1;
    v[8] = -0.25;
    v[9] = 2.76;
    v[10] = -0.2;
    v[11] = 2e-3;
    v[12] = -1.5e-3;
    v[13] = 1e-3;
    v[14] = 2.5;
    v[15] = 2.45;
    v[16] = -0.3;
    v[17] = 0.08;
    v[18] = -0.41;
    v[19] = -0.39;
    v[20] = 2.71;
    return v;
}

// A second interior point with both gate diodes forward: Vgs = 0.4 V,
// Vds = 0.15 V, Vgd = 0.25 V.
inline Voltages forward_gate_bias(double t_ref = 25.0) {
    Voltages v = interior_bias(t_ref);
    v[3] = 0.3;
    v[5] = 0.5;
    v[6] = 0.25;
    v[8] = 0.6;
    v[9] = 0.22;
    v[10] = 0.35;
    v[14] = 0.2;
    v[15] = 0.27;
    v[16] = 0.5;
    return v;
}

// The instance decoded and prepared against the current set, as the
// callback preamble prepares it (without the checks).
inline DeviceModel model_for(HostInstance* inst) {
    DeviceModel m;
    prepare_device_model(current_model_set(), decode_instance(inst), m);
    return m;
}

// The drain-current control voltage of harmonic balance with no delay.
inline double undelayed_control(const Voltages& v) { return v[5] - v[16]; }

// One operating point of the instance at v.
inline OperatingPoint operating_point_at(const Voltages& v, const DeviceModel& m, double ids_control) {
    return evaluate_operating_point(m, v.data(), ids_control, Partials::kYes);
}

// The large-signal load with the drain current controlled by V(5) - V(16).
inline void large_signal_at(const Voltages& v, HostInstance* inst, NodeCurrents& i, NodeCharges& q,
                            double ids_control) {
    const DeviceModel m = model_for(inst);
    large_signal_load(m, operating_point_at(v, m, ids_control), i, q);
}
inline void large_signal_at(const Voltages& v, HostInstance* inst, NodeCurrents& i, NodeCharges& q) {
    large_signal_at(v, inst, i, q, undelayed_control(v));
}

// The Jacobian (conductances and charge derivatives) at v.
inline void jacobian_at(const Voltages& v, HostInstance* inst, DerivativeMatrix& m) {
    const DeviceModel model = model_for(inst);
    jacobian_load(model, operating_point_at(v, model, undelayed_control(v)), m);
}

// The small-signal load at v and omega (drain current controlled by V(5) - V(16)).
inline void small_signal_at(const Voltages& v, HostInstance* inst, double omega, AdmittanceMatrix& y) {
    const DeviceModel model = model_for(inst);
    small_signal_load(model, operating_point_at(v, model, undelayed_control(v)), omega, y);
}

// The buffers the callbacks stamp from.
inline StampingBuffers& stamping_buffers() { return process_state().buffers; }

}  // namespace device_test
