/*
 * Turns one bias's measured S-parameters into intrinsic element values. fit_intrinsic de-embeds
 * each frequency to intrinsic admittances, optionally fits Tauif once from the whole band, then
 * reads every element per frequency in closed form with elements_at. It averages each element over
 * the band with weights and rebuilds S from those means through intrinsic_y to score the fit with
 * s_difference. kIntrinsicNames is indexed by IntrinsicIndex, so its order must match that enum.
 */
#include "extract/intrinsic.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sim::extract {

const std::array<IntrinsicName, kIntrinsicCount> kIntrinsicNames{{
    {"Cgs", "fF", 1e15},
    {"Cgd", "fF", 1e15},
    {"Cds", "fF", 1e15},
    {"Ri", "ohm", 1.0},
    {"Rgd", "ohm", 1.0},
    {"gm", "mS", 1e3},
    {"gds", "mS", 1e3},
    {"tau", "ps", 1e12},
    {"Tauif", "ps", 1e12},
}};

namespace {

constexpr double kDegreesPerRadian = 180.0 / std::numbers::pi;

// Series R-C branch from its admittance: (C, R).
std::pair<double, double> series_rc(const Complex& y, double w) {
    // Z = R + 1/(jwC) = R - j/(wC), so Im Z = -1/(wC); for example, Im Z = -100 ohm at w = 1e10
    // rad/s gives C = 1e-12 F.
    const Complex z = 1.0 / y;
    return {-1.0 / (w * z.imag()), z.real()};
}

}  // namespace

IntrinsicValues elements_at(const Matrix2c& yi, double freq_hz, double tauif) {
    const double w = omega_of(freq_hz);
    IntrinsicValues v{};
    const auto [cgs, ri] = series_rc(yi(0, 0) + yi(0, 1), w);
    const auto [cgd, rgd] = series_rc(-yi(0, 1), w);
    const Complex ym = yi(1, 0) - yi(0, 1);
    const Complex yo = yi(1, 1) + yi(0, 1);
    v[kCgs] = cgs;
    v[kRi] = ri;
    v[kCgd] = cgd;
    v[kRgd] = rgd;
    // Dividing out 1/(1 + jw·Tauif) scales |ym| by sqrt(1 + pole^2) and adds atan(pole) to its
    // phase, so both are undone here before gm and tau are read; with Tauif = 0 the pole is 0 and
    // nothing changes.
    const double pole = w * tauif;
    v[kGm] = std::abs(ym) * std::sqrt(1.0 + pole * pole);
    // std::arg returns a value in (-pi, pi], so tau read from it stays within that range of phase;
    // a zero ym has no phase and gives tau = 0.
    v[kTau] = std::abs(ym) > 0.0 ? (-std::arg(ym) - std::atan(pole)) / w : 0.0;
    v[kTauif] = tauif;
    v[kGds] = yo.real();
    v[kCds] = yo.imag() / w;
    return v;
}

Matrix2c intrinsic_y(const IntrinsicValues& v, double freq_hz) {
    const double w = omega_of(freq_hz);
    const Complex j(0.0, 1.0);
    const Complex ygs = j * w * v[kCgs] / (1.0 + j * w * v[kCgs] * v[kRi]);
    const Complex ygd = j * w * v[kCgd] / (1.0 + j * w * v[kCgd] * v[kRgd]);
    const Complex ym = v[kGm] * std::exp(-j * w * v[kTau]) / (1.0 + j * w * v[kTauif]);
    const Complex yo = v[kGds] + j * w * v[kCds];
    Matrix2c y;
    // Row-major Y11, Y12, Y21, Y22, built so that the branch sums taken in elements_at give back
    // ygs, ygd, ym and yo.
    y << ygs + ygd, -ygd, ym - ygd, yo + ygd;
    return y;
}

