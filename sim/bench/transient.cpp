#include "bench/transient.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <optional>

#include <Eigen/Dense>

#include "bench/newton.h"

namespace sim::bench {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr int kGround = -1;
// LTE constants of the correctors against a quadratic predictor.
constexpr double kTrapezoidalLte = 1.0 / 13.0;
constexpr double kBdf2Lte = 2.0 / 11.0;
constexpr double kStepGrowthMax = 2.0;
constexpr double kStepShrinkMin = 0.25;
constexpr int kPointsPerPeriod = 200;

struct TwoTerminal {
    int a = 0, b = 0;
    double value = 0.0;
};

// A change of the drain-current control voltage, V, for its share of the
// Jacobian (the same step as harmonic balance takes).
constexpr double kControlStepV = 1e-6;

// What one transient call stamped.
struct TranStamps {
    std::array<double, kNodeCount> i{}, q{};
    Eigen::Matrix<double, kNodeCount, kNodeCount> g, c;
    std::vector<TwoTerminal> resistors, inductors, capacitors;
    double delay_s = 0.0;  // the transit delay the device asked the host for
};

// Copies one kind of the callback's discrete elements (vectors keep their
// capacity, so after the first call this allocates nothing).
void copy_elements(const StampTarget::Elements& from, std::vector<TwoTerminal>& to) {
    to.clear();
    for (int k = 0; k < from.count; ++k) {
        const StampTarget::TwoTerminal& e = from.items[static_cast<std::size_t>(k)];
        to.push_back({e.a, e.b, e.value});
    }
}

// Calls the transient callback at the node voltages v_in, answering its
// delayed control voltage with `control`; the stamps go straight into `out`.
bool call_device(const Circuit& circuit, const double* v_in, double control, TranStamps& out,
                 std::string& error) {
    out.i.fill(0.0);
    out.q.fill(0.0);
    out.g.setZero();
    out.c.setZero();
    StampTarget target = StampTarget::for_device(kNodeCount, out.i.data(), out.q.data(),
                                                 out.g.data(), out.c.data(), control, true);
    NodeVoltages v{};
    std::copy(v_in, v_in + kNodeCount, v.begin());
    {
        StampScope scope(&target);
        if (call_transient(*circuit.device.definition, *circuit.device.instance, v.data()) == 0) {
            error = plugin_error_text("transient");
            return false;
        }
    }
    if (target.resistors.overflowed || target.inductors.overflowed ||
        target.capacitors.overflowed) {
        error = "the transient callback added more than " +
                std::to_string(StampTarget::kMaxElements) + " elements of one kind";
        return false;
    }
    copy_elements(target.resistors, out.resistors);
    copy_elements(target.inductors, out.inductors);
    copy_elements(target.capacitors, out.capacitors);
    out.delay_s = target.requested_delay;
    return true;
}

// The drain-current control voltage V(5) - V(16) of a state.
double control_voltage(const Eigen::VectorXd& x) { return x(kIntGate) - x(kDelay); }

// How the delayed control voltage of one time point follows the unknowns:
// control = known + weight·(V(5) - V(16)) of the present iterate. Weight 1 is
// no delay; 0 a delayed time already in the history; in between, a delayed
// time inside the present step, interpolated towards the present iterate.
struct ControlLaw {
    double known = 0.0;
    double weight = 1.0;
    double at(const Eigen::VectorXd& x) const { return known + weight * control_voltage(x); }
};

// The control voltage at accepted time points, read back one transit delay
// later by quadratic interpolation; before the first point it is the first
// point's value (the circuit sat at its DC point).
class ControlHistory {
public:
    void add(double t, double v) {
        times_.push_back(t);
        values_.push_back(v);
    }

    // Drops points no query at or after t_min needs (two are kept before it).
    void forget_before(double t_min) {
        std::size_t drop = 0;
        while (drop + 3 < times_.size() && times_[drop + 2] <= t_min) ++drop;
        times_.erase(times_.begin(), times_.begin() + static_cast<long>(drop));
        values_.erase(values_.begin(), values_.begin() + static_cast<long>(drop));
    }

