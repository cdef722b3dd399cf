#include "bench/harmonic_balance.h"

#include <dlfcn.h>
#include <fftw3.h>

#include "bench/harmonic_jacobian.h"
#include "bench/newton.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <numbers>
#include <optional>

namespace sim::bench {

namespace {

// FFTW's functions, resolved from the library on first use: only harmonic
// balance needs them, and linking the library into velka-sim made every run
// of every command pay for loading and relocating it at start-up.
struct FftwFunctions {
    decltype(&fftw_alloc_real) alloc_real = nullptr;
    decltype(&fftw_alloc_complex) alloc_complex = nullptr;
    decltype(&fftw_plan_dft_r2c_1d) plan_r2c = nullptr;
    decltype(&fftw_plan_dft_c2r_1d) plan_c2r = nullptr;
    decltype(&fftw_execute) execute = nullptr;
    decltype(&fftw_destroy_plan) destroy_plan = nullptr;
    decltype(&fftw_free) free = nullptr;
};
constexpr const char* kFftwLibrary = "libfftw3.so.3";

struct LoadedFftw {
    FftwFunctions functions;
    std::string failure;  // empty when every function was found
};

template <typename Fn>
bool resolve(void* library, const char* name, Fn& out) {
    out = reinterpret_cast<Fn>(dlsym(library, name));
    return out != nullptr;
}

LoadedFftw load_fftw() {
    LoadedFftw loaded;
    void* library = dlopen(kFftwLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        loaded.failure = std::string("harmonic balance needs the FFTW library ") + kFftwLibrary +
                         ", which could not be loaded" + (why ? std::string(": ") + why : "");
        return loaded;
    }
    FftwFunctions& f = loaded.functions;
    const bool complete = resolve(library, "fftw_alloc_real", f.alloc_real) &&
                          resolve(library, "fftw_alloc_complex", f.alloc_complex) &&
                          resolve(library, "fftw_plan_dft_r2c_1d", f.plan_r2c) &&
                          resolve(library, "fftw_plan_dft_c2r_1d", f.plan_c2r) &&
                          resolve(library, "fftw_execute", f.execute) &&
                          resolve(library, "fftw_destroy_plan", f.destroy_plan) &&
                          resolve(library, "fftw_free", f.free);
    if (!complete) {
        loaded.failure = std::string("the FFTW library ") + kFftwLibrary +
                         " lacks a function harmonic balance uses";
    }
    return loaded;  // the library stays loaded for the process's life
}

// The functions, or null with the reason in `error`.
const FftwFunctions* fftw_functions(std::string& error) {
    static const LoadedFftw loaded = load_fftw();
    if (!loaded.failure.empty()) {
        error = loaded.failure;
        return nullptr;
    }
    return &loaded.functions;
}

constexpr double kPi = std::numbers::pi;
constexpr int kMaxHarmonics = 64;
constexpr int kPairs = kNodeCount * kNodeCount;
// From this harmonic count on the Newton system is solved by GMRES on the
// LU of an earlier iteration's Jacobian, refactored only when GMRES would
// need many steps: the factorization is most of an iteration from K = 3
// on, and a sparse LU, though faster than the dense one from K = 7,
// allocates its working memory at every factorization.
constexpr int kKrylovFromHarmonics = 3;

// The delayed transconductance: the plugin's own Jacobian carries the drain
// current's derivative by its control voltage in column 16 (as -gm in row 6),
// so one call per sample gives it. A model whose current does not follow the
// control voltage (the analytic one evaluates at Vgs) is recognised at the
// first evaluation by a difference of the control voltage, which it then
// keeps using.
enum class ControlGain { kUndecided, kFromJacobian, kByDifference };
// Agreement of the plugin's gm with the difference, relative to the
// largest gain over the period.
constexpr double kControlGainAgreement = 1e-3;
// Agreement of the plugin's thermal column with the difference.
constexpr double kThermalColumnAgreement = 1e-4;

// Nodes 18, 19 and 20 sit behind 1 F unit capacitors from nodes 5, 5 and 6:
// their voltages differ from those nodes by parts in 1e13 at RF. They are
// solved as the differences u = V(node) - V(parent), so that the current of
// a unit capacitor is j·omega·u, free of the cancellation that storing both
// voltages would cause.
constexpr int kNoParent = -1;
constexpr int parent_node(int n) {
    return n == kCgsCurrent || n == kCgdCurrent ? kIntGate : n == kCdsCurrent ? kIntDrain
                                                                              : kNoParent;
}

bool is_thermal(int n) { return n == kThermal || n == kTempRef; }

// Difference steps for the two columns the bench forms itself.
constexpr double kControlStepV = 1e-6;
// Acceptance at the rounding floor: this many tiny steps in a row, each
// leaving more than this share of the residual, below this residual (A).
constexpr int kFloorSteps = 2;
// Drain DC power below which efficiencies are not given, W.
constexpr double kLeastDrainPowerW = 1e-9;
constexpr double kFloorProgress = 0.5;
constexpr double kLargestFloorResidual = 1e-6;
constexpr double kThermalStepC = 1e-4;

// Junction limiting of the harmonic step. A gate diode's knee is the
// junction voltage at which its conductance reaches the ports' reference
// admittance 1/z0 (the instance's Diode_Is and Diode_n at the ambient
// temperature): below it the diode is an open circuit to the fixture,
// above it the diode takes over. In one step a sample's junction voltage
// may rise at most kJunctionRise thermal voltages above the knee, or above
// its present voltage when that is higher (its current grows by at most
// e^4 per step); a step is never shortened below kSmallestJunctionFraction.
constexpr double kJunctionRise = 4.0;
constexpr double kSmallestJunctionFraction = 1e-3;

// Time samples per period: a power of two with room for products of two
// K-harmonic signals (up to 2K) without aliasing.
int default_samples(int harmonics) {
    int n = 8;
    while (n < 4 * harmonics + 2) n *= 2;
    return n;
}

// Collects the harmonic-balance callback's currents, charges and Jacobian
// at one time point.
struct SampleStamps {
    std::array<double, kNodeCount> i{};
    std::array<double, kNodeCount> q{};
    std::array<double, kNodeCount * kNodeCount> g{};
    std::array<double, kNodeCount * kNodeCount> c{};
};

// A target that collects one time point's stamps into `out`, entry (row,
// col) of the Jacobians at row * 21 + col, answering `control` as the
// delayed control voltage.
StampTarget sample_target(SampleStamps& out, double control) {
    return StampTarget::for_device(kNodeCount, out.i.data(), out.q.data(), out.g.data(),
                                   out.c.data(), control, false);
}

}  // namespace

// ---------------------------------------------------------------------------
// Settings and small helpers
// ---------------------------------------------------------------------------

std::string check_hb_settings(const HbSettings& s) {
    if (!(s.freq_hz > 0.0) || !std::isfinite(s.freq_hz))
        return "the fundamental frequency must be above 0 Hz";
    if (s.harmonics < 1) return "the harmonic count must be at least 1";
    if (s.harmonics > kMaxHarmonics)
        return "the harmonic count must be at most " + std::to_string(kMaxHarmonics);
    if (s.samples != 0 && s.samples < 2 * s.harmonics + 1)
        return "the time grid needs at least 2K+1 = " + std::to_string(2 * s.harmonics + 1) +
               " points per period";
    if (!(s.z0 > 0.0) || !std::isfinite(s.z0)) return "the reference impedance must be above 0 ohm";
    auto bad_impedance = [](const std::vector<Phasor>& z) {
        for (const Phasor& v : z)
            if (!std::isfinite(v.real()) || !std::isfinite(v.imag()) || v.real() < 0.0) return true;
        return false;
    };
    if (bad_impedance(s.zs)) return "source impedances must be finite with a real part >= 0";
    if (bad_impedance(s.zl)) return "load impedances must be finite with a real part >= 0";
    if (!s.zs.empty() && !(s.zs.front().real() > 0.0))
        return "the source impedance at the fundamental needs a real part > 0 (it sets the "
               "available power)";
    if (static_cast<int>(s.zs.size()) > s.harmonics || static_cast<int>(s.zl.size()) > s.harmonics)
        return "more impedances than harmonics";
    return {};
}

Phasor source_impedance(const HbSettings& s, int k) {
    return k - 1 < static_cast<int>(s.zs.size()) ? s.zs[k - 1] : Phasor(s.z0, 0.0);
}

Phasor load_impedance(const HbSettings& s, int k) {
    return k - 1 < static_cast<int>(s.zl.size()) ? s.zl[k - 1] : Phasor(s.z0, 0.0);
}

double source_emf_peak(double pav_dbm, Phasor zs1) {
    const double pav_w = 1e-3 * std::pow(10.0, pav_dbm / 10.0);
    return std::sqrt(8.0 * zs1.real() * pav_w);
}

CompressionPoint find_p1db(const std::vector<HbPoint>& points) {
    CompressionPoint cp;
    const HbPoint* first = nullptr;
    const HbPoint* previous = nullptr;
    for (const HbPoint& p : points) {
        // A load that takes no power at the fundamental (a short) has no gain
        // to compress.
        if (!p.converged || !std::isfinite(p.gain_db)) continue;
        if (!first) {
            first = &p;
            cp.small_signal_gain_db = p.gain_db;
            previous = &p;
            continue;
        }
        const double target = cp.small_signal_gain_db - 1.0;
        if (p.gain_db <= target) {
            const double span = previous->gain_db - p.gain_db;
            const double f = span > 0.0 ? (previous->gain_db - target) / span : 1.0;
            cp.found = true;
            cp.pin_dbm = previous->pav_dbm + f * (p.pav_dbm - previous->pav_dbm);
            cp.pout_dbm = cp.pin_dbm + target;
            return cp;
        }
        previous = &p;
    }
    return cp;
}

// ---------------------------------------------------------------------------
// The solver's working storage
// ---------------------------------------------------------------------------

// The gate junctions' knee and thermal voltage for step limiting.
struct JunctionLimit {
    bool active = false;
    double vt = 0.0;    // n·k·T/q, V
    double knee = 0.0;  // V
};

JunctionLimit junction_limit(const Circuit& circuit, double z0) {
    JunctionLimit limit;
    const std::optional<GateDiodes> diodes = gate_diodes(circuit);
    if (!diodes) return limit;
    limit.vt = diodes->thermal_v;
    // Is/Vt·exp(V/Vt) = 1/z0.
    limit.knee = limit.vt * std::log(limit.vt / (z0 * diodes->saturation_a));
    limit.active = std::isfinite(limit.knee);
    return limit;
}

// The highest a junction at v_old may reach in one step.
double junction_ceiling(double v_old, const JunctionLimit& limit) {
    return std::max(v_old, limit.knee) + kJunctionRise * limit.vt;
}

struct HbEvaluation {
    Eigen::MatrixXcd f;   // residual, two-sided, kNodeCount x (K+1)
    Eigen::MatrixXcd x;   // node voltages, two-sided
    // Current into the device at the gate (row 0) and drain (row 1)
    // terminals, two-sided: the residual there before the port terminations.
    Eigen::MatrixXcd terminal_current;
    std::string error;
};

struct HarmonicBalance::Impl {
    int n = 0;           // samples
    int k = 0;           // harmonics
    int block = 0;       // reals per node: 2K+1
    int size = 0;        // unknowns
    double omega = 0.0;

