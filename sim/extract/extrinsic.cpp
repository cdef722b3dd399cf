#include "extract/extrinsic.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "extract/pad_fit.h"

namespace sim::extract {

const std::array<ExtrinsicName, kExtrinsicCount> kExtrinsicNames{{
    {"Rg", "ohm", 1.0},
    {"Rd", "ohm", 1.0},
    {"Rs", "ohm", 1.0},
    {"Lg", "pH", 1e12},
    {"Ld", "pH", 1e12},
    {"Ls", "pH", 1e12},
    {"Cpg", "fF", 1e15},
    {"Cpd", "fF", 1e15},
}};

double& element(Extrinsics& e, int index) {
    double* fields[kExtrinsicCount] = {&e.rg, &e.rd, &e.rs, &e.lg, &e.ld, &e.ls, &e.cpg, &e.cpd};
    return *fields[index];
}

double element(const Extrinsics& e, int index) {
    Extrinsics copy = e;
    return element(copy, index);
}

Extrinsics ExtrinsicResult::values() const {
    Extrinsics e;
    for (int i = 0; i < kExtrinsicCount; ++i) element(e, i) = fits[static_cast<std::size_t>(i)].value;
    return e;
}

namespace {

// The access resistances are read in the lower part of the band, where the
// series resistance of the intrinsic capacitances hardly shows.
constexpr double kPadBandFraction = 0.5;
// Alternations of the pad step and the resistance/inductance step.
constexpr int kMaxIterations = 30;
constexpr int kPadSearchAlternations = 3;
constexpr double kSettledRelative = 1e-9;

struct LineFit {
    double intercept = 0.0;
    double slope = 0.0;
    double rms = 0.0;
};

// Least squares of y over a polynomial in x of the given degree; returns the
// constant term, the linear coefficient and the rms residual.
LineFit polynomial_fit(const std::vector<double>& x, const std::vector<double>& y, int degree) {
    const int n = static_cast<int>(x.size());
    Eigen::MatrixXd a(n, degree + 1);
    Eigen::VectorXd b(n);
    for (int i = 0; i < n; ++i) {
        for (int k = 0; k <= degree; ++k) a(i, k) = std::pow(x[static_cast<std::size_t>(i)], k);
        b(i) = y[static_cast<std::size_t>(i)];
    }
    const Eigen::VectorXd c = a.colPivHouseholderQr().solve(b);
    LineFit fit;
    fit.intercept = c(0);
    fit.slope = degree >= 1 ? c(1) : 0.0;
    fit.rms = n > 0 ? std::sqrt((a * c - b).squaredNorm() / n) : 0.0;
    return fit;
}

double mean_and_rms(const std::vector<double>& v, double& rms) {
    double sum = 0.0;
    for (const double x : v) sum += x;
    const double mean = v.empty() ? 0.0 : sum / static_cast<double>(v.size());
    double sq = 0.0;
    for (const double x : v) sq += (x - mean) * (x - mean);
    rms = v.empty() ? 0.0 : std::sqrt(sq / static_cast<double>(v.size()));
    return mean;
}

std::string band_text(double f_low, double f_high) {
    char text[64];
    std::snprintf(text, sizeof text, "%.4g-%.4g GHz", f_low * 1e-9, f_high * 1e-9);
    return text;
}

// Resistances and inductances from the forward-gate sets behind the pads.
struct AccessStep {
    // Z11 - Z12 (gate), Z22 - Z12 (drain), Z12 (source): resistances at
    // infinite diode current and the inductance remaining in each.
    std::array<LineFit, 3> r;
    std::array<LineFit, 3> l;
    std::string r_band, l_band;
};

// The abscissa of each branch's extrapolation, one value per forward set.
// Behind the access resistances the forward-biased gate is a star whose
// source and drain arms are the dynamic resistances of the gate-source and
// gate-drain diodes, each n·Vt over its own current: the drain arm's
// current leaves through the drain terminal (-Id), the source arm's
// through the source (Ig + Id). Where Id does not split Ig that way (not
// known, or of the wrong sign) every branch goes against 1/Ig.
std::array<std::vector<double>, 3> inverse_diode_currents(const ColdInputs& cold) {
    std::array<std::vector<double>, 3> x;
    const bool split = cold.forward_id.size() == cold.forward_ig.size() &&
                       std::all_of(cold.forward_id.begin(), cold.forward_id.end(), [](double id) { return id < 0.0; }) &&
                       [&] {
                           for (std::size_t k = 0; k < cold.forward_ig.size(); ++k)
                               if (!(cold.forward_ig[k] + cold.forward_id[k] > 0.0)) return false;
                           return true;
                       }();
    for (std::size_t k = 0; k < cold.forward_ig.size(); ++k) {
        const double ig = cold.forward_ig[k];
        x[0].push_back(1.0 / ig);
        x[1].push_back(split ? -1.0 / cold.forward_id[k] : 1.0 / ig);
        x[2].push_back(split ? 1.0 / (ig + cold.forward_id[k]) : 1.0 / ig);
    }
    return x;
}

AccessStep access_from_forward(const ColdInputs& cold, const Extrinsics& e) {
    const std::size_t sets = cold.forward.size();
    const std::array<std::vector<double>, 3> inverse_current = inverse_diode_currents(cold);
    const auto branches = [](const Matrix2c& z) {
        return std::array<Complex, 3>{z(0, 0) - z(0, 1), z(1, 1) - z(0, 1), z(0, 1)};
    };
    // At every frequency of the band, each branch resistance extrapolated
    // to infinite current (a line through two or three currents, a
    // parabola through four or more, one current as it is); the value is
    // the mean over the band and its residual the spread, which shows
    // calibration drift as well as noise.
    const int degree = sets >= 4 ? 2 : (sets >= 2 ? 1 : 0);
    const SweepData& first = cold.forward.front().data;
    const double f_top = first.freq_hz.back() * kPadBandFraction;
    std::array<std::vector<double>, 3> intercepts;
    double f_high = 0.0;
    for (std::size_t i = 0; i < first.freq_hz.size(); ++i) {
        const double f = first.freq_hz[i];
        if (f > f_top && i >= 2) break;
        std::array<std::vector<double>, 3> r_of_set;
        for (const BiasSet& set : cold.forward) {
            const auto b = branches(inner_z_from_s(set.data.s[i], f, set.data.z0, e));
            for (std::size_t j = 0; j < 3; ++j) r_of_set[j].push_back(b[j].real());
        }
        for (std::size_t j = 0; j < 3; ++j)
            intercepts[j].push_back(polynomial_fit(inverse_current[j], r_of_set[j], degree).intercept);
        f_high = f;
    }
    AccessStep step;
    for (std::size_t j = 0; j < 3; ++j)
        step.r[j].intercept = mean_and_rms(intercepts[j], step.r[j].rms);
    step.r_band = band_text(first.freq_hz.front(), f_high) + ", " + std::to_string(sets) +
                  " gate currents";

    // Inductances from the set with the largest gate current (its intrinsic
    // part is the smallest) over the whole band: w·Im(Z) = w^2·L - 1/C.
    const std::size_t best = static_cast<std::size_t>(
        std::max_element(cold.forward_ig.begin(), cold.forward_ig.end()) - cold.forward_ig.begin());
    const BiasSet& set = cold.forward[best];
    std::vector<double> w2;
    std::array<std::vector<double>, 3> wx;
    for (std::size_t i = 0; i < set.data.freq_hz.size(); ++i) {
        const double f = set.data.freq_hz[i];
        const double w = omega_of(f);
        const auto b = branches(inner_z_from_s(set.data.s[i], f, set.data.z0, e));
        w2.push_back(w * w);
        for (int j = 0; j < 3; ++j) wx[static_cast<std::size_t>(j)].push_back(w * b[static_cast<std::size_t>(j)].imag());
    }
    for (int j = 0; j < 3; ++j) {
        LineFit fit = polynomial_fit(w2, wx[static_cast<std::size_t>(j)], 1);
        // Residual in henry: the rms of w·Im(Z) over the mean w^2.
        double w2_rms = 0.0;
        fit.rms /= mean_and_rms(w2, w2_rms);
        step.l[static_cast<std::size_t>(j)] = fit;
    }
    step.l_band = band_text(set.data.freq_hz.front(), set.data.freq_hz.back());
    return step;
}

void set_fit(ElementFit& fit, double value, double residual, const std::string& band) {
    if (fit.overridden) return;
    fit.value = value;
    fit.residual = residual;
    fit.band = band;
}

}  // namespace

bool extract_extrinsics(const ColdInputs& cold, const ExtrinsicOverrides& overrides,
                        ExtrinsicResult& out, std::string& error) {
    out = ExtrinsicResult{};
    for (int i = 0; i < kExtrinsicCount; ++i) {
        ElementFit& fit = out.fits[static_cast<std::size_t>(i)];
        if (overrides[static_cast<std::size_t>(i)]) {
            fit.value = *overrides[static_cast<std::size_t>(i)];
            fit.overridden = true;
            fit.band = "given on the command line";
        }
    }
    const bool need_pads = !out.fits[kCpg].overridden || !out.fits[kCpd].overridden;
    const bool need_access = std::any_of(out.fits.begin(), out.fits.begin() + kCpg,
                                         [](const ElementFit& f) { return !f.overridden; });
    if (need_pads && cold.pinched.empty()) {
        error = "the pad capacitances need a pinched-off cold set (--cold-pinched), or give --Cpg "
                "and --Cpd";
        return false;
    }
    if (need_access && cold.forward.empty()) {
        error = "the access resistances and inductances need forward-gate cold sets "
                "(--cold-forward), or give all six on the command line";
        return false;
    }
    for (std::size_t k = 0; k < cold.forward_ig.size(); ++k)
        if (!(cold.forward_ig[k] > 0.0)) {
            char text[200];
            std::snprintf(text, sizeof text,
                          "%s:%ld: the forward-gate set draws Ig = %g A; it needs a positive gate "
                          "current (forward bias)",
                          cold.forward[k].manifest.c_str(), cold.forward[k].line, cold.forward_ig[k]);
            error = text;
            return false;
        }
    PadFit pads;
    for (int it = 1; it <= kMaxIterations; ++it) {
        const Extrinsics before = out.values();
        if (need_pads) {
            const auto given = [&](int i) {
                const ElementFit& f = out.fits[static_cast<std::size_t>(i)];
                return f.overridden ? std::optional<double>(f.value) : std::nullopt;
            };
            // The first alternations search the whole space (the access
            // resistances are still moving); later ones start from the last.
            pads = fit_pads(cold.pinched, out.values(), &pads, it <= kPadSearchAlternations,
                            given(kCpg), given(kCpd));
            if (!pads.ok) {
                error = "the pinched-off sets give no pad capacitances (the fit of pads and "
                        "channel did not converge); give --Cpg and --Cpd";
                return false;
            }
            const SweepData& first = cold.pinched.front().data;
            char band[160];
            std::snprintf(band, sizeof band, "%s, pads and channel fitted together, S rms %.2g",
                          band_text(first.freq_hz.front(), first.freq_hz.back()).c_str(), pads.rms_s);
            set_fit(out.fits[kCpg], pads.cpg, pads.sigma_cpg, band);
            set_fit(out.fits[kCpd], pads.cpd, pads.sigma_cpd, band);
        }
        if (need_access) {
            const Extrinsics e = out.values();
            const AccessStep access = access_from_forward(cold, e);
            set_fit(out.fits[kRs], access.r[2].intercept, access.r[2].rms, access.r_band);
            set_fit(out.fits[kRg], access.r[0].intercept, access.r[0].rms, access.r_band);
            set_fit(out.fits[kRd], access.r[1].intercept, access.r[1].rms, access.r_band);
            // Lg and Ld are taken off outside the pads: what remains of them
            // behind the pads corrects the present values; Ls sits inside.
            set_fit(out.fits[kLg], e.lg + access.l[0].slope, access.l[0].rms, access.l_band);
            set_fit(out.fits[kLd], e.ld + access.l[1].slope, access.l[1].rms, access.l_band);
            set_fit(out.fits[kLs], access.l[2].slope, access.l[2].rms, access.l_band);
        }
        out.iterations = it;
        const Extrinsics after = out.values();
        bool settled = true;
        for (int i = 0; i < kExtrinsicCount; ++i) {
            const double a = element(before, i), b = element(after, i);
            if (std::fabs(a - b) > kSettledRelative * std::max(std::fabs(b), 1e-30)) settled = false;
        }
        if (settled) break;
    }
    for (int i = 0; i < kExtrinsicCount; ++i)
        if (!std::isfinite(out.fits[static_cast<std::size_t>(i)].value)) {
            error = std::string("the cold sets give no finite ") +
                    kExtrinsicNames[static_cast<std::size_t>(i)].name;
            return false;
        }
    return true;
}

}  // namespace sim::extract