    // The law for the control at t_new - delay, the last accepted point
    // being the step's start.
    ControlLaw law(double t_new, double delay) const {
        if (delay <= 0.0) return {};
        const double td = t_new - delay;
        const std::size_t n = times_.size();
        if (td <= times_.back()) return {value_at(td), 0.0};
        // Inside the step: through the last two accepted points and the
        // present iterate at t_new.
        const double t0 = times_[n - 1];
        if (n < 2) {
            const double w = (td - t0) / (t_new - t0);
            return {(1.0 - w) * values_[n - 1], w};
        }
        const double tm = times_[n - 2];
        const double lm = (td - t0) * (td - t_new) / ((tm - t0) * (tm - t_new));
        const double l0 = (td - tm) * (td - t_new) / ((t0 - tm) * (t0 - t_new));
        const double w = (td - tm) * (td - t0) / ((t_new - tm) * (t_new - t0));
        return {lm * values_[n - 2] + l0 * values_[n - 1], w};
    }

private:
    double value_at(double td) const {
        const std::size_t n = times_.size();
        if (n == 1 || td <= times_.front()) return values_.front();
        std::size_t j = 1;
        while (j + 1 < n && times_[j] < td) ++j;  // times_[j-1] < td <= times_[j]
        if (n == 2) {
            const double w = (td - times_[0]) / (times_[1] - times_[0]);
            return values_[0] + w * (values_[1] - values_[0]);
        }
        const std::size_t a = j + 1 < n ? j - 1 : j - 2;  // three points around td
        double sum = 0.0;
        for (std::size_t p = a; p < a + 3; ++p) {
            double l = 1.0;
            for (std::size_t r = a; r < a + 3; ++r)
                if (r != p) l *= (td - times_[r]) / (times_[p] - times_[r]);
            sum += l * values_[p];
        }
        return sum;
    }

    std::vector<double> times_, values_;
};

// The circuit's equations F(x) = f(x, t) + dq(x)/dt = 0 over the unknowns
// x = (21 node voltages, one current per inductor, flowing from its first
// node to its second).
struct System {
    const Circuit& circuit;
    const TranSettings& settings;
    const GateDrive& drive;
    double emf_g_dc = 0.0;
    double emf_d_dc = 0.0;
    int inductors = 0;
    int size = kNodeCount;
    // The device's stamps with the control voltage moved, kept so that the
    // Newton iterations allocate nothing.
    mutable TranStamps control_probe{};

    bool held(int node) const {
        return node == kTempRef || node == kSource || (node == kThermal && circuit.fixture.isothermal);
    }
    double held_value(int node) const {
        return node == kSource ? 0.0 : circuit.fixture.ambient_c;
    }