    // Linear network per harmonic in the solved variables and equations:
    // the columns of the unit-capacitor nodes 18-20 folded into their
    // parents (the variables are differences), and the rows of nodes 5 and 6
    // replaced by the current balance of the groups 5+18+19 and 6+20, in
    // which the unit-capacitor currents cancel. The device stamps part of
    // its capacitance-current derivatives in row 6 (or 5) rather than 20
    // (or 18, 19); the group balance does not depend on that choice. Folded
    // in long double (T^T Y T) before rounding.
    std::vector<Eigen::MatrixXcd> y_var;
    // The non-zero entries of y_var per harmonic, for the residual.
    struct LinearEntry {
        int row = 0;
        int col = 0;
        std::complex<double> y;
    };
    std::vector<std::vector<LinearEntry>> y_entries;
    // The non-zero entries of the folded network per harmonic, in long
    // double and column by column, for the energy balance.
    struct PowerEntry {
        int row = 0;
        int col = 0;
        Complex y;
    };
    std::vector<std::vector<PowerEntry>> y_power_entries;

    // FFTW buffers and plans.
    double* real_buf = nullptr;
    fftw_complex* spec_buf = nullptr;
    const FftwFunctions* fft = nullptr;
    fftw_plan forward{};
    fftw_plan backward{};

    // Per-sample device stamps, their Jacobian folded in place into the
    // solved variables' rows and columns once sampled (entry (r, c) counts
    // for the rows r and parent(r) and the columns c and parent(c)); the
    // derivative of the currents by the delayed control voltage, folded by
    // row. Which pairs some sample of the last Jacobian uses (marked as
    // the samples are folded, so that only those are gathered).
    std::vector<SampleStamps> stamps;
    std::vector<double> folded_control;  // n x kNodeCount
    std::array<bool, kPairs> pair_used{};
    std::array<bool, kPairs> pair_charged{};
    // Every entry's magnitude bits, ORed over the samples.
    std::array<std::uint64_t, kPairs> g_bits{}, c_bits{};
    SampleStamps shifted;  // a sample at a shifted control voltage or temperature
    std::array<bool, kNodeCount> control_used{};
    // Where the delayed transconductance comes from (decided at the first
    // evaluation), and whether the present Newton run takes the thermal
    // column by difference.
    ControlGain control_gain = ControlGain::kUndecided;
    bool thermal_by_difference = false;
    long device_calls = 0;
    long evaluations = 0;

    // Spectra (two-sided coefficients m = 0..n/2) of currents, charges and
    // every used folded Jacobian pair; the delayed gain per row.
    Eigen::MatrixXcd i_spec, q_spec;                         // kNodeCount x (n/2+1)
    std::vector<Eigen::VectorXcd> pair_g_spec, pair_c_spec;  // per pair
    std::vector<Eigen::VectorXcd> control_spec;              // per row
    // Two-sided coefficients -2K..2K of one spectrum, for the convolution.
    std::vector<std::complex<double>> two_sided_g, two_sided_c;

    // Position of every real unknown in the Newton system: the free ones
    // first, the held ones after them, so that the free block of the
    // Jacobian is its leading corner.
    std::vector<int> position;
    int free_count = 0;

    HarmonicJacobian jacobian;
    // The Jacobian of the last evaluation is assembled only when a Newton
    // step needs it (a converged point or a rejected trial step never does).
    bool jacobian_pending = false;
    // The Newton run's evaluation; after a converged run it is the one at
    // the solution, which the point's figures take as they are.
    HbEvaluation eval;
    bool eval_at_solution = false;

    // Working arrays of the iteration, sized once.
    std::vector<double> wave, control_wave, samples_buf;
    Eigen::MatrixXcd x_nodes, f_work, y_work;
    Eigen::MatrixXd scale_work;
    Eigen::VectorXd rhs, x;
    // The Newton engine over the real unknowns and its options, made at the
    // first point; the unknowns of its present iterate as coefficients.
    std::optional<NewtonEngine> engine;
    NewtonOptions newton_options;
    Eigen::MatrixXcd u_work;
    // The gate junctions' limit, and one junction's samples at the iterate
    // and along the step.
    JunctionLimit junction;
    std::vector<double> junction_now, junction_step;
    // The drive's column of the Newton system and the tangent it solves for.
    Eigen::VectorXd tangent_rhs, tangent_held, tangent_x;

    ~Impl() {
        if (!fft) return;
        if (forward) fft->destroy_plan(forward);
        if (backward) fft->destroy_plan(backward);
        if (real_buf) fft->free(real_buf);
        if (spec_buf) fft->free(spec_buf);
    }

    int index(int node, int harmonic, bool imag) const {
        return position[static_cast<std::size_t>(
            node * block + (harmonic == 0 ? 0 : 2 * harmonic - (imag ? 0 : 1)))];
    }

    // Samples of a K-harmonic signal from its two-sided coefficients.
    void to_time(const std::complex<double>* coeffs, int stride, double* out) {
        for (int m = 0; m <= n / 2; ++m) {
            spec_buf[m][0] = 0.0;
            spec_buf[m][1] = 0.0;
        }
        for (int h = 0; h <= k && h <= n / 2; ++h) {
            spec_buf[h][0] = coeffs[h * stride].real();
            spec_buf[h][1] = h == 0 ? 0.0 : coeffs[h * stride].imag();
        }
        fft->execute(backward);
        std::copy(real_buf, real_buf + n, out);
    }

