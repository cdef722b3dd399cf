/*
 * Fits the pad capacitances Cpg and Cpd shared by several pinched bias sets, together with a
 * seven-element channel network for each set, by Levenberg-Marquardt least squares on S. Each
 * sweep is first thinned to at most 24 frequencies; the parameter vector holds log Cpg and log
 * Cpd, then seven logs per set, and residuals builds the model S through s_from_intrinsic_y at
 * every point. fit_pads starts from a matching previous PadFit, and from 18 start points (two
 * dispersion corners times three by three pad shares) when there is none or a search is asked for,
 * keeping the lowest cost.
 */
#include "extract/pad_fit.h"

#include <cmath>

#include "extract/intrinsic.h"

namespace sim::extract {

namespace {

// Every parameter is fitted as its logarithm: all are positive, and the
// capacitances (1e-14 F), resistances (ohm) and conductance (1e-3 S) come
// to the same footing.
constexpr int kPadParameters = 2;
// Set k's block starts at kPadParameters + 7k, laid out in NetworkIndex order.
constexpr int kNetworkParameters = 7;
enum NetworkIndex : int { kNetCgs, kNetCgd, kNetCds, kNetRi, kNetRgd, kNetG, kNetCdis };

constexpr int kMostIterations = 100;
// At most this many frequencies of each set enter the fit, spread evenly
// over the band by index, the ends included.
constexpr std::size_t kMostFitFrequencies = 24;
// A step in the logarithm, so each element changes by a relative amount of about 1e-6.
constexpr double kDerivativeStep = 1e-6;
constexpr double kStartDamping = 1e-3;
// The fit stops once rejected steps have raised the damping to this value.
constexpr double kMostDamping = 1e12;
constexpr double kSettledCost = 1e-10;
// Divisions of the low-frequency capacitances between pad and channel that
// the fit starts from.
constexpr double kStartShares[] = {0.2, 0.5, 0.8};
constexpr double kStartResistance = 1.0;      // ohm
constexpr double kSmallestConductance = 1e-7;  // S

// Holds references to the thinned sets and the shell, which must outlive it; rows is 8 per
// frequency, the real and imaginary parts of four entries.
struct Problem {
    const std::vector<BiasSet>& sets;
    const Extrinsics& shell;
    // A fixed pad keeps its entry in q, but the residuals do not depend on it, so its Jacobian
    // column is zero.
    std::optional<double> fixed_cpg, fixed_cpd;
    int rows = 0;
};

double pad_value(const std::optional<double>& fixed, double q) { return fixed ? *fixed : std::exp(q); }

// Where the fit starts for the dispersion branch: its corner far below the
// band (Cdis 1 uF), or at the band's geometric middle.
constexpr double kFarCdis = 1e-6;  // F

// The channel's admittance: the closed-form elements with the output
// conductance G in series with the dispersion capacitance Cdis.
Matrix2c network_y(const Eigen::VectorXd& q, int set, const IntrinsicValues& v, double freq_hz) {
    // Set 1's block starts at 2 + 7 = 9, for example.
    const int at = kPadParameters + kNetworkParameters * set;
    const double cdis = std::exp(q(at + kNetCdis));
    const Complex branch_c(0.0, omega_of(freq_hz) * cdis);
    // G in series with jwCdis gives G jwC / (G + jwC): at wCdis = G this is G(1 + j)/2, and it
    // tends to zero at DC.
    const Complex dispersion = v[kGds] * branch_c / (v[kGds] + branch_c);
    IntrinsicValues no_g = v;
    // Gds is zeroed for intrinsic_y and enters Y22 only through the dispersion branch.
    no_g[kGds] = 0.0;
    Matrix2c y = intrinsic_y(no_g, freq_hz);
    y(1, 1) += dispersion;
    return y;
}

IntrinsicValues network_values(const Eigen::VectorXd& q, int set) {
    const int at = kPadParameters + kNetworkParameters * set;
    // Entries other than these six stay zero; Cdis is read separately by network_y.
    IntrinsicValues v{};
    v[kCgs] = std::exp(q(at + kNetCgs));
    v[kCgd] = std::exp(q(at + kNetCgd));
    v[kCds] = std::exp(q(at + kNetCds));
    v[kRi] = std::exp(q(at + kNetRi));
    v[kRgd] = std::exp(q(at + kNetRgd));
    v[kGds] = std::exp(q(at + kNetG));
    return v;
}

// S of the model less the measured S, real and imaginary parts of the four
// parameters at every frequency of every set.
Eigen::VectorXd residuals(const Problem& p, const Eigen::VectorXd& q) {
    Eigen::VectorXd r(p.rows);
    Extrinsics e = p.shell;
    e.cpg = pad_value(p.fixed_cpg, q(0));
    e.cpd = pad_value(p.fixed_cpd, q(1));
    int row = 0;
    for (std::size_t k = 0; k < p.sets.size(); ++k) {
        const IntrinsicValues v = network_values(q, static_cast<int>(k));
        const SweepData& d = p.sets[k].data;
        for (std::size_t i = 0; i < d.freq_hz.size(); ++i) {
            const Matrix2c s = s_from_intrinsic_y(network_y(q, static_cast<int>(k), v, d.freq_hz[i]),
                                                  d.freq_hz[i], d.z0, e);
            const Matrix2c diff = s - d.s[i];
            for (int a = 0; a < 2; ++a)
                for (int b = 0; b < 2; ++b) {
                    r(row++) = diff(a, b).real();
                    r(row++) = diff(a, b).imag();
                }
        }
    }
    return r;
}

// Central differences, two residual evaluations per parameter: 2(2 + 7n) full model sweeps for n
// sets.
Eigen::MatrixXd jacobian(const Problem& p, const Eigen::VectorXd& q) {
    Eigen::MatrixXd j(p.rows, q.size());
    for (int c = 0; c < q.size(); ++c) {
        Eigen::VectorXd up = q, down = q;
        up(c) += kDerivativeStep;
        down(c) -= kDerivativeStep;
        j.col(c) = (residuals(p, up) - residuals(p, down)) / (2.0 * kDerivativeStep);
    }
    return j;
}

struct Solution {
    Eigen::VectorXd q;
    double cost = INFINITY;
    Eigen::MatrixXd jtj;
};

Solution levenberg_marquardt(const Problem& p, Eigen::VectorXd q) {
    Solution best;
    Eigen::VectorXd r = residuals(p, q);
    double cost = r.squaredNorm();
    double damping = kStartDamping;
    Eigen::MatrixXd j = jacobian(p, q);
    for (int it = 0; it < kMostIterations && damping < kMostDamping; ++it) {
        const Eigen::MatrixXd jtj = j.transpose() * j;
        const Eigen::VectorXd g = j.transpose() * r;
        Eigen::MatrixXd damped = jtj;
        // Marquardt scaling by the diagonal; the 1e-30 floor keeps a zero column, such as a fixed
        // pad's, solvable.
        for (int c = 0; c < q.size(); ++c) damped(c, c) += damping * std::max(jtj(c, c), 1e-30);
        const Eigen::VectorXd step = damped.ldlt().solve(-g);
        const Eigen::VectorXd trial = q + step;
        const Eigen::VectorXd r_trial = residuals(p, trial);
        const double trial_cost = r_trial.squaredNorm();
        // A NaN or infinite cost, e.g. from a singular inverse in the model, counts as a rejected
        // step.
        if (std::isfinite(trial_cost) && trial_cost < cost) {
            // An accepted step that lowers the cost by at most a relative 1e-10 ends the fit.
            const bool settled = cost - trial_cost <= kSettledCost * cost;
            q = trial;
            r = r_trial;
            cost = trial_cost;
            // Accepted steps cut the damping by 3, down to 1e-12; rejected ones raise it by 4.
            damping = std::max(damping / 3.0, 1e-12);
            j = jacobian(p, q);
            if (settled) break;
        } else {
            damping *= 4.0;
        }
    }
    best.q = q;
    best.cost = cost;
    // J^T J of the last accepted point, for the uncertainties in fit_pads.
    best.jtj = j.transpose() * j;
    return best;
}

// Clamps before the logarithm, so a negative estimate starts at log(floor).
double log_of_positive(double x, double floor) { return std::log(std::max(x, floor)); }

// The capacitances behind the inductances at the lowest frequency: pads and
// channel together, the sums the start divides.
Eigen::VectorXd start_point(const Problem& p, double pad_share_g, double pad_share_d,
                            bool corner_in_band) {
    Eigen::VectorXd q(kPadParameters + kNetworkParameters * static_cast<int>(p.sets.size()));
    Extrinsics outer = p.shell;
    // Only Lg and Ld stay in the shell, so y is the admittance behind the outer inductances with
    // pads and channel together.
    outer.cpg = outer.cpd = 0.0;
    outer.rg = outer.rd = outer.rs = 0.0;
    outer.ls = 0.0;
    for (std::size_t k = 0; k < p.sets.size(); ++k) {
        const SweepData& d = p.sets[k].data;
        const double w = omega_of(d.freq_hz.front());
        const Matrix2c y = intrinsic_y_from_s(d.s.front(), d.freq_hz.front(), d.z0, outer);
        // With the corner in the band, the branch is open at the top of it
        // (G is Re Y22 there) and still adds its capacitance at the bottom.
        const Matrix2c y_top = intrinsic_y_from_s(d.s.back(), d.freq_hz.back(), d.z0, outer);
        const double g = std::max(corner_in_band ? y_top(1, 1).real() : y(1, 1).real(), kSmallestConductance);
        // Geometric middle of the band; cdis = g / w_mid puts the branch's corner G/Cdis there.
        const double w_mid = std::sqrt(w * omega_of(d.freq_hz.back()));
        const double cdis = corner_in_band ? g / w_mid : kFarCdis;
        const double x = w * cdis / g;
        // Im of G jwC/(G + jwC) over w is C/(1 + x^2) with x = wC/G, the capacitance the branch
        // adds at the lowest frequency.
        const double c_branch = corner_in_band ? cdis / (1.0 + x * x) : 0.0;
        // Cgd from -Im Y12 / w; the gate and drain sums subtract it, floored at 2e-18 F.
        const double cgd = std::max(-y(0, 1).imag() / w, 1e-18);
        const double c_gate = std::max(y(0, 0).imag() / w - cgd, 2e-18);
        const double c_drain = std::max(y(1, 1).imag() / w - cgd - c_branch, 2e-18);
        if (k == 0) {
            // The pads start from set 0 alone: a share of 0.2 of a 100 fF gate sum starts Cpg at
            // 20 fF and Cgs at 80 fF.
            q(0) = std::log(pad_share_g * c_gate);
            q(1) = std::log(pad_share_d * c_drain);
        }
        const int at = kPadParameters + kNetworkParameters * static_cast<int>(k);
        // Later sets subtract set 0's pads; where a pad exceeds their sum, the channel element
        // starts at 1e-18.
        q(at + kNetCgs) = log_of_positive(c_gate - std::exp(q(0)), 1e-18);
        q(at + kNetCgd) = std::log(cgd);
        q(at + kNetCds) = log_of_positive(c_drain - std::exp(q(1)), 1e-18);
        q(at + kNetRi) = std::log(kStartResistance);
        q(at + kNetRgd) = std::log(kStartResistance);
        q(at + kNetG) = std::log(g);
        q(at + kNetCdis) = std::log(cdis);
    }
    return q;
}

// Takes the logarithm of every stored value, so all seven per network and both pads must be
// positive; a fixed pad's stored value fills its entry.
Eigen::VectorXd parameters_of(const PadFit& fit) {
    Eigen::VectorXd q(kPadParameters + kNetworkParameters * static_cast<int>(fit.networks.size()));
    q(0) = std::log(fit.cpg);
    q(1) = std::log(fit.cpd);
    for (std::size_t k = 0; k < fit.networks.size(); ++k)
        for (int c = 0; c < kNetworkParameters; ++c)
            q(kPadParameters + kNetworkParameters * static_cast<int>(k) + c) =
                std::log(fit.networks[k][static_cast<std::size_t>(c)]);
    return q;
}

std::vector<BiasSet> thinned(const std::vector<BiasSet>& sets) {
    std::vector<BiasSet> out;
    for (const BiasSet& set : sets) {
        const std::size_t n = set.data.freq_hz.size();
        if (n <= kMostFitFrequencies) {
            out.push_back(set);
            continue;
        }
        BiasSet t = set;
        t.data.freq_hz.clear();
        t.data.s.clear();
        for (std::size_t k = 0; k < kMostFitFrequencies; ++k) {
            // Indices k(n - 1)/23 in integer division: for n = 100 they run 0, 4, 8, ... 99, both
            // ends kept.
            const std::size_t i = k * (n - 1) / (kMostFitFrequencies - 1);
            t.data.freq_hz.push_back(set.data.freq_hz[i]);
            t.data.s.push_back(set.data.s[i]);
        }
        out.push_back(std::move(t));
    }
    return out;
}

}  // namespace

PadFit fit_pads(const std::vector<BiasSet>& pinched, const Extrinsics& e, const PadFit* start,
                bool search, std::optional<double> fixed_cpg, std::optional<double> fixed_cpd) {
    const std::vector<BiasSet> sets = thinned(pinched);
    Problem p{sets, e, fixed_cpg, fixed_cpd, 0};
    for (const BiasSet& set : sets) p.rows += 8 * static_cast<int>(set.data.freq_hz.size());
    Solution best;
    // A previous fit is used only if it succeeded and covers as many sets as given.
    const bool warm = start && start->ok && start->networks.size() == pinched.size();
    if (warm) best = levenberg_marquardt(p, parameters_of(*start));
    if (!warm || search)
        for (const bool corner_in_band : {false, true})
        for (const double g : kStartShares)
            for (const double d : kStartShares) {
                Solution s = levenberg_marquardt(p, start_point(p, g, d, corner_in_band));
                if (s.cost < best.cost) best = std::move(s);
            }
    PadFit fit;
    // When no run reached a finite cost, a default PadFit is returned.
    if (!std::isfinite(best.cost)) return fit;
    const Eigen::VectorXd& q = best.q;
    fit.cpg = pad_value(fixed_cpg, q(0));
    fit.cpd = pad_value(fixed_cpd, q(1));
    for (std::size_t k = 0; k < pinched.size(); ++k) {
        const IntrinsicValues v = network_values(q, static_cast<int>(k));
        fit.networks.push_back({v[kCgs], v[kCgd], v[kCds], v[kRi], v[kRgd], v[kGds],
                                std::exp(q(kPadParameters + kNetworkParameters * static_cast<int>(k) + kNetCdis))});
    }
    // Residual rows less fitted parameters, at least one.
    const int freedom = std::max(p.rows - static_cast<int>(q.size()), 1);
    const double variance = best.cost / freedom;
    // The pseudo-inverse copes with a singular J^T J, such as the zero row and column of a fixed
    // pad.
    const Eigen::MatrixXd covariance = best.jtj.completeOrthogonalDecomposition().pseudoInverse();
    // The parameter is log C, so its sigma times C gives the first-order sigma in F.
    if (!fixed_cpg) fit.sigma_cpg = fit.cpg * std::sqrt(std::max(variance * covariance(0, 0), 0.0));
    if (!fixed_cpd) fit.sigma_cpd = fit.cpd * std::sqrt(std::max(variance * covariance(1, 1), 0.0));
    // Root mean square over every real and imaginary residual of the thinned sweeps.
    fit.rms_s = std::sqrt(best.cost / p.rows);
    fit.ok = std::isfinite(fit.cpg) && std::isfinite(fit.cpd);
    return fit;
}

}  // namespace sim::extract