    // f, q and their Jacobians at x and time t, the device's control voltage
    // following `law`.
    bool evaluate(const Eigen::VectorXd& x, double t, const ControlLaw& law, Eigen::VectorXd& f,
                  Eigen::VectorXd& q, Eigen::MatrixXd& df, Eigen::MatrixXd& dq, TranStamps& s,
                  std::string& error) const {
        const double control = law.at(x);
        if (!call_device(circuit, x.data(), control, s, error)) return false;
        if (law.weight != 1.0) {
            // The device's Jacobian takes the control as V(5) - V(16) of the
            // present voltages; only `weight` of it is. Take the rest of the
            // control's share out of columns 5 and 16.
            TranStamps& shifted = control_probe;
            if (!call_device(circuit, x.data(), control + kControlStepV, shifted, error)) return false;
            for (int r = 0; r < kNodeCount; ++r) {
                const double gain = (shifted.i[r] - s.i[r]) / kControlStepV * (1.0 - law.weight);
                s.g(r, kIntGate) -= gain;
                s.g(r, kDelay) += gain;
            }
        }
        if (static_cast<int>(s.inductors.size()) != inductors) {
            error = "the transient callback added " + std::to_string(s.inductors.size()) +
                    " inductors after " + std::to_string(inductors) + " before";
            return false;
        }
        f.setZero(size);
        q.setZero(size);
        df.setZero(size, size);
        dq.setZero(size, size);
        for (int n = 0; n < kNodeCount; ++n) {
            f(n) = s.i[n];
            q(n) = s.q[n];
        }
        df.topLeftCorner(kNodeCount, kNodeCount) = s.g;
        dq.topLeftCorner(kNodeCount, kNodeCount) = s.c;
        auto conductance = [&](int a, int b, double g) {
            const double va = a == kGround ? 0.0 : x(a);
            const double vb = b == kGround ? 0.0 : x(b);
            if (a != kGround) { f(a) += g * (va - vb); df(a, a) += g; if (b != kGround) df(a, b) -= g; }
            if (b != kGround) { f(b) -= g * (va - vb); df(b, b) += g; if (a != kGround) df(b, a) -= g; }
        };
        for (const TwoTerminal& r : s.resistors) conductance(r.a, r.b, 1.0 / r.value);
        for (const TwoTerminal& cap : s.capacitors) {
            const double va = cap.a == kGround ? 0.0 : x(cap.a);
            const double vb = cap.b == kGround ? 0.0 : x(cap.b);
            const double charge = cap.value * (va - vb);
            if (cap.a != kGround) { q(cap.a) += charge; dq(cap.a, cap.a) += cap.value; if (cap.b != kGround) dq(cap.a, cap.b) -= cap.value; }
            if (cap.b != kGround) { q(cap.b) -= charge; dq(cap.b, cap.b) += cap.value; if (cap.a != kGround) dq(cap.b, cap.a) -= cap.value; }
        }
        for (int j = 0; j < inductors; ++j) {
            const TwoTerminal& l = s.inductors[j];
            const int row = kNodeCount + j;
            const double current = x(row);
            if (l.a != kGround) { f(l.a) += current; df(l.a, row) += 1.0; f(row) += x(l.a); df(row, l.a) += 1.0; }
            if (l.b != kGround) { f(l.b) -= current; df(l.b, row) -= 1.0; f(row) -= x(l.b); df(row, l.b) -= 1.0; }
            q(row) = -l.value * current;
            dq(row, row) = -l.value;
        }
        // Ports: EMFs through z0.
        const double gz = 1.0 / settings.z0;
        f(kGate) += gz * (x(kGate) - (emf_g_dc + drive.value(t)));
        df(kGate, kGate) += gz;
        f(kDrain) += gz * (x(kDrain) - emf_d_dc);
        df(kDrain, kDrain) += gz;
        return true;
    }
};

TranSample sample_of(const System& sys, const Eigen::VectorXd& x, double t) {
    TranSample s;
    s.t = t;
    s.vg = x(kGate);
    s.vd = x(kDrain);
    // The access inductances (first two added) carry the terminal currents.
    s.ig = sys.inductors > 0 ? x(kNodeCount + 0) : 0.0;
    s.id = sys.inductors > 1 ? x(kNodeCount + 1) : 0.0;
    s.t_channel = x(kThermal);
    s.vgs_int = x(kIntGate) - x(kIntSource);
    s.vds_int = x(kIntDrain) - x(kIntSource);
    return s;
}

}  // namespace

double GateDrive::value(double t) const {
    switch (kind) {
        case Kind::kNone: return 0.0;
        case Kind::kSine: return amplitude_v * std::sin(2.0 * kPi * freq_hz * t);
        case Kind::kTwoTone:
            return amplitude_v * (std::sin(2.0 * kPi * freq_hz * t) + std::sin(2.0 * kPi * freq2_hz * t));
        case Kind::kPulse: {
            if (t < delay_s) return 0.0;
            double tp = t - delay_s;
            if (period_s > 0.0) tp = std::fmod(tp, period_s);
            if (tp < rise_s) return amplitude_v * tp / rise_s;
            tp -= rise_s;
            if (tp < width_s) return amplitude_v;
            tp -= width_s;
            if (tp < fall_s) return amplitude_v * (1.0 - tp / fall_s);
            return 0.0;
        }
    }
    return 0.0;
}