    // Two-sided coefficients 0..n/2 of real samples.
    template <typename Vec>
    void to_spectrum(const double* samples, Vec&& out) {
        std::copy(samples, samples + n, real_buf);
        fft->execute(forward);
        for (int m = 0; m <= n / 2; ++m)
            out(m) = std::complex<double>(spec_buf[m][0], spec_buf[m][1]) / static_cast<double>(n);
    }
};

namespace {

bool held(const Fixture& f, const HbSettings& s, int node, int harmonic);

// Places the free unknowns first and the held ones after them.
void order_unknowns(const Fixture& f, const HbSettings& s, HarmonicBalance::Impl& m) {
    m.position.assign(static_cast<std::size_t>(m.size), 0);
    int next = 0;
    for (const bool want_held : {false, true}) {
        for (int node = 0; node < kNodeCount; ++node)
            for (int raw = 0; raw < m.block; ++raw) {
                const int harmonic = (raw + 1) / 2;
                if (held(f, s, node, harmonic) == want_held)
                    m.position[static_cast<std::size_t>(node * m.block + raw)] = next++;
            }
        if (!want_held) m.free_count = next;
    }
}

}  // namespace

HarmonicBalance::HarmonicBalance(const Circuit& circuit, const HbSettings& settings)
    : circuit_(circuit), settings_(settings) {
    samples_ = settings.samples > 0 ? settings.samples : default_samples(settings.harmonics);
}

HarmonicBalance::~HarmonicBalance() { delete impl_; }

bool HarmonicBalance::prepare(std::string& error) {
    delete impl_;
    impl_ = new Impl;
    Impl& m = *impl_;
    m.n = samples_;
    m.k = settings_.harmonics;
    m.block = 2 * m.k + 1;
    m.size = kNodeCount * m.block;
    m.omega = 2.0 * kPi * settings_.freq_hz;
    m.fft = fftw_functions(error);
    if (!m.fft) return false;
    m.real_buf = m.fft->alloc_real(static_cast<std::size_t>(m.n));
    m.spec_buf = m.fft->alloc_complex(static_cast<std::size_t>(m.n / 2 + 1));
    if (m.real_buf && m.spec_buf) {
        m.forward = m.fft->plan_r2c(m.n, m.real_buf, m.spec_buf, FFTW_ESTIMATE);
        m.backward = m.fft->plan_c2r(m.n, m.spec_buf, m.real_buf, FFTW_ESTIMATE);
    }
    if (!m.forward || !m.backward) {
        error = "harmonic balance: FFTW could not plan transforms of " + std::to_string(m.n) +
                " samples";
        return false;
    }
    m.stamps.resize(m.n);
    m.folded_control.assign(static_cast<std::size_t>(m.n) * kNodeCount, 0.0);
    order_unknowns(circuit_.fixture, settings_, m);
    m.jacobian.configure(kNodeCount, m.k, m.position, m.free_count,
                         m.k >= kKrylovFromHarmonics ? HarmonicJacobian::Solver::kKrylov
                                                       : HarmonicJacobian::Solver::kDenseLu);
    const int half = m.n / 2;
    m.pair_g_spec.assign(kPairs, Eigen::VectorXcd::Zero(half + 1));
    m.pair_c_spec.assign(kPairs, Eigen::VectorXcd::Zero(half + 1));
    m.control_spec.assign(kNodeCount, Eigen::VectorXcd::Zero(half + 1));
    m.two_sided_g.assign(static_cast<std::size_t>(4 * m.k + 1), 0.0);
    m.two_sided_c.assign(static_cast<std::size_t>(4 * m.k + 1), 0.0);
    m.i_spec.resize(kNodeCount, half + 1);
    m.q_spec.resize(kNodeCount, half + 1);
    m.wave.assign(static_cast<std::size_t>(m.n) * kNodeCount, 0.0);
    m.control_wave.assign(static_cast<std::size_t>(m.n), 0.0);
    m.samples_buf.assign(static_cast<std::size_t>(m.n), 0.0);
    m.x_nodes.resize(kNodeCount, m.k + 1);
    m.f_work.resize(kNodeCount, m.k + 1);
    m.scale_work.resize(kNodeCount, m.k + 1);
    m.y_work.resize(kNodeCount, kNodeCount);
    m.junction = junction_limit(circuit_, settings_.z0);
    m.junction_now.assign(static_cast<std::size_t>(m.n), 0.0);
    m.junction_step.assign(static_cast<std::size_t>(m.n), 0.0);
    m.rhs.resize(m.free_count);
    m.x.resize(m.size);
    m.tangent_rhs = Eigen::VectorXd::Zero(m.free_count);
    m.tangent_held = Eigen::VectorXd::Zero(m.size - m.free_count);
    m.tangent_x = Eigen::VectorXd::Zero(m.size);

    // Linear network at every harmonic, folded into the solved variables in
    // long double before it is rounded: T^T Y T with T the identity plus a
    // 1 at (child, parent) for every unit-capacitor node, which adds each
    // child's column to its parent's column, then each child's row to its
    // parent's row (children in ascending order, as the product sums them).
    m.y_var.resize(m.k + 1);
    m.y_power_entries.assign(static_cast<std::size_t>(m.k + 1), {});
    for (int h = 0; h <= m.k; ++h) {
        ComplexMatrix y;
        if (!linear_network(circuit_, h * settings_.freq_hz, y, error)) return false;
        ComplexMatrix folded = y;
        for (int node = 0; node < kNodeCount; ++node)
            if (parent_node(node) != kNoParent) folded.col(parent_node(node)) += y.col(node);
        const ComplexMatrix by_columns = folded;
        for (int node = 0; node < kNodeCount; ++node)
            if (parent_node(node) != kNoParent)
                folded.row(parent_node(node)) += by_columns.row(node);
        m.y_var[h] = folded.unaryExpr([](const Complex& z) {
            return std::complex<double>(static_cast<double>(z.real()), static_cast<double>(z.imag()));
        });
        for (int c = 0; c < kNodeCount; ++c)
            for (int r = 0; r < kNodeCount; ++r)
                if (folded(r, c) != Complex(0.0L))
                    m.y_power_entries[static_cast<std::size_t>(h)].push_back({r, c, folded(r, c)});
    }
    m.y_entries.assign(static_cast<std::size_t>(m.k + 1), {});
    for (int h = 0; h <= m.k; ++h)
        for (int r = 0; r < kNodeCount; ++r)
            for (int c = 0; c < kNodeCount; ++c)
                if (m.y_var[h](r, c) != 0.0)
                    m.y_entries[static_cast<std::size_t>(h)].push_back({r, c, m.y_var[h](r, c)});

    // The set's delay, as the callback asks for it.
    NodeVoltages v = initial_guess(circuit_.fixture);
    SampleStamps discarded;
    StampTarget target = sample_target(discarded, 0.0);
    int ok = 0;
    {
        StampScope scope(&target);
        ok = call_harmonic_balance(*circuit_.device.definition, *circuit_.device.instance,
                                   v.data());
    }
    tau_ = target.requested_delay;
    if (!ok) {
        error = plugin_error_text("harmonic-balance");
        return false;
    }
    if (!std::isfinite(tau_) || tau_ < 0.0) {
        error = "the device asks for a delay that is not a finite time >= 0";
        return false;
    }
    return true;
}

long HarmonicBalance::device_calls() const { return impl_ ? impl_->device_calls : 0; }
long HarmonicBalance::evaluations_done() const { return impl_ ? impl_->evaluations : 0; }

HbState HarmonicBalance::state_from_dc(const NodeVoltages& v) const {
    HbState s;
    s.v = Eigen::MatrixXcd::Zero(kNodeCount, settings_.harmonics + 1);
    for (int n = 0; n < kNodeCount; ++n) s.v(n, 0) = v[n];
    s.unknowns = Eigen::MatrixXcd::Zero(kNodeCount, settings_.harmonics + 1);
    for (int n = 0; n < kNodeCount; ++n)
        s.unknowns(n, 0) = parent_node(n) == kNoParent ? v[n] : v[n] - v[parent_node(n)];
    s.pav_dbm = -std::numeric_limits<double>::infinity();
    return s;
}

// ---------------------------------------------------------------------------
// One evaluation: residual and Jacobian at the present unknowns
// ---------------------------------------------------------------------------

namespace {

// Which coefficients the fixture holds, and at what value (two-sided).
bool held(const Fixture& f, const HbSettings& s, int node, int harmonic) {
    if (node == kTempRef || node == kSource) return true;
    if (node == kThermal && f.isothermal) return true;
    if ((node == kGate || node == kDrain) && harmonic == 0 && s.dc_feed_ohm == 0.0) return true;
    // A port shorted at a harmonic holds its terminal at 0 V there.
    if (node == kDrain && harmonic > 0 && load_impedance(s, harmonic) == 0.0) return true;
    if (node == kGate && harmonic > 1 && source_impedance(s, harmonic) == 0.0) return true;
    return false;
}

double held_value(const Fixture& f, int node, int harmonic) {
    if (harmonic != 0) return 0.0;
    switch (node) {
        case kTempRef: return f.ambient_c;
        case kThermal: return f.ambient_c;
        case kGate: return f.vg;
        case kDrain: return f.vd;
        default: return 0.0;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Newton iteration
// ---------------------------------------------------------------------------

namespace {

// Largest deviation between two ways of forming the same derivatives,
// against the largest of them.
struct Agreement {
    double deviation = 0.0;
    double scale = 0.0;
    void add(double ours, double reference) {
        deviation = std::max(deviation, std::abs(ours - reference));
        scale = std::max({scale, std::abs(ours), std::abs(reference)});
    }
    bool within(double relative) const { return deviation <= relative * scale; }
};

struct Evaluator {
    const Circuit& circuit;
    const HbSettings& settings;
    HarmonicBalance::Impl& m;
    double tau;

    // Node voltages (two-sided) from the unknowns, into x.
    static void node_voltages(const Eigen::MatrixXcd& u, Eigen::MatrixXcd& x) {
        x = u;
        for (int n = 0; n < kNodeCount; ++n)
            if (parent_node(n) != kNoParent) x.row(n) += u.row(parent_node(n));
    }

    bool call_device(const NodeVoltages& v, double control, SampleStamps& out,
                     std::string& error) {
        ++m.device_calls;
        out = SampleStamps{};
        StampTarget target = sample_target(out, control);
        StampScope scope(&target);
        NodeVoltages voltages = v;
        if (call_harmonic_balance(*circuit.device.definition, *circuit.device.instance,
                                  voltages.data()) == 0) {
            error = plugin_error_text("harmonic-balance");
            return false;
        }
        return true;
    }

    // Node voltages over one period, and the delayed control voltage.
    void sample_waves(const Eigen::MatrixXcd& x) {
        std::array<std::complex<double>, kMaxHarmonics + 1> coeffs{};
        for (int node = 0; node < kNodeCount; ++node) {
            for (int h = 0; h <= m.k; ++h) coeffs[static_cast<std::size_t>(h)] = x(node, h);
            m.to_time(coeffs.data(), 1, m.wave.data() + node * m.n);
        }
        for (int h = 0; h <= m.k; ++h)
            coeffs[static_cast<std::size_t>(h)] =
                (x(kIntGate, h) - x(kDelay, h)) * std::polar(1.0, -h * m.omega * tau);
        m.to_time(coeffs.data(), 1, m.control_wave.data());
    }

    // The currents' derivative by the delayed control voltage at one sample:
    // from the plugin's column 16, or by difference while that is undecided
    // or refused.
    bool control_gain(const NodeVoltages& v, double control, const SampleStamps& s,
                      Agreement& check, std::array<double, kNodeCount>& gain,
                      std::string& error) {
        gain.fill(0.0);
        const double gm = -s.g[kIntDrain * kNodeCount + kDelay];
        if (m.control_gain == ControlGain::kFromJacobian) {
            gain[kIntDrain] = gm;
            gain[kIntSource] = -gm;
            return true;
        }
        SampleStamps& shifted = m.shifted;
        if (!call_device(v, control + kControlStepV, shifted, error)) return false;
        for (int r = 0; r < kNodeCount; ++r) {
            gain[r] = (shifted.i[r] - s.i[r]) / kControlStepV;
            const double from_jacobian = r == kIntDrain ? gm : r == kIntSource ? -gm : 0.0;
            check.add(from_jacobian, gain[r]);
        }
        return true;
    }

    // The temperature column by difference, in place of the plugin's.
    bool thermal_column(const NodeVoltages& v, double control, SampleStamps& s, Agreement& check,
                        std::string& error) {
        NodeVoltages hot = v;
        hot[kThermal] += kThermalStepC;
        SampleStamps& shifted = m.shifted;
        if (!call_device(hot, control, shifted, error)) return false;
        for (int r = 0; r < kNodeCount; ++r) {
            const double g = (shifted.i[r] - s.i[r]) / kThermalStepC;
            const double c = (shifted.q[r] - s.q[r]) / kThermalStepC;
            check.add(s.g[r * kNodeCount + kThermal], g);
            check.add(s.c[r * kNodeCount + kThermal], c);
            s.g[r * kNodeCount + kThermal] = g;
            s.c[r * kNodeCount + kThermal] = c;
        }
        return true;
    }

    // One sample's Jacobian folded into the solved variables: entry (r, c)
    // counts for the rows r and parent(r) and the columns c and parent(c),
    // so the rows of the unit-capacitor nodes are added to their parents'
    // rows, then their columns to their parents' columns.
    void fold_sample(int t, SampleStamps& s, const std::array<double, kNodeCount>& gain) {
        constexpr int kChildren[] = {kCgsCurrent, kCgdCurrent, kCdsCurrent};
        double* g = s.g.data();
        double* c = s.c.data();
        double* gd = m.folded_control.data() + static_cast<std::size_t>(t) * kNodeCount;
        std::copy(gain.begin(), gain.end(), gd);
        for (const int child : kChildren) {
            const int parent = parent_node(child);
            for (int col = 0; col < kNodeCount; ++col) {
                g[parent * kNodeCount + col] += g[child * kNodeCount + col];
                c[parent * kNodeCount + col] += c[child * kNodeCount + col];
            }
            gd[parent] += gd[child];
        }
        for (const int child : kChildren) {
            const int parent = parent_node(child);
            for (int row = 0; row < kNodeCount; ++row) {
                g[row * kNodeCount + parent] += g[row * kNodeCount + child];
                c[row * kNodeCount + parent] += c[row * kNodeCount + child];
            }
        }
        for (int r = 0; r < kNodeCount; ++r) m.control_used[r] = m.control_used[r] || gd[r] != 0.0;
        mark_nonzero(g, m.g_bits);
        mark_nonzero(c, m.c_bits);
    }

    // ORs the magnitude bits of every entry into `bits`: an entry stays 0
    // while every sample of it is +-0, without a branch per entry.
    static void mark_nonzero(const double* entries, std::array<std::uint64_t, kPairs>& bits) {
        constexpr std::uint64_t kMagnitude = ~(std::uint64_t{1} << 63);
        for (int p = 0; p < kPairs; ++p)
            bits[p] |= std::bit_cast<std::uint64_t>(entries[p]) & kMagnitude;
    }

    // Samples the device over one period: its currents and charges always,
    // its Jacobian (one call per sample, a second one per sample while the
    // thermal column is taken by difference) when asked.
    bool sample_device(const Eigen::MatrixXcd& x, bool with_jacobian, bool run_start,
                       std::string& error) {
        sample_waves(x);
        if (run_start)
            m.thermal_by_difference =
                settings.thermal_column_by_difference && !circuit.fixture.isothermal;
        const bool decide_thermal = with_jacobian && run_start && m.thermal_by_difference;
        const bool decide_control = with_jacobian && m.control_gain == ControlGain::kUndecided;
        Agreement control_check, thermal_check;
        m.control_used.fill(false);
        if (with_jacobian) {
            m.g_bits.fill(0);
            m.c_bits.fill(0);
        }
        std::array<double, kNodeCount> gain{};
        for (int t = 0; t < m.n; ++t) {
            NodeVoltages v{};
            for (int node = 0; node < kNodeCount; ++node) v[node] = m.wave[node * m.n + t];
            SampleStamps& s = m.stamps[t];
            if (!call_device(v, m.control_wave[t], s, error)) return false;
            if (!with_jacobian) continue;
            // The delayed transconductance is taken out of columns 5 and 16.
            if (!control_gain(v, m.control_wave[t], s, control_check, gain, error)) return false;
            for (int r = 0; r < kNodeCount; ++r) {
                s.g[r * kNodeCount + kIntGate] -= gain[r];
                s.g[r * kNodeCount + kDelay] += gain[r];
            }
            if (m.thermal_by_difference &&
                !thermal_column(v, m.control_wave[t], s, thermal_check, error))
                return false;
            fold_sample(t, s, gain);
        }
        if (with_jacobian)
            for (int p = 0; p < kPairs; ++p) {
                m.pair_charged[p] = m.c_bits[p] != 0;
                m.pair_used[p] = m.pair_charged[p] || m.g_bits[p] != 0;
            }
        if (decide_control)
            m.control_gain = control_check.within(kControlGainAgreement)
                                 ? ControlGain::kFromJacobian
                                 : ControlGain::kByDifference;
        // Where the plugin's thermal column matches the difference, the rest
        // of the run keeps it and saves the evaluations.
        if (decide_thermal && thermal_check.within(kThermalColumnAgreement))
            m.thermal_by_difference = false;
        sample_spectra();
        return true;
    }

    // Spectra of the sampled currents and charges.
    void sample_spectra() {
        std::vector<double>& buf = m.samples_buf;
        for (int node = 0; node < kNodeCount; ++node) {
            for (int t = 0; t < m.n; ++t) buf[t] = m.stamps[t].i[node];
            m.to_spectrum(buf.data(), m.i_spec.row(node).transpose());
            for (int t = 0; t < m.n; ++t) buf[t] = m.stamps[t].q[node];
            m.to_spectrum(buf.data(), m.q_spec.row(node).transpose());
        }
    }

    // Samples of one Jacobian entry over the period into `buf`.
    void gather_entry(const std::array<double, kPairs> SampleStamps::*matrix, int p,
                      std::vector<double>& buf) const {
        for (int t = 0; t < m.n; ++t) buf[t] = (m.stamps[t].*matrix)[p];
    }

    // Spectra of the Jacobian pairs some sample uses, and of the delayed
    // gain.
    void jacobian_spectra() {
        std::vector<double>& buf = m.samples_buf;
        for (int p = 0; p < kPairs; ++p) {
            if (m.pair_charged[p]) {
                gather_entry(&SampleStamps::c, p, buf);
                m.to_spectrum(buf.data(), m.pair_c_spec[p]);
            }
            if (m.pair_used[p]) {
                gather_entry(&SampleStamps::g, p, buf);
                m.to_spectrum(buf.data(), m.pair_g_spec[p]);
            }
        }
        for (int r = 0; r < kNodeCount; ++r) {
            if (!m.control_used[r]) continue;
            for (int t = 0; t < m.n; ++t) buf[t] = m.folded_control[static_cast<std::size_t>(t * kNodeCount + r)];
            m.to_spectrum(buf.data(), m.control_spec[r]);
        }
    }

    // Residual (two-sided currents leaving every node), the size of its
    // terms, and the device's terminal currents, at the unknowns u with the
    // source EMF vs (peak).
    void residual(const Eigen::MatrixXcd& u, double vs_peak, HbEvaluation& out) {
        const Eigen::MatrixXcd& x = m.x_nodes;
        const std::complex<double> j(0.0, 1.0);
        Eigen::MatrixXcd& f = m.f_work;
        Eigen::MatrixXd& scale = m.scale_work;
        f.setZero();
        scale.setZero();
        out.terminal_current.setZero(2, m.k + 1);
        // Rounding floor of the sampled currents and charges: their spectra
        // are no finer than the largest sample.
        std::array<double, kNodeCount> i_peak{}, q_peak{};
        for (const SampleStamps& s : m.stamps)
            for (int node = 0; node < kNodeCount; ++node) {
                i_peak[node] = std::max(i_peak[node], std::abs(s.i[node]));
                q_peak[node] = std::max(q_peak[node], std::abs(s.q[node]));
            }
        for (int h = 0; h <= m.k; ++h) {
            const std::complex<double> jkw = j * (h * m.omega);
            for (const HarmonicBalance::Impl::LinearEntry& e : m.y_entries[static_cast<std::size_t>(h)]) {
                const std::complex<double> term = e.y * u(e.col, h);
                f(e.row, h) += term;
                scale(e.row, h) += std::abs(term);
            }
            for (int node = 0; node < kNodeCount; ++node) {
                const std::complex<double> dev = m.i_spec(node, h) + jkw * m.q_spec(node, h);
                f(node, h) += dev;
                scale(node, h) += i_peak[node] + h * m.omega * q_peak[node];
                // The device's part of a group balance (the linear part is
                // folded already).
                if (parent_node(node) != kNoParent) {
                    f(parent_node(node), h) += dev;
                    scale(parent_node(node), h) += i_peak[node] + h * m.omega * q_peak[node];
                }
            }
            if (h == 0 && settings.dc_feed_ohm > 0.0) {
                f(kGate, 0) += (x(kGate, 0) - settings.dc_emf_g) / settings.dc_feed_ohm;
                f(kDrain, 0) += (x(kDrain, 0) - settings.dc_emf_d) / settings.dc_feed_ohm;
                scale(kGate, 0) += std::abs(settings.dc_emf_g / settings.dc_feed_ohm);
                scale(kDrain, 0) += std::abs(settings.dc_emf_d / settings.dc_feed_ohm);
            }
            out.terminal_current(0, h) = f(kGate, h);
            out.terminal_current(1, h) = f(kDrain, h);
            if (h > 0) {
                // A shorted port (0 ohm) holds its terminal instead.
                const std::complex<double> zs = source_impedance(settings, h);
                const std::complex<double> zl = load_impedance(settings, h);
                const std::complex<double> vs = h == 1 ? vs_peak / 2.0 : 0.0;
                if (zs != 0.0) {
                    f(kGate, h) += (x(kGate, h) - vs) / zs;
                    scale(kGate, h) += std::abs(x(kGate, h) / zs) + std::abs(vs / zs);
                }
                if (zl != 0.0) {
                    f(kDrain, h) += x(kDrain, h) / zl;
                    scale(kDrain, h) += std::abs(x(kDrain, h) / zl);
                }
            }
        }
    }

    // The real residual vector of the Newton system, the held rows as
    // "value - target", and the size of each equation's terms (the same
    // for the real and the imaginary part of a harmonic).
    void residual_vector(const Eigen::MatrixXcd& u, Eigen::VectorXd& res,
                         Eigen::VectorXd& scale) const {
        for (int node = 0; node < kNodeCount; ++node)
            for (int h = 0; h <= m.k; ++h) {
                const bool hold = held(circuit.fixture, settings, node, h);
                const std::complex<double> r =
                    hold ? u(node, h) - held_value(circuit.fixture, node, h) : m.f_work(node, h);
                res(m.index(node, h, false)) = r.real();
                scale(m.index(node, h, false)) = m.scale_work(node, h);
                if (h > 0) {
                    res(m.index(node, h, true)) = r.imag();
                    scale(m.index(node, h, true)) = m.scale_work(node, h);
                }
            }
    }

    // Coefficients -2K..2K of a spectrum kept for 0..n/2 into `out`
    // (aliased beyond n/2, conjugated for negative indices); the
    // coefficient 0 is returned. The index on the grid steps with q,
    // wrapping at n, in place of a remainder per coefficient.
    const std::complex<double>* two_sided(const Eigen::VectorXcd& spectrum,
                                          std::vector<std::complex<double>>& out) const {
        const int n = m.n;
        int idx = ((-2 * m.k) % n + n) % n;
        for (int q = -2 * m.k; q <= 2 * m.k; ++q) {
            out[static_cast<std::size_t>(q + 2 * m.k)] =
                idx <= n / 2 ? spectrum(idx) : std::conj(spectrum(n - idx));
            if (++idx == n) idx = 0;
        }
        return out.data() + 2 * m.k;
    }

    // The harmonic Jacobian: the device's convolution blocks, its delayed
    // transconductance, and the linear network with the port terminations.
    void assemble_jacobian() {
        HarmonicJacobian& jac = m.jacobian;
        jac.clear();
        for (int p = 0; p < kPairs; ++p) {
            if (!m.pair_used[p]) continue;
            const std::complex<double>* g = two_sided(m.pair_g_spec[p], m.two_sided_g);
            const std::complex<double>* c =
                m.pair_charged[p] ? two_sided(m.pair_c_spec[p], m.two_sided_c) : nullptr;
            jac.add_convolution(p / kNodeCount, p % kNodeCount, g, c, m.omega, 0.0, 1.0);
        }
        // The delayed transconductance, in columns 5 (+) and 16 (-).
        const double theta = m.omega * tau;
        for (int r = 0; r < kNodeCount; ++r) {
            if (!m.control_used[r]) continue;
            const std::complex<double>* g = two_sided(m.control_spec[r], m.two_sided_g);
            jac.add_convolution(r, kIntGate, g, nullptr, m.omega, theta, 1.0);
            jac.add_convolution(r, kDelay, g, nullptr, m.omega, theta, -1.0);
        }
        for (int h = 0; h <= m.k; ++h) {
            Eigen::MatrixXcd& y = m.y_work;
            y = m.y_var[h];
            if (h == 0 && settings.dc_feed_ohm > 0.0) {
                y(kGate, kGate) += 1.0 / settings.dc_feed_ohm;
                y(kDrain, kDrain) += 1.0 / settings.dc_feed_ohm;
            }
            if (h > 0) {
                if (source_impedance(settings, h) != 0.0)
                    y(kGate, kGate) += 1.0 / source_impedance(settings, h);
                if (load_impedance(settings, h) != 0.0)
                    y(kDrain, kDrain) += 1.0 / load_impedance(settings, h);
            }
            for (int c = 0; c < kNodeCount; ++c)
                for (int r = 0; r < kNodeCount; ++r)
                    if (y(r, c) != 0.0) jac.add_admittance(r, c, h, y(r, c));
        }
    }

    // Residual and, when asked, the Jacobian at the unknowns u with the
    // source EMF vs (peak). `run_start` marks the first evaluation of a
    // Newton run.
    bool evaluate(const Eigen::MatrixXcd& u, double vs_peak, bool with_jacobian,
                  HbEvaluation& out, bool run_start = false) {
        ++m.evaluations;
        node_voltages(u, m.x_nodes);
        if (!sample_device(m.x_nodes, with_jacobian, run_start, out.error)) return false;
        residual(u, vs_peak, out);
        out.f = m.f_work;
        out.x = m.x_nodes;
        m.jacobian_pending = with_jacobian;
        return true;
    }

    // Samples over one period of the junction voltage V(5) - V(other)
    // of the real vector x (unknowns or a step), into `out`.
    void junction_samples(const Eigen::VectorXd& x, int other, double* out) {
        std::array<std::complex<double>, kMaxHarmonics + 1> coeffs{};
        for (int h = 0; h <= m.k; ++h) {
            const auto at = [&](int node) {
                return std::complex<double>(x(m.index(node, h, false)),
                                            h > 0 ? x(m.index(node, h, true)) : 0.0);
            };
            coeffs[static_cast<std::size_t>(h)] = at(kIntGate) - at(other);
        }
        m.to_time(coeffs.data(), 1, out);
    }

    // The largest fraction of the step dx from x for which no time sample
    // of either gate junction (gate-source, gate-drain) rises past its
    // ceiling: one scale for the whole harmonic step, so that the
    // coefficients stay one consistent waveform.
    double junction_step_fraction(const Eigen::VectorXd& x, const Eigen::VectorXd& dx) {
        const JunctionLimit& limit = m.junction;
        if (!limit.active) return 1.0;
        double fraction = 1.0;
        for (const int other : {kIntSource, kIntDrain}) {
            junction_samples(x, other, m.junction_now.data());
            junction_samples(dx, other, m.junction_step.data());
            for (int t = 0; t < m.n; ++t) {
                const double step = m.junction_step[static_cast<std::size_t>(t)];
                if (!(step > 0.0)) continue;
                const double v_old = m.junction_now[static_cast<std::size_t>(t)];
                const double ceiling = junction_ceiling(v_old, limit);
                if (v_old + step > ceiling) fraction = std::min(fraction, (ceiling - v_old) / step);
            }
        }
        return std::max(fraction, kSmallestJunctionFraction);
    }

    // The harmonic Jacobian of the last evaluation that sampled it.
    void complete_jacobian() {
        if (!m.jacobian_pending) return;
        jacobian_spectra();
        assemble_jacobian();
        m.jacobian_pending = false;
    }
};

// Unknowns as a real vector and back.
void pack(const HarmonicBalance::Impl& m, const Eigen::MatrixXcd& u, Eigen::VectorXd& x) {
    x.resize(m.size);
    for (int node = 0; node < kNodeCount; ++node)
        for (int h = 0; h <= m.k; ++h) {
            x(m.index(node, h, false)) = u(node, h).real();
            if (h > 0) x(m.index(node, h, true)) = u(node, h).imag();
        }
}

void unpack(const HarmonicBalance::Impl& m, const Eigen::VectorXd& x, Eigen::MatrixXcd& u) {
    u.resize(kNodeCount, m.k + 1);
    for (int node = 0; node < kNodeCount; ++node)
        for (int h = 0; h <= m.k; ++h)
            u(node, h) = std::complex<double>(x(m.index(node, h, false)),
                                              h > 0 ? x(m.index(node, h, true)) : 0.0);
}

// The harmonic-balance equations of one input power for the Newton engine,
// which also solves its steps: the harmonic Jacobian of the last
// evaluation, assembled only when a step needs it, for the free
// coefficients (dense LU, or GMRES on a reused LU). The held coefficients
// reach their values through their own rows, u - target, as the first step
// takes them there.
class HbNewtonProblem final : public NewtonProblem, public NewtonLinearStep {
public:
    HbNewtonProblem(Evaluator& ev, double vs_peak) : ev_(ev), m_(ev.m), vs_peak_(vs_peak) {}

    bool evaluate(const Eigen::VectorXd& x, NewtonSystem& out, std::string& error) override {
        unpack(m_, x, m_.u_work);
        const bool run_start = run_start_;
        run_start_ = false;
        if (!ev_.evaluate(m_.u_work, vs_peak_, true, m_.eval, run_start)) {
            error = m_.eval.error;
            return false;
        }
        ev_.residual_vector(m_.u_work, out.residual, out.scale);
        return true;
    }

    bool solve(const NewtonSystem& system, const Eigen::VectorXd& f, double gmin,
               const NewtonOptions& options, Eigen::VectorXd& dx, std::string& error) override {
        (void)system, (void)gmin, (void)options;
        // The held coefficients move by their rows x_k - value.
        const int nf = m_.free_count;
        const int nh = m_.size - nf;
        dx.tail(nh) = -f.tail(nh);
        m_.rhs = -f.head(nf);
        ev_.complete_jacobian();
        if (!m_.jacobian.solve(m_.rhs, dx.tail(nh), dx.head(nf))) {
            error = "the harmonic Jacobian is singular";
            return false;
        }
        return true;
    }

    double step_fraction(const Eigen::VectorXd& x, const Eigen::VectorXd& dx) const override {
        return ev_.junction_step_fraction(x, dx);
    }

private:
    Evaluator& ev_;
    HarmonicBalance::Impl& m_;
    const double vs_peak_;
    bool run_start_ = true;
};

// The engine's options for harmonic balance: per coefficient the update
// tolerance (volts, degrees C) and largest step (1 V, or 50 degrees C at
// the thermal nodes) of the settings; a harmonic's residual measured as one
// complex current against its absolute tolerance plus a share of the size
// of its terms; the held coefficients moved to their values by the step. A
// point is a solution only where it was evaluated; a step is halved while
// it raises the largest residual; at the rounding floor two stalled steps
// in a row below a small residual are accepted. No continuation: the sweep
// walks the input power instead.
NewtonOptions newton_options(const Fixture& fixture, const HbSettings& s,
                             const HarmonicBalance::Impl& m) {
    NewtonOptions o = NewtonOptions::for_size(m.size, s.voltage_tol, s.current_tol);
    o.max_iterations = s.max_iterations;
    o.reltol = s.relative_tol;
    o.residual_reltol = s.relative_current_tol;
    o.rounding_of_x = false;
    o.partner.assign(static_cast<std::size_t>(m.size), -1);
    for (int node = 0; node < kNodeCount; ++node)
        for (int h = 0; h <= m.k; ++h) {
            const int re = m.index(node, h, false);
            const int im = h > 0 ? m.index(node, h, true) : -1;
            const bool hold = held(fixture, s, node, h);
            for (const int i : {re, im}) {
                if (i < 0) continue;
                o.max_step(i) = is_thermal(node) ? s.max_step_c : s.max_step_v;
                o.held[static_cast<std::size_t>(i)] = hold;
            }
            o.value(re) = hold ? held_value(fixture, node, h) : 0.0;
            if (im >= 0) {
                o.partner[static_cast<std::size_t>(re)] = im;
                o.partner[static_cast<std::size_t>(im)] = re;
            }
        }
    o.held_by_step = true;
    o.accept_unevaluated_step = false;
    o.floor_progress = kFloorProgress;
    o.floor_steps = kFloorSteps;
    o.floor_acceptance = HUGE_VAL;
    o.floor_largest_residual = kLargestFloorResidual;
    o.floor_keeps_better = false;
    o.backtracking_halvings = s.max_backtracks;
    o.backtrack_keeps_equal = true;
    o.backtrack_keeps_within = true;
    o.gmin_stepping = false;
    o.source_stepping = false;
    o.keep_history = false;
    return o;
}

}  // namespace

const Eigen::MatrixXd& HarmonicBalance::free_jacobian() {
    Evaluator{circuit_, settings_, *impl_, tau_}.complete_jacobian();
    return impl_->jacobian.dense_free();
}

bool HarmonicBalance::newton(double pav_dbm, HbState& state, HbPoint& point) {
    Impl& m = *impl_;
    Evaluator ev{circuit_, settings_, m, tau_};
    if (!m.engine) {
        m.engine.emplace(m.size, NewtonEngine::Jacobian::kProblem);
        m.newton_options = newton_options(circuit_.fixture, settings_, m);
    }
    HbNewtonProblem problem(ev, source_emf_peak(pav_dbm, source_impedance(settings_, 1)));
    m.eval_at_solution = false;
    pack(m, state.unknowns, m.x);
    const NewtonResult r = m.engine->solve(problem, m.x, m.newton_options, problem);
    point.iterations += r.iterations;
    iterations_done_ += r.iterations;
    point.residual = r.residual;
    if (r.converged) {
        // The solution is the last point evaluated.
        unpack(m, m.x, m.u_work);
        state.unknowns = m.u_work;
        state.v = m.eval.x;
        for (int h = 1; h <= m.k; ++h) state.v.col(h) *= 2.0;
        state.pav_dbm = pav_dbm;
        m.eval_at_solution = true;
        return true;
    }
    if (r.evaluation_failed) {
        point.message = m.eval.error;
    } else if (r.singular) {
        point.message = m.engine->error();
    } else {
        char text[160];
        std::snprintf(text, sizeof text,
                      "no convergence in %d Newton iterations (largest residual %.3g A)",
                      settings_.max_iterations, point.residual);
        point.message = text;
    }
    return false;
}

// The unknowns' derivative by the source amplitude at the solution just
// found: F(x(a), a) = 0 gives J·dx/da = -dF/da, and the source enters only
// the gate's equation at the fundamental, as -Vs/(2·Zs_1) with
// Vs = sqrt(8·Re Zs_1·1 mW)·a. J is the Jacobian of the run's last step,
// taken at the iterate that step moved by less than the update tolerance,
// so the derivative costs one solve and no assembly. False when the solve
// fails.
bool HarmonicBalance::drive_tangent(Eigen::MatrixXcd& tangent) {
    Impl& m = *impl_;
    const Phasor zs1 = source_impedance(settings_, 1);
    const Phasor drive = std::sqrt(8.0 * zs1.real() * 1e-3) / (2.0 * zs1);
    m.tangent_rhs.setZero();
    const int re = m.index(kGate, 1, false);
    const int im = m.index(kGate, 1, true);
    if (re < m.free_count) m.tangent_rhs(re) = drive.real();
    if (im < m.free_count) m.tangent_rhs(im) = drive.imag();
    m.tangent_x.setZero();
    if (!m.jacobian.solve(m.tangent_rhs, m.tangent_held, m.tangent_x.head(m.free_count)))
        return false;
    unpack(m, m.tangent_x, tangent);
    return tangent.allFinite();
}

HbPoint HarmonicBalance::solve(double pav_dbm, const HbState& start) {
    HbPoint point;
    point.pav_dbm = pav_dbm;
    HbState state = start;
    point.converged = newton(pav_dbm, state, point);
    if (point.converged) {
        point.state = state;
        figures(point);
    }
    return point;
}

namespace {

// Source amplitude (square root of the available power, in units of 1 mW's
// root; 0 for the DC state's -inf dBm) that the sweep's predictor
// extrapolates in: at small drive the harmonics and the DC shift are powers
// of it, so a polynomial in it follows them where a line in dBm does not.
double drive_amplitude(double pav_dbm) { return std::pow(10.0, pav_dbm / 20.0); }

// Largest step of the predictor beyond the last good point, in units of the
// spacing of the good points it extrapolates from.
constexpr double kLargestPredictorReach = 2.0;

// Start of the next power point, a polynomial in the source amplitude
// evaluated at the target. Where the newest good point knows its tangent:
// the cubic through the newest two points that matches their tangents (the
// quadratic from the newest tangent when the older point has none), which
// follows the onset of compression better than a polynomial through more
// points, whose reach spans several dB. Otherwise the Lagrange polynomial
// through the (up to) three newest points. Falls back to the newest point
// where the points do not order or the target lies too far beyond them.
void predict_unknowns(const HbState* const good[], int count, double target_dbm,
                      Eigen::MatrixXcd& start) {
    const HbState& last = *good[count - 1];
    start = last.unknowns;
    if (count < 2) return;
    const double t = drive_amplitude(target_dbm);
    if (last.tangent.size() > 0) {
        const HbState& previous = *good[count - 2];
        const double a1 = drive_amplitude(last.pav_dbm);
        const double a0 = drive_amplitude(previous.pav_dbm);
        const double d = a0 - a1;
        const double h = t - a1;
        if (d == 0.0 || std::abs(h) > kLargestPredictorReach * std::abs(d)) return;
        // x1 + t1·h + c2·h^2 + c3·h^2·(t - a0), matching x0 (and t0) at a0.
        const Eigen::MatrixXcd c2 = (previous.unknowns - last.unknowns - d * last.tangent) / (d * d);
        start += h * last.tangent + (h * h) * c2;
        if (previous.tangent.size() == 0) return;
        start += (h * h * (t - a0) / (d * d)) * (previous.tangent - last.tangent - 2.0 * d * c2);
        return;
    }
    double a[3];
    for (int i = 0; i < count; ++i) a[i] = drive_amplitude(good[i]->pav_dbm);
    const double spacing = std::abs(a[count - 1] - a[count - 2]);
    if (spacing <= 0.0 || std::abs(t - a[count - 1]) > kLargestPredictorReach * spacing) return;
    for (int i = 0; i + 1 < count; ++i)
        if (a[i] == a[i + 1]) return;
    start.setZero();
    for (int i = 0; i < count; ++i) {
        double weight = 1.0;
        for (int j = 0; j < count; ++j)
            if (j != i) weight *= (t - a[j]) / (a[i] - a[j]);
        start += weight * good[i]->unknowns;
    }
}

}  // namespace

std::vector<HbPoint> HarmonicBalance::sweep(const std::vector<double>& pav_dbm,
                                            const HbState& dc_state) {
    std::vector<HbPoint> points;
    // The last good points, oldest first; the DC state counts as a point at
    // zero drive.
    HbState good_states[3];
    int good_count = 0;
    const auto remember = [&](const HbState& state) {
        if (good_count == 3) {
            good_states[0] = std::move(good_states[1]);
            good_states[1] = std::move(good_states[2]);
            good_count = 2;
        }
        good_states[good_count++] = state;
    };
    remember(dc_state);
    for (const double target : pav_dbm) {
        const HbState& last = good_states[good_count - 1];
        // Predictor: the unknowns extrapolated from the previous good points
        // in the source amplitude.
        HbState start = last;
        const HbState* good[3];
        for (int i = 0; i < good_count; ++i) good[i] = &good_states[i];
        predict_unknowns(good, good_count, target, start.unknowns);
        HbPoint p = solve(target, start);
        if (!p.converged && start.unknowns != last.unknowns) p = solve(target, last);
        if (!p.converged && std::isfinite(last.pav_dbm)) {
            // Step halving: walk from the last good power towards the target
            // in steps that halve after every failure.
            HbState walk = last;
            double step = (target - last.pav_dbm) / 2.0;
            int halvings = 1;
            int iterations = p.iterations;
            while (halvings <= settings_.max_halvings) {
                const double next = std::abs(target - walk.pav_dbm) <= std::abs(step)
                                        ? target
                                        : walk.pav_dbm + step;
                HbPoint trial = solve(next, walk);
                iterations += trial.iterations;
                if (trial.converged) {
                    walk = trial.state;
                    if (next == target) {
                        p = trial;
                        break;
                    }
                } else {
                    step /= 2.0;
                    ++halvings;
                    p.message = trial.message;
                }
            }
            p.iterations = iterations;
            if (!p.converged)
                p.message += " (after " + std::to_string(settings_.max_halvings) +
                             " halvings of the power step)";
        }
        if (p.converged) {
            // The last evaluation is at this point's solution: its tangent
            // serves the next point's predictor.
            if (!drive_tangent(p.state.tangent)) p.state.tangent.resize(0, 0);
            remember(p.state);
        }
        points.push_back(p);
    }
    return points;
}

// ---------------------------------------------------------------------------
// Figures of a solved point
// ---------------------------------------------------------------------------

void HarmonicBalance::figures(HbPoint& p) {
    Impl& m = *impl_;
    Evaluator ev{circuit_, settings_, m, tau_};
    const double vs_peak = source_emf_peak(p.pav_dbm, source_impedance(settings_, 1));
    // The Newton run's last evaluation is the one at the solution.
    if (!m.eval_at_solution) ev.evaluate(p.state.unknowns, vs_peak, false, m.eval);
    m.eval_at_solution = false;
    const HbEvaluation& eval = m.eval;
    const Eigen::MatrixXcd& x = eval.x;  // two-sided node voltages
    const std::complex<double> j(0.0, 1.0);

    // DC terminal currents from the branches behind the terminals.
    p.ig_dc = m.i_spec(kGateMid, 0).real();
    p.id_dc = m.i_spec(kDrainMid, 0).real();
    p.state.ig_dc = p.ig_dc;
    p.state.id_dc = p.id_dc;
    const double vg_dc = x(kGate, 0).real();
    const double vd_dc = x(kDrain, 0).real();
    p.pdc_w = vg_dc * p.ig_dc + vd_dc * p.id_dc;

    // Ports, harmonic by harmonic (two-sided coefficients: mean power of
    // v·i over harmonic k is 2 Re(V_k conj(I_k))).
    p.pout_w.assign(m.k, 0.0);
    p.state.terminal_current.setZero(2, m.k + 1);
    p.pin_harmonic_w.assign(m.k, 0.0);
    p.rf_in_w = 0.0;
    p.rf_out_w = 0.0;
    for (int h = 1; h <= m.k; ++h) {
        const std::complex<double> zs = source_impedance(settings_, h);
        const std::complex<double> zl = load_impedance(settings_, h);
        const std::complex<double> vs = h == 1 ? vs_peak / 2.0 : 0.0;
        // Into the gate from the source, and into the load from the drain;
        // a shorted port's current is the device's own terminal current.
        const std::complex<double> i_gate =
            zs != 0.0 ? (vs - x(kGate, h)) / zs : eval.terminal_current(0, h);
        const std::complex<double> i_load =
            zl != 0.0 ? x(kDrain, h) / zl : -eval.terminal_current(1, h);
        p.state.terminal_current(0, h) = 2.0 * i_gate;
        p.state.terminal_current(1, h) = -2.0 * i_load;
        const double p_gate = 2.0 * (x(kGate, h) * std::conj(i_gate)).real();
        const double p_load = 2.0 * (x(kDrain, h) * std::conj(i_load)).real();
        p.pout_w[h - 1] = p_load;
        p.pin_harmonic_w[h - 1] = p_gate;
        p.rf_in_w += p_gate;
        p.rf_out_w += p_load;
        if (h == 1) {
            p.pin_w = p_gate;
            const std::complex<double> zin = i_gate != 0.0 ? x(kGate, h) / i_gate : 0.0;
            p.gamma_in = (zin - std::conj(zs)) / (zin + zs);
            // Wave leaving the drain port over the wave the source offers, the
            // large-signal counterpart of S21 (peak phasors: 2·x).
            const double rl = zl.real();
            p.s21_equivalent = rl > 0.0 ? 2.0 * (2.0 * x(kDrain, h)) / vs_peak *
                                              std::sqrt(zs.real() / rl)
                                        : 0.0;
        }
    }
    const double pav_w = 1e-3 * std::pow(10.0, p.pav_dbm / 10.0);
    p.gain_db = 10.0 * std::log10(p.pout_w[0] / pav_w);
    // Efficiencies need DC power at the drain; without it they are not
    // numbers (a device that draws no drain current).
    const double p_drain = vd_dc * p.id_dc;
    const bool drain_powered = p_drain > kLeastDrainPowerW;
    p.drain_efficiency = drain_powered ? p.pout_w[0] / p_drain : std::nan("");
    p.pae = drain_powered ? (p.pout_w[0] - p.pin_w) / p_drain : std::nan("");
    p.channel_temp_c = x(kThermal, 0).real();

    // Power the model feeds its thermal node: the current it injects there
    // beyond the flow through Rth (the node's own conduction), at DC. The
    // device's current at a node is the current it draws, hence the sign.
    {
        const double dt = x(kThermal, 0).real() - x(kTempRef, 0).real();
        double g_th = 0.0;
        for (const SampleStamps& s : m.stamps) g_th -= s.g[kThermal * kNodeCount + kTempRef];
        g_th /= m.n;
        p.thermal_input_w = -(m.i_spec(kThermal, 0).real() - g_th * dt);
    }

    // Electrical power absorbed inside the circuit (Tellegen over the
    // electrical nodes): the device's currents and charges, and the linear
    // network's losses.
    double absorbed = 0.0;
    for (int node = 0; node < kNodeCount; ++node) {
        if (is_thermal(node)) continue;
        for (int h = 0; h <= m.k; ++h) {
            const std::complex<double> fdev = m.i_spec(node, h) + j * (h * m.omega) * m.q_spec(node, h);
            const double w = h == 0 ? 1.0 : 2.0;
            absorbed += w * (x(node, h) * std::conj(fdev)).real();
        }
    }
    // u^H Y u over the network's non-zero entries, in long double.
    for (int h = 0; h <= m.k; ++h) {
        std::array<Complex, kNodeCount> uu{};
        for (int node = 0; node < kNodeCount; ++node) {
            const std::complex<double> z = is_thermal(node) ? 0.0 : p.state.unknowns(node, h);
            uu[static_cast<std::size_t>(node)] = Complex(z.real(), z.imag());
        }
        Complex q = 0.0L;
        const auto& entries = m.y_power_entries[static_cast<std::size_t>(h)];
        for (std::size_t e = 0; e < entries.size();) {
            const int col = entries[e].col;
            Complex column = 0.0L;  // (u^H Y) at this column
            for (; e < entries.size() && entries[e].col == col; ++e)
                column += std::conj(uu[static_cast<std::size_t>(entries[e].row)]) * entries[e].y;
            q += column * uu[static_cast<std::size_t>(col)];
        }
        absorbed += (h == 0 ? 1.0 : 2.0) * static_cast<double>(q.real());
    }
    p.dissipated_w = absorbed;
    const double supplied = p.pdc_w + p.rf_in_w;
    p.energy_balance = supplied != 0.0 ? (supplied - p.rf_out_w - p.dissipated_w) / supplied : 0.0;
}

HbWaveforms HarmonicBalance::waveforms(const HbState& s, int points) const {
    HbWaveforms w;
    const double period = 1.0 / settings_.freq_hz;
    const double omega = 2.0 * kPi * settings_.freq_hz;
    // e^{j h omega t} of the present time, shared by every waveform.
    std::vector<std::complex<double>> turn(static_cast<std::size_t>(settings_.harmonics) + 1);
    auto synth = [&](auto&& phasor, double dc) {
        double sum = dc;
        for (int h = 1; h <= settings_.harmonics; ++h)
            sum += (phasor(h) * turn[static_cast<std::size_t>(h)]).real();
        return sum;
    };
    for (int i = 0; i < points; ++i) {
        const double t = period * i / (points - 1);
        for (int h = 1; h <= settings_.harmonics; ++h)
            turn[static_cast<std::size_t>(h)] = std::polar(1.0, h * omega * t);
        w.t.push_back(t);
        w.vg.push_back(synth([&](int h) { return s.v(kGate, h); }, s.v(kGate, 0).real()));
        w.vd.push_back(synth([&](int h) { return s.v(kDrain, h); }, s.v(kDrain, 0).real()));
        w.ig.push_back(synth([&](int h) { return s.terminal_current(0, h); }, s.ig_dc));
        w.id.push_back(synth([&](int h) { return s.terminal_current(1, h); }, s.id_dc));
        w.vgs_int.push_back(synth([&](int h) { return s.v(kIntGate, h) - s.v(kIntSource, h); },
                                  (s.v(kIntGate, 0) - s.v(kIntSource, 0)).real()));
        w.vds_int.push_back(synth([&](int h) { return s.v(kIntDrain, h) - s.v(kIntSource, h); },
                                  (s.v(kIntDrain, 0) - s.v(kIntSource, 0)).real()));
        w.temp_c.push_back(synth([&](int h) { return s.v(kThermal, h); }, s.v(kThermal, 0).real()));
    }
    return w;
}

}  // namespace sim::bench