SDifference s_difference(const Matrix2c& a, const Matrix2c& b) {
    SDifference d;
    for (int i = 0; i < 2; ++i)
        for (int k = 0; k < 2; ++k) {
            const double da = 20.0 * std::log10(std::abs(a(i, k)));
            const double db = 20.0 * std::log10(std::abs(b(i, k)));
            // Both magnitudes under the floor: their phase difference would be noise, so the
            // parameter is skipped.
            if (da < kComparisonFloorDb && db < kComparisonFloorDb) continue;
            d.db = std::max(d.db, std::fabs(da - db));
            // The phase of the ratio is the phase difference already wrapped into (-pi, pi].
            d.deg = std::max(d.deg, std::fabs(std::arg(a(i, k) / b(i, k))) * kDegreesPerRadian);
        }
    return d;
}

// Tauif from the roll-off of |Y21 - Y12|: least squares of 1/|ym|^2 on w^2;
// never negative.
double delay_branch_time(const std::vector<Matrix2c>& yi, const std::vector<double>& freq_hz) {
    double s1 = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < yi.size(); ++i) {
        const double x = std::pow(omega_of(freq_hz[i]), 2);
        const double y = 1.0 / std::norm(yi[i](1, 0) - yi[i](0, 1));
        s1 += 1;
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    // det is zero unless at least two distinct frequencies are present; the fit then returns no
    // delay branch.
    const double det = s1 * sxx - sx * sx;
    if (!(det > 0.0)) return 0.0;
    const double slope = (s1 * sxy - sx * sy) / det;
    const double intercept = (sy - slope * sx) / s1;
    if (!(slope > 0.0) || !(intercept > 0.0)) return 0.0;
    // Since 1/|ym|^2 = 1/gm^2 + (Tauif/gm)^2·w^2, slope over intercept is Tauif^2; intercept 100
    // (gm = 0.1 S) and slope 1e-20 give Tauif = 1e-11 s.
    return std::sqrt(slope / intercept);
}

IntrinsicFit fit_intrinsic(const SweepData& data, const Extrinsics& e, bool with_delay_branch) {
    const std::size_t n = data.freq_hz.size();
    std::vector<Matrix2c> yi(n);
    for (std::size_t i = 0; i < n; ++i)
        yi[i] = intrinsic_y_from_s(data.s[i], data.freq_hz[i], data.z0, e);
    const double tauif = with_delay_branch ? delay_branch_time(yi, data.freq_hz) : 0.0;
    std::vector<IntrinsicValues> at(n);
    for (std::size_t i = 0; i < n; ++i) at[i] = elements_at(yi[i], data.freq_hz[i], tauif);
    // Weights: a fixed error in Y moves the capacitances, resistances and
    // the delay by an amount that falls as 1/w, so they are weighted by w^2;
    // gm and gds are read from conductances alike at every frequency.
    IntrinsicFit fit;
    for (int q = 0; q < kIntrinsicCount; ++q) {
        const bool flat = q == kGm || q == kGds;
        double sw = 0.0, swx = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            // Weighting by f^2 instead of w^2 differs by the constant (2·pi)^2, which cancels in
            // the weighted mean and spread.
            const double w = flat ? 1.0 : data.freq_hz[i] * data.freq_hz[i];
            sw += w;
            swx += w * at[i][static_cast<std::size_t>(q)];
        }
        const double mean = swx / sw;
        double var = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double w = flat ? 1.0 : data.freq_hz[i] * data.freq_hz[i];
            const double d = at[i][static_cast<std::size_t>(q)] - mean;
            var += w * d * d;
        }
        fit.value[static_cast<std::size_t>(q)] = mean;
        fit.spread[static_cast<std::size_t>(q)] = std::sqrt(var / sw);
    }
    // Each frequency is rebuilt from the single band-averaged value set, so worst_db and worst_deg
    // measure how well one set of elements covers the whole band.
    for (std::size_t i = 0; i < n; ++i) {
        const Matrix2c model =
            s_from_intrinsic_y(intrinsic_y(fit.value, data.freq_hz[i]), data.freq_hz[i], data.z0, e);
        const SDifference d = s_difference(data.s[i], model);
        fit.worst_db = std::max(fit.worst_db, d.db);
        fit.worst_deg = std::max(fit.worst_deg, d.deg);
    }
    return fit;
}

}  // namespace sim::extract