double emf_for_available_power(double dbm, double z0) {
    return std::sqrt(8.0 * z0 * 1e-3 * std::pow(10.0, dbm / 10.0));
}

double largest_step(const TranSettings& s, const GateDrive& drive) {
    if (s.max_step_s > 0.0) return s.max_step_s;
    double shortest = s.stop_s / 50.0;
    using K = GateDrive::Kind;
    if (drive.kind == K::kSine || drive.kind == K::kTwoTone)
        shortest = std::min(shortest, 1.0 / std::max(drive.freq_hz, drive.freq2_hz) / kPointsPerPeriod);
    if (drive.kind == K::kPulse) shortest = std::min({shortest, drive.rise_s / 10.0, drive.fall_s / 10.0});
    return shortest;
}

std::string check_tran_settings(const TranSettings& s, const GateDrive& d) {
    if (!(s.stop_s > 0.0) || !std::isfinite(s.stop_s)) return "the stop time must be above 0 s";
    if (!(s.z0 > 0.0)) return "the reference impedance must be above 0 ohm";
    if (s.max_step_s < 0.0 || s.first_step_s < 0.0) return "step limits must be >= 0";
    if ((s.max_step_s > 0.0 && s.max_step_s < s.min_step_s) ||
        (s.first_step_s > 0.0 && s.first_step_s < s.min_step_s)) {
        char text[160];
        std::snprintf(text, sizeof text, "the largest and the first step must be at least %.3g s, the smallest step a run takes", s.min_step_s);
        return text;
    }
    if (!(s.reltol > 0.0 && s.reltol < 1.0)) return "the relative tolerance must lie in (0, 1)";
    using K = GateDrive::Kind;
    if ((d.kind == K::kSine || d.kind == K::kTwoTone) && !(d.freq_hz > 0.0))
        return "the drive frequency must be above 0 Hz";
    if (d.kind == K::kTwoTone && !(d.freq2_hz > 0.0)) return "the second tone needs a frequency above 0 Hz";
    if (d.kind == K::kPulse && (d.rise_s <= 0.0 || d.fall_s <= 0.0 || d.width_s < 0.0 || d.period_s < 0.0))
        return "a pulse needs rise and fall times above 0 s and a width and period >= 0";
    if (!std::isfinite(d.amplitude_v)) return "the drive amplitude must be finite";
    return {};
}

namespace {

// The circuit's f and q and their Jacobians at the last evaluation, sized
// once per run so that the Newton iterations allocate nothing.
struct DeviceArrays {
    explicit DeviceArrays(int n)
        : f(Eigen::VectorXd::Zero(n)), q(Eigen::VectorXd::Zero(n)),
          df(Eigen::MatrixXd::Zero(n, n)), dq(Eigen::MatrixXd::Zero(n, n)) {}
    Eigen::VectorXd f, q;
    Eigen::MatrixXd df, dq;
    TranStamps stamps;
};

// The integration formula of one step: dq/dt at the new point is
// alpha0·q_new + known.
struct Formula {
    double alpha0 = 0.0;
    const Eigen::VectorXd* known = nullptr;  // null: the DC equations f(x) = 0
};

// The last (up to three) accepted time points with their states, and the
// charges and charge derivatives the integration formula needs.
struct History {
    static constexpr int kDepth = 3;
    std::array<double, kDepth> times{};
    std::array<Eigen::VectorXd, kDepth> states;  // oldest first
    int count = 0;
    Eigen::VectorXd q_now, q_prev, qdot_now;
    double h_prev = 0.0;

    History(const Eigen::VectorXd& x0, const Eigen::VectorXd& q0)
        : q_now(q0), q_prev(q0), qdot_now(Eigen::VectorXd::Zero(x0.size())) {
        for (Eigen::VectorXd& s : states) s = Eigen::VectorXd::Zero(x0.size());
        add(0.0, x0);
    }
    const Eigen::VectorXd& last() const { return states[static_cast<std::size_t>(count - 1)]; }
    double last_time() const { return times[static_cast<std::size_t>(count - 1)]; }
    // Keeps the newest kDepth points (the arrays rotate, nothing is allocated).
    void add(double t, const Eigen::VectorXd& x) {
        if (count == kDepth) {
            std::rotate(states.begin(), states.begin() + 1, states.end());
            std::rotate(times.begin(), times.begin() + 1, times.end());
            --count;
        }
        times[static_cast<std::size_t>(count)] = t;
        states[static_cast<std::size_t>(count)] = x;
        ++count;
    }
};

// The residual f + alpha0·q + known and its Jacobian at the last
// evaluation, the held nodes' rows replaced by x_k = held value.
void newton_system(const System& sys, const Formula& formula, const Eigen::VectorXd& x,
                   const DeviceArrays& a, NewtonSystem& out) {
    out.residual = a.f;
    out.jacobian = a.df;
    if (formula.known) {
        out.residual += formula.alpha0 * a.q + *formula.known;
        out.jacobian += formula.alpha0 * a.dq;
    }
    for (int k = 0; k < kNodeCount; ++k)
        if (sys.held(k)) {
            out.residual(k) = x(k) - sys.held_value(k);
            out.jacobian.row(k).setZero();
            out.jacobian(k, k) = 1.0;
        }
}

// The equations of one time point for the Newton engine:
// f(x) + alpha0·q(x) + known = 0, or f(x) = 0 with the inductor rows
// v_a - v_b = 0 for the DC point.
class TimePoint final : public NewtonProblem {
public:
    TimePoint(const System& sys, DeviceArrays& arrays) : sys_(sys), a_(arrays) {}

    void set(double t, const ControlLaw& law, const Formula& formula) {
        t_ = t;
        law_ = law;
        formula_ = formula;
    }

    bool evaluate(const Eigen::VectorXd& x, NewtonSystem& out, std::string& error) override {
        if (!sys_.evaluate(x, t_, law_, a_.f, a_.q, a_.df, a_.dq, a_.stamps, error)) return false;
        newton_system(sys_, formula_, x, a_, out);
        return true;
    }

private:
    const System& sys_;
    DeviceArrays& a_;
    double t_ = 0.0;
    ControlLaw law_;
    Formula formula_;
};

// Plain Newton at every time point: full steps, no residual test, no
// continuation. It has converged when every unknown moved by less than its
// tolerance, measured against its new value: the step control's relative
// tolerance plus the absolute one of its kind (volts or degrees for nodes,
// amperes for inductor currents).
NewtonOptions time_point_options(const System& sys) {
    const TranSettings& settings = sys.settings;
    NewtonOptions o = NewtonOptions::for_size(sys.size, settings.voltage_abstol, 0.0);
    for (int k = kNodeCount; k < sys.size; ++k) o.step_abstol(k) = settings.current_abstol;
    o.max_iterations = settings.max_newton;
    o.reltol = settings.reltol;
    o.step_relative_to_result = true;
    o.residual_test = false;
    o.backtracking_halvings = 0;
    o.gmin_stepping = false;
    o.source_stepping = false;
    o.keep_history = false;
    return o;
}

// Solves the time point set in `point` from x (updated in place). Counts
// its iterations into `iterations`.
bool solve_time_point(NewtonEngine& engine, TimePoint& point, const NewtonOptions& options,
                      Eigen::VectorXd& x, long& iterations, std::string& why) {
    const NewtonResult r = engine.solve(point, x, options);
    iterations += r.iterations;
    if (r.converged) return true;
    if (r.evaluation_failed || r.singular)
        why = engine.error();
    else
        why = "Newton did not converge in " + std::to_string(options.max_iterations) + " iterations";
    return false;
}

// The predictor: the polynomial through the accepted states, at t_new.
void predict(const History& history, double t_new, Eigen::VectorXd& xp) {
    const int m = history.count;
    if (m < 2) {
        xp = history.last();
        return;
    }
    const double t1 = history.times[static_cast<std::size_t>(m - 1)];
    const double t2 = history.times[static_cast<std::size_t>(m - 2)];
    const Eigen::VectorXd& x1 = history.states[static_cast<std::size_t>(m - 1)];
    const Eigen::VectorXd& x2 = history.states[static_cast<std::size_t>(m - 2)];
    if (m < 3) {
        xp = x1 + (x1 - x2) * ((t_new - t1) / (t1 - t2));
        return;
    }
    const double t3 = history.times[0];
    const Eigen::VectorXd& x3 = history.states[0];
    const double l1 = (t_new - t2) * (t_new - t3) / ((t1 - t2) * (t1 - t3));
    const double l2 = (t_new - t1) * (t_new - t3) / ((t2 - t1) * (t2 - t3));
    const double l3 = (t_new - t1) * (t_new - t2) / ((t3 - t1) * (t3 - t2));
    xp = l1 * x1 + l2 * x2 + l3 * x3;
}

// The integration formula of a step of length h: BDF2 once a step is
// behind (when chosen), the trapezoidal rule otherwise.
double integration_formula(const TranSettings& settings, double h, const History& history,
                           Eigen::VectorXd& known) {
    if (settings.method == Integration::kBdf2 && history.h_prev > 0.0) {
        const double rho = h / history.h_prev;
        const double a1 = -(1.0 + rho) / h;
        const double a2 = rho * rho / (h * (1.0 + rho));
        known = a1 * history.q_now + a2 * history.q_prev;
        return (1.0 + 2.0 * rho) / (h * (1.0 + rho));
    }
    const double alpha0 = 2.0 / h;
    known = -alpha0 * history.q_now - history.qdot_now;
    return alpha0;
}

// The local truncation error of the step, in units of its tolerance, from
// the difference of corrector and predictor (0 until three points are
// behind: the predictor is not yet quadratic).
double truncation_error(const TranSettings& settings, const History& history,
                        const Eigen::VectorXd& x, const Eigen::VectorXd& xp) {
    if (history.count < History::kDepth) return 0.0;
    const double c_lte = settings.method == Integration::kTrapezoidal ? kTrapezoidalLte : kBdf2Lte;
    const Eigen::VectorXd& last = history.last();
    double err = 0.0;
    for (Eigen::Index k = 0; k < x.size(); ++k) {
        const double abstol = k < kNodeCount ? settings.voltage_abstol : settings.current_abstol;
        const double tol = abstol + settings.reltol * std::max(std::abs(x(k)), std::abs(last(k)));
        err = std::max(err, c_lte * std::abs(x(k) - xp(k)) / tol);
    }
    return err;
}

// A line on standard error at every tenth of the run, when asked for.
void show_progress(const TranSettings& settings, double t, long steps, int& shown) {
    if (!settings.show_progress || t < settings.stop_s * (shown + 1) / 10.0) return;
    shown = static_cast<int>(10.0 * t / settings.stop_s);
    std::fprintf(stderr, "velka-sim: tran: t = %.4g s (%d %%), %ld steps\n", t, 10 * shown, steps);
}

// The message of a run that stops at t.
std::string stopped_at(double t, const char* format, double value, double min_step) {
    char text[200];
    std::snprintf(text, sizeof text, format, t, value, min_step);
    return text;
}

// The whole run after its first call: the system, the run's arrays, the
// history and the step under way.
class TransientRun {
public:
    TransientRun(const System& sys, double delay, TranResult& result)
        : sys_(sys), settings_(sys.settings), delay_(delay),
          h_max_(largest_step(sys.settings, sys.drive)), result_(result), a_(sys.size),
          point_(sys, a_), engine_(sys.size), options_(time_point_options(sys)),
          xp_(Eigen::VectorXd::Zero(sys.size)), xs_(Eigen::VectorXd::Zero(sys.size)),
          known_(Eigen::VectorXd::Zero(sys.size)) {}

    // The DC point of the transient circuit itself (its own inductors and
    // capacitors), from the bench's DC solution; the run starts there.
    bool start(const NodeVoltages& dc) {
        Eigen::VectorXd x = Eigen::VectorXd::Zero(sys_.size);
        for (int k = 0; k < kNodeCount; ++k) x(k) = sys_.held(k) ? sys_.held_value(k) : dc[k];
        std::string error;
        point_.set(0.0, ControlLaw{}, Formula{});
        if (!solve_time_point(engine_, point_, options_, x, result_.newton_iterations, error)) {
            result_.message = "DC point of the transient circuit: " + error;
            return false;
        }
        if (!sys_.evaluate(x, 0.0, ControlLaw{}, a_.f, a_.q, a_.df, a_.dq, a_.stamps, error)) {
            result_.message = error;
            return false;
        }
        result_.samples.push_back(sample_of(sys_, x, 0.0));
        history_.emplace(x, a_.q);
        control_history_.add(0.0, control_voltage(x));
        return true;
    }

    // Steps on to the stop time; false when the run stops early.
    bool step_to_stop(double h) {
        while (t_ < settings_.stop_s * (1.0 - 1e-12)) {
            h = std::min({h, h_max_, settings_.stop_s - t_});
            if (!take_step(h)) return false;
        }
        return true;
    }

private:
    // One attempt at a step of length h (updated to the next step's length):
    // false when the run must stop.
    bool take_step(double& h) {
        const double t_new = t_ + h;
        predict(*history_, t_new, xp_);
        const Formula formula{integration_formula(settings_, h, *history_, known_), &known_};
        xs_ = xp_;
        std::string why;
        const ControlLaw law = control_history_.law(t_new, delay_);
        point_.set(t_new, law, formula);
        if (!solve_time_point(engine_, point_, options_, xs_, result_.newton_iterations, why))
            return reject_unsolved(h, why);
        const double err = truncation_error(settings_, *history_, xs_, xp_);
        if (err > 1.0 && h > settings_.min_step_s * 4.0) {
            ++result_.rejected;
            h = std::max(h * std::max(kStepShrinkMin, 0.9 * std::cbrt(1.0 / err)), settings_.min_step_s);
            return true;
        }
        // At the smallest step the error can shrink no further: a run that
        // still misses its tolerance there stops rather than crawl on.
        if (err > 1.0 && h <= settings_.min_step_s && t_new < settings_.stop_s * (1.0 - 1e-12)) {
            result_.message = stopped_at(t_, "stopped at t = %.6g s: the truncation error is %.3g "
                                             "times its tolerance at the smallest step (%.3g s)",
                                         err, settings_.min_step_s);
            return false;
        }
        if (!accept(t_new, h, law, formula, why)) {
            result_.message = why;
            return false;
        }
        const double grow = err > 0.0 ? 0.9 * std::cbrt(1.0 / err) : kStepGrowthMax;
        h = std::max(h * std::clamp(grow, kStepShrinkMin, kStepGrowthMax), settings_.min_step_s);
        return true;
    }

    // A step whose Newton iterations failed is retried at a quarter of its
    // length, down to the smallest step.
    bool reject_unsolved(double& h, const std::string& why) {
        ++result_.rejected;
        h /= 4.0;
        if (h >= settings_.min_step_s) return true;
        char text[200];
        std::snprintf(text, sizeof text, "stopped at t = %.6g s: %s at the smallest step (%.3g s)",
                      t_, why.c_str(), settings_.min_step_s);
        result_.message = text;
        return false;
    }

    // Accepts the solved point: q and f at the solution are those of the
    // last Newton evaluation up to the last update, so it is evaluated once
    // more for exact charges before they enter the history.
    bool accept(double t_new, double h, const ControlLaw& law, const Formula& formula,
                std::string& why) {
        if (!sys_.evaluate(xs_, t_new, law, a_.f, a_.q, a_.df, a_.dq, a_.stamps, why)) return false;
        History& history = *history_;
        history.q_prev = history.q_now;
        history.q_now = a_.q;
        history.qdot_now = formula.alpha0 * a_.q + *formula.known;
        history.h_prev = h;
        t_ = t_new;
        history.add(t_, xs_);
        control_history_.add(t_, control_voltage(xs_));
        control_history_.forget_before(t_ - delay_);
        show_progress(settings_, t_, result_.steps + 1, progress_shown_);
        ++result_.steps;
        result_.samples.push_back(sample_of(sys_, xs_, t_));
        return true;
    }

    const System& sys_;
    const TranSettings& settings_;
    const double delay_;
    const double h_max_;  // the largest step
    TranResult& result_;
    DeviceArrays a_;
    TimePoint point_;
    NewtonEngine engine_;
    const NewtonOptions options_;
    Eigen::VectorXd xp_, xs_, known_;
    std::optional<History> history_;
    ControlHistory control_history_;
    double t_ = 0.0;
    int progress_shown_ = 0;
};

// The step the run starts with: a hundredth of the largest step, never
// below the smallest (steps under it lose the circuit's conductances to the
// rounding of the charge terms, C/h, and Newton cannot converge there).
double first_step(const TranSettings& settings, const GateDrive& drive) {
    if (settings.first_step_s > 0.0) return settings.first_step_s;
    return std::max(largest_step(settings, drive) / 100.0, settings.min_step_s);
}

}  // namespace

TranResult run_transient(const Circuit& circuit, const NodeVoltages& dc, double ig_dc,
                         double id_dc, const TranSettings& settings, const GateDrive& drive) {
    TranResult result;
    System sys{circuit, settings, drive};
    sys.emf_g_dc = circuit.fixture.vg + ig_dc * settings.z0;
    sys.emf_d_dc = circuit.fixture.vd + id_dc * settings.z0;
    // A first call tells the inductors the device adds and its delay.
    TranStamps stamps;
    std::string error;
    if (!call_device(circuit, dc.data(), dc[kIntGate] - dc[kDelay], stamps, error)) {
        result.message = "at t = 0: " + error;
        return result;
    }
    const double delay = stamps.delay_s;
    if (!(delay >= 0.0) || !std::isfinite(delay)) {
        result.message = "the device asks for a delay that is not a finite time >= 0";
        return result;
    }
    sys.inductors = static_cast<int>(stamps.inductors.size());
    sys.size = kNodeCount + sys.inductors;
    TransientRun run(sys, delay, result);
    if (run.start(dc) && run.step_to_stop(first_step(settings, drive))) result.completed = true;
    return result;
}

std::complex<double> harmonic_phasor(const std::vector<double>& t, const std::vector<double>& y,
                                     double freq_hz, int k, double t0, int points) {
    const double period = 1.0 / freq_hz;
    std::complex<double> sum = 0.0;
    std::size_t j = 0;
    for (int i = 0; i < points; ++i) {
        const double ti = t0 + period * i / points;
        while (j + 1 < t.size() && t[j + 1] < ti) ++j;
        double yi = y[j];
        if (j + 1 < t.size() && t[j + 1] > t[j]) {
            const double w = (ti - t[j]) / (t[j + 1] - t[j]);
            yi = y[j] + w * (y[j + 1] - y[j]);
        }
        sum += yi * std::polar(1.0, -2.0 * kPi * k * i / points);
    }
    return (k == 0 ? 1.0 : 2.0) * sum / static_cast<double>(points);
}

}  // namespace sim::bench
