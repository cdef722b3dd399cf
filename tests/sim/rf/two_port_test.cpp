// Two-port reduction, S-parameters, noise parameters and gain figures,
// checked against closed forms of small networks, against the noise theorems
// for passive networks (Twiss: Cy = (T/T0)·Re Y; Bosma: F = 1 + (T/T0)(1/Ga - 1))
// and against golden values computed offline with numpy (gain_golden.py).
#include "bench/two_port.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <stdexcept>
#include <string>

namespace sim::bench {
namespace {

constexpr Real kPi = std::numbers::pi_v<Real>;
constexpr double kInf = std::numeric_limits<double>::infinity();

// A nodal network built element by element; every conductance carries the
// thermal noise of its own temperature (density g·T/T0 in units of 4kT0/Hz).
// Node `size` - 1 is kept as an explicit ground that the reduction drops.
template <typename Scalar>
struct NetworkBuilder {
    using C = std::complex<Scalar>;
    using M = Eigen::Matrix<C, Eigen::Dynamic, Eigen::Dynamic>;
    M y;
    M noise;

    explicit NetworkBuilder(int size) : y(M::Zero(size, size)), noise(M::Zero(size, size)) {}

    void admittance(int a, int b, C value, Scalar kelvin = 0) {
        stamp(y, a, b, value);
        stamp(noise, a, b, C(value.real() * kelvin / Scalar(kNoiseReferenceKelvin)));
    }
    void resistor(int a, int b, Scalar ohm, Scalar kelvin) { admittance(a, b, C(1 / ohm), kelvin); }
    // Voltage-controlled current source: gm·(V(cp) - V(cn)) flows from out_p to out_n.
    void transconductance(int out_p, int out_n, int cp, int cn, Scalar gm) {
        y(out_p, cp) += gm;
        y(out_p, cn) -= gm;
        y(out_n, cp) -= gm;
        y(out_n, cn) += gm;
    }

    static void stamp(M& m, int a, int b, C value) {
        m(a, a) += value;
        m(b, b) += value;
        m(a, b) -= value;
        m(b, a) -= value;
    }
};

NodalNetwork to_network(const NetworkBuilder<Real>& b) { return {b.y, b.noise}; }

Real relative_difference(const Matrix2& a, const Matrix2& b) {
    return (a - b).cwiseAbs().maxCoeff() / b.cwiseAbs().maxCoeff();
}

Matrix2 inverse2(Complex a11, Complex a12, Complex a21, Complex a22) {
    const Complex det = a11 * a22 - a12 * a21;
    Matrix2 m;
    m << a22 / det, -a12 / det, -a21 / det, a11 / det;
    return m;
}

// --- reduction -------------------------------------------------------------

// Tee of complex impedances Z1 (port 1 to the centre), Z2 (port 2 to the
// centre) and Z3 (centre to ground, split over two internal nodes): Z11 = Z1
// + Z3, Z22 = Z2 + Z3, Z12 = Z21 = Z3, so Y is the inverse of that Z matrix.
TEST(TwoPortReduction, TeeOfImpedancesMatchesInverseOfItsZMatrix) {
    const Real omega = 2 * kPi * 7e9L;
    const Complex z1(12, omega * 0.4e-9L);                       // R + L
    const Complex z2(30, -1 / (omega * 0.3e-12L));                // R + C
    const Complex z3a(5, omega * 0.1e-9L), z3b(40, 0);            // shunt leg in two parts
    // Nodes: 0 port 1, 1 port 2, 2 centre, 3 inside the shunt leg, 4 ground.
    NetworkBuilder<Real> b(5);
    b.admittance(0, 2, Complex(1) / z1);
    b.admittance(2, 1, Complex(1) / z2);
    b.admittance(2, 3, Complex(1) / z3a);
    b.admittance(3, 4, Complex(1) / z3b);
    const TwoPort tp = reduce_to_two_port(to_network(b), 0, 1, {4});
    const Complex z3 = z3a + z3b;
    const Matrix2 expected = inverse2(z1 + z3, z3, z3, z2 + z3);
    EXPECT_LT(relative_difference(tp.y, expected), 1e-15L);

    // Ports may be listed in either order.
    const TwoPort swapped = reduce_to_two_port(to_network(b), 1, 0, {4});
    EXPECT_LT(std::abs(swapped.y(0, 0) - expected(1, 1)), 1e-15L * std::abs(expected(1, 1)));
    EXPECT_LT(std::abs(swapped.y(0, 1) - expected(1, 0)), 1e-15L * std::abs(expected(1, 0)));
}

// Short-circuit noise currents of a resistive tee whose three resistors sit at
// different temperatures. With both ports shorted, the Thevenin sources e_k
// (density T_k/T0·R_k) drive the centre node; the current into port a is
// g_a·(e_a - sum_k g_k e_k / G), so <i_a i_b*> = sum_k c_ak c_bk T_k/T0 R_k
// with c_ak = g_a(delta_ak - g_k/G). At one common temperature this is the
// Twiss result (T/T0)·Re Y.
TEST(TwoPortReduction, NoiseOfResistiveTeeMatchesShortCircuitAnalysis) {
    struct Case {
        Real r[3];
        Real kelvin[3];
    };
    const Case cases[] = {
        {{10, 20, 100}, {290, 290, 290}},
        {{10, 20, 100}, {77, 400, 1000}},
        {{3, 250, 7}, {600, 0, 290}},
    };
    for (const Case& c : cases) {
        // Nodes: 0 port 1, 1 port 2, 2 centre, 3 ground.
        NetworkBuilder<Real> b(4);
        b.resistor(0, 2, c.r[0], c.kelvin[0]);
        b.resistor(1, 2, c.r[1], c.kelvin[1]);
        b.resistor(2, 3, c.r[2], c.kelvin[2]);
        const TwoPort tp = reduce_to_two_port(to_network(b), 0, 1, {3});

        const Real g[3] = {1 / c.r[0], 1 / c.r[1], 1 / c.r[2]};
        const Real g_total = g[0] + g[1] + g[2];
        auto coefficient = [&](int a, int k) { return g[a] * ((a == k ? 1 : 0) - g[k] / g_total); };
        for (int a = 0; a < 2; ++a) {
            for (int bb = 0; bb < 2; ++bb) {
                Real expected = 0;
                for (int k = 0; k < 3; ++k) {
                    expected += coefficient(a, k) * coefficient(bb, k) * c.kelvin[k] /
                                Real(kNoiseReferenceKelvin) * c.r[k];
                }
                EXPECT_NEAR(static_cast<double>(tp.cy(a, bb).real()), static_cast<double>(expected),
                            1e-15 * static_cast<double>(g_total))
                    << "entry " << a << bb << " R1 " << static_cast<double>(c.r[0]);
                EXPECT_EQ(tp.cy(a, bb).imag(), 0);
            }
        }
    }
}

// The device's capacitance sensing: a 1 F unit capacitor from a to a sense
// node n, and the auxiliary inductor (1 H with 1 mohm in series) from n to b,
// in parallel with the real femtofarad capacitance between a and b. Both
// sit on the same matrix entries, so the device's part survives only in the
// low digits of the 1 F part. The reference carries the same series branch
// as one exact admittance and no unit capacitor at all.
template <typename Scalar>
Matrix2 unit_capacitor_network(Real f_hz, bool with_unit_capacitor) {
    using C = std::complex<Scalar>;
    const Scalar omega = static_cast<Scalar>(2 * kPi * f_hz);
    const Scalar c_device = 150e-15;  // F
    // Nodes: 0 a (port 1), 1 b (port 2), 2 ground, 3 sense node n.
    NetworkBuilder<Scalar> b(4);
    b.admittance(0, 1, C(0, omega * c_device));
    b.resistor(0, 2, 200, 0);
    b.resistor(1, 2, 300, 0);
    b.transconductance(1, 2, 0, 2, Scalar(0.05));
    if (with_unit_capacitor) {
        b.admittance(0, 3, C(0, omega * 1));
        b.admittance(3, 1, C(0.001, -omega) / (omega * omega + Scalar(1e-6)));
    } else {
        const std::complex<Real> series = Complex(0.001L, static_cast<Real>(omega)) +
                                          Complex(1) / Complex(0, static_cast<Real>(omega));
        b.admittance(0, 1, C(Complex(1) / series));
    }
    NodalNetwork network;
    network.y = b.y.template cast<Complex>();
    network.noise = b.noise.template cast<Complex>();
    // Without the unit capacitor the sense node is unused and goes to ground.
    const std::vector<int> grounded = with_unit_capacitor ? std::vector<int>{2} : std::vector<int>{2, 3};
    return reduce_to_two_port(network, 0, 1, grounded).y;
}

TEST(TwoPortReduction, UnitCapacitorTrickDoesNotChangeTheResultInLongDouble) {
    Real worst_long = 0;
    Real worst_double = 0;
    for (Real f = 1e9L; f <= 40e9L; f += 1e9L) {
        const Matrix2 reference = unit_capacitor_network<Real>(f, false);
        worst_long = std::max(worst_long,
                              relative_difference(unit_capacitor_network<Real>(f, true), reference));
        worst_double = std::max(
            worst_double, relative_difference(unit_capacitor_network<double>(f, true), reference));
    }
    // Long double keeps 2^-64 of the 1 F part, i.e. about 1e-19/150e-15 of the
    // device's capacitance; a matrix summed in double loses 2048 times more.
    EXPECT_LT(worst_long, 2e-6L) << "long double";
    EXPECT_GT(worst_double, 1e-4L) << "summing in double must show the loss this guards against";
    char text[64];
    std::snprintf(text, sizeof text, "%.3g", static_cast<double>(worst_long));
    RecordProperty("worst_relative_error_long_double", text);
    std::snprintf(text, sizeof text, "%.3g", static_cast<double>(worst_double));
    RecordProperty("worst_relative_error_double", text);
}

// A gate-drain network with its feedback capacitance sensed as in the
// device: node 3 (the intrinsic gate, behind Rg from port 0) joins a sense
// node 4 by the 1 F unit capacitor, and the sense node joins the drain port 1
// through the auxiliary inductor, in parallel with the femtofarad
// capacitance from node 3 to the drain. Every resistor is noisy. The
// reference carries the series branch as one exact admittance, without the
// unit capacitor (node 4 grounded).
NodalNetwork sensed_feedback_network(Real f_hz, bool with_unit_capacitor) {
    using C = std::complex<Real>;
    const Real omega = 2 * kPi * f_hz;
    NetworkBuilder<Real> b(5);  // 0 gate port, 1 drain port, 2 ground, 3 intrinsic gate, 4 sense
    b.resistor(0, 3, 2, 300);
    b.resistor(3, 2, 400, 300);
    b.admittance(3, 2, C(0, omega * 120e-15L));
    b.admittance(3, 1, C(0, omega * 25e-15L));
    b.resistor(1, 2, 300, 300);
    b.transconductance(1, 2, 3, 2, 0.05L);
    if (with_unit_capacitor) {
        b.admittance(3, 4, C(0, omega));
        b.admittance(4, 1, C(0.001L, -omega) / (omega * omega + 1e-6L));
    } else {
        b.admittance(3, 1, C(1) / (C(0.001L, omega) + C(1) / C(0, omega)));
    }
    return to_network(b);
}

// The unit capacitor folded out (node 4 solved as its difference from node
// 3) and the rest eliminated in double must keep at least the long-double
// reduction's digits, in S and in every noise parameter, up to 100 GHz.
TEST(TwoPortReduction, FoldedUnitCapacitorKeepsTheDigitsInDouble) {
    const std::vector<UnitCapacitorPair> sensed = {{4, 3}};
    Real worst_s = 0;
    double worst_noise = 0;
    for (const Real f : {0.1e9L, 1e9L, 10e9L, 40e9L, 100e9L}) {
        const TwoPort reference = reduce_to_two_port(sensed_feedback_network(f, false), 0, 1, {2, 4});
        const TwoPort folded = reduce_to_two_port(sensed_feedback_network(f, true), 0, 1, {2}, sensed);
        worst_s = std::max(worst_s, relative_difference(s_from_y(folded.y, 50), s_from_y(reference.y, 50)));
        const NoiseParameters a = noise_parameters(folded, 50), r = noise_parameters(reference, 50);
        worst_noise = std::max({worst_noise, std::abs(a.nf_min_db - r.nf_min_db) / r.nf_min_db,
                                std::abs(a.rn_ohm - r.rn_ohm) / r.rn_ohm,
                                std::abs(a.gamma_opt - r.gamma_opt)});
    }
    EXPECT_LT(worst_s, 2e-6L);
    EXPECT_LT(worst_noise, 2e-6);
    char text[64];
    std::snprintf(text, sizeof text, "%.3g / %.3g", static_cast<double>(worst_s), worst_noise);
    RecordProperty("worst_relative_error_S_and_noise", text);
}

TEST(TwoPortReduction, RejectsUnitCapacitorsOnPortsGroundOrInChains) {
    const NodalNetwork network = sensed_feedback_network(1e9L, true);
    struct Case {
        const char* what;
        std::vector<UnitCapacitorPair> pairs;
    };
    const Case cases[] = {
        {"node is a port", {{1, 3}}},
        {"node is grounded", {{2, 3}}},
        {"node is its own parent", {{4, 4}}},
        {"node listed twice", {{4, 3}, {4, 0}}},
        {"parent behind a unit capacitor", {{4, 3}, {3, 4}}},
        {"node out of range", {{5, 3}}},
    };
    for (const Case& c : cases)
        EXPECT_THROW(reduce_to_two_port(network, 0, 1, {2}, c.pairs), std::invalid_argument) << c.what;
}

TEST(TwoPortReduction, RejectsBadNodesAndFloatingNodes) {
    NetworkBuilder<Real> b(4);
    b.resistor(0, 2, 10, 290);
    b.resistor(2, 1, 10, 290);
    b.resistor(2, 3, 10, 290);
    const NodalNetwork good = to_network(b);
    struct Case {
        const char* what;
        int p1, p2;
        std::vector<int> grounded;
        const char* message_part;
    };
    const Case cases[] = {
        {"port out of range", 0, 4, {3}, "outside"},
        {"negative port", -1, 1, {3}, "outside"},
        {"same port twice", 1, 1, {3}, "same node"},
        {"port also grounded", 0, 1, {1}, "also listed as grounded"},
        {"ground out of range", 0, 1, {7}, "outside"},
    };
    for (const Case& c : cases) {
        try {
            reduce_to_two_port(good, c.p1, c.p2, c.grounded);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos)
                << c.what << ": " << e.what();
        }
    }

    NodalNetwork mismatched = good;
    mismatched.noise = ComplexMatrix::Zero(3, 3);
    EXPECT_THROW(reduce_to_two_port(mismatched, 0, 1, {3}), std::invalid_argument);

    // Node 3 not grounded and a node 4 that nothing touches: singular block.
    NetworkBuilder<Real> floating(5);
    floating.resistor(0, 2, 10, 290);
    floating.resistor(2, 1, 10, 290);
    floating.resistor(2, 3, 10, 290);
    EXPECT_THROW(reduce_to_two_port(to_network(floating), 0, 1, {3}), std::domain_error);
}

// --- S from Y ---------------------------------------------------------------

TEST(SFromY, MatchesClosedFormsOfSeriesShuntAndLine) {
    const Real z0 = 50;
    {  // Series resistor R: S11 = R/(R + 2 z0), S21 = 2 z0/(R + 2 z0).
        const Real r = 37;
        Matrix2 y;
        y << 1 / r, -1 / r, -1 / r, 1 / r;
        const Matrix2 s = s_from_y(y, z0);
        Matrix2 expected;
        expected << r / (r + 2 * z0), 2 * z0 / (r + 2 * z0), 2 * z0 / (r + 2 * z0), r / (r + 2 * z0);
        EXPECT_LT(relative_difference(s, expected), 1e-17L);
    }
    {  // Series R followed by a shunt G at port 2, from its chain matrix
       // [[1 + RG, R], [G, 1]]: S11 = (A + B/z0 - C z0 - D)/den, S21 = 2/den,
       // S22 = (-A + B/z0 - C z0 + D)/den with den = A + B/z0 + C z0 + D.
        const Real r = 20, g = 0.01;
        Matrix2 y;
        y << 1 / r, -1 / r, -1 / r, 1 / r + g;
        const Matrix2 s = s_from_y(y, z0);
        const Real a = 1 + r * g, bb = r, c = g, d = 1;
        const Real den = a + bb / z0 + c * z0 + d;
        Matrix2 expected;
        expected << (a + bb / z0 - c * z0 - d) / den, 2 / den, 2 / den,
            (-a + bb / z0 - c * z0 + d) / den;
        EXPECT_LT(relative_difference(s, expected), 1e-17L);
    }
    {  // Lossless line of impedance Zc and electrical length theta.
        const Real zc = 75, theta = 0.7;
        const Complex j(0, 1);
        Matrix2 y;
        y << -j / (zc * std::tan(theta)), j / (zc * std::sin(theta)), j / (zc * std::sin(theta)),
            -j / (zc * std::tan(theta));
        const Matrix2 s = s_from_y(y, z0);
        const Complex den = 2 * zc * z0 * std::cos(theta) + j * (zc * zc + z0 * z0) * std::sin(theta);
        const Complex s11 = j * (zc * zc - z0 * z0) * std::sin(theta) / den;
        const Complex s21 = 2 * zc * z0 / den;
        Matrix2 expected;
        expected << s11, s21, s21, s11;
        EXPECT_LT(relative_difference(s, expected), 1e-17L);
        // Lossless: S^H S = I.
        EXPECT_LT((s.adjoint() * s - Matrix2::Identity()).cwiseAbs().maxCoeff(), 1e-17L);
    }
}

TEST(SFromY, RejectsNonPositiveReferenceImpedance) {
    const Matrix2 y = Matrix2::Identity() * Complex(0.02L);
    for (const Real z0 : {Real(0), Real(-50), std::numeric_limits<Real>::quiet_NaN()}) {
        EXPECT_THROW(s_from_y(y, z0), std::invalid_argument) << static_cast<double>(z0);
    }
}

// --- noise parameters -------------------------------------------------------

// Noise factor for a source reflection from the four noise parameters.
double noise_factor(const NoiseParameters& p, std::complex<double> gamma_s, double z0) {
    const double f_min = std::pow(10.0, p.nf_min_db / 10);
    return f_min + 4 * p.rn_ohm / z0 * std::norm(gamma_s - p.gamma_opt) /
                       ((1 - std::norm(gamma_s)) * std::norm(1.0 + p.gamma_opt));
}

// Available gain for a source reflection, from S.
double available_gain(const Matrix2& s_ld, std::complex<double> gs) {
    const Eigen::Matrix2cd s = s_ld.cast<std::complex<double>>();
    const std::complex<double> g_out = s(1, 1) + s(0, 1) * s(1, 0) * gs / (1.0 - s(0, 0) * gs);
    return std::norm(s(1, 0)) * (1 - std::norm(gs)) /
           (std::norm(1.0 - s(0, 0) * gs) * (1 - std::norm(g_out)));
}

// L-section of a shunt conductance G at port 1 and a series resistor R to
// port 2, both at temperature T (t = T/T0). With a source conductance Gs at
// T0 and port 2 open, the output noise is (Gs + t G)/(Gs + G)^2 + t R, so
// F(Gs) = 1 + t (G + R (Gs + G)^2)/Gs: minimal at Gs = sqrt(G/R + G^2),
// Fmin = 1 + 2t(RG + sqrt(RG + (RG)^2)), and the Gs^2 term gives Rn = t R.
// A noiseless R (its own temperature 0) leaves only the input shunt's noise:
// F = 1 + tG/Gs, best with a short-circuit source, Rn = 0.
TEST(NoiseParameters, ResistiveLSectionMatchesClosedForm) {
    struct Case {
        double r, g, kelvin, r_kelvin;
        double f_min, gamma_opt, rn;
    };
    auto lsection = [](double r, double g, double kelvin) {
        const double t = kelvin / kNoiseReferenceKelvin;
        const double f_min = 1 + 2 * t * (r * g + std::sqrt(r * g + r * g * r * g));
        const double g_opt = std::sqrt(g / r + g * g);
        const double gamma = (1 - 50 * g_opt) / (1 + 50 * g_opt);
        return Case{r, g, kelvin, kelvin, f_min, gamma, t * r};
    };
    const Case cases[] = {
        lsection(50, 0.0, 290),    // series R alone: F = 1 with an open source
        lsection(50, 0.0, 1000),
        lsection(20, 0.01, 290),
        lsection(20, 0.01, 77),
        lsection(2, 0.05, 600),    // mostly the shunt G
        {100, 0.02, 400, 0, 1.0, -1.0, 0.0},
    };
    for (const Case& c : cases) {
        // Nodes: 0 port 1, 1 port 2, 2 ground.
        NetworkBuilder<Real> b(3);
        b.resistor(0, 1, c.r, c.r_kelvin);
        if (c.g > 0) b.admittance(0, 2, Complex(c.g), c.kelvin);
        const NoiseParameters p = noise_parameters(reduce_to_two_port(to_network(b), 0, 1, {2}), 50);
        const std::string label = "R " + std::to_string(c.r) + " G " + std::to_string(c.g) +
                                  " T " + std::to_string(c.kelvin);
        EXPECT_NEAR(p.nf_min_db, 10 * std::log10(c.f_min), 1e-12) << label;
        EXPECT_NEAR(p.gamma_opt.real(), c.gamma_opt, 1e-12) << label;
        EXPECT_NEAR(p.gamma_opt.imag(), 0.0, 1e-12) << label;
        EXPECT_NEAR(p.rn_ohm, c.rn, 1e-12 * c.r) << label;
        EXPECT_TRUE(std::isfinite(p.nf_min_db)) << label;
    }
}

// Matched tee attenuator of loss L at temperature T: F = 1 + (L - 1) T/T0 at
// its matched (optimum) source, and for any source Bosma's theorem gives F =
// 1 + (T/T0)(1/Ga - 1), which pins Rn and Gamma_opt as well.
TEST(NoiseParameters, MatchedAttenuatorFollowsAvailableGain) {
    const double z0 = 50;
    for (const double loss_db : {3.0, 10.0}) {
        for (const double kelvin : {77.0, 290.0, 1200.0}) {
            const double loss = std::pow(10.0, loss_db / 10);
            const double k = std::sqrt(loss);
            const Real r_series = z0 * (k - 1) / (k + 1);
            const Real r_shunt = 2 * z0 * k / (loss - 1);
            NetworkBuilder<Real> b(4);  // 0 port 1, 1 port 2, 2 centre, 3 ground
            b.resistor(0, 2, r_series, kelvin);
            b.resistor(2, 1, r_series, kelvin);
            b.resistor(2, 3, r_shunt, kelvin);
            const TwoPort tp = reduce_to_two_port(to_network(b), 0, 1, {3});
            const NoiseParameters p = noise_parameters(tp, z0);
            const double t = kelvin / kNoiseReferenceKelvin;
            EXPECT_NEAR(p.nf_min_db, 10 * std::log10(1 + (loss - 1) * t), 1e-12);
            EXPECT_LT(std::abs(p.gamma_opt), 1e-12);
            const Matrix2 s = s_from_y(tp.y, z0);
            for (const std::complex<double> gs : {std::complex<double>(0.5, 0.2),
                                                  std::complex<double>(-0.3, -0.6),
                                                  std::complex<double>(0.0, 0.9)}) {
                const double bosma = 1 + t * (1 / available_gain(s, gs) - 1);
                EXPECT_NEAR(noise_factor(p, gs, z0), bosma, 1e-11 * bosma)
                    << loss_db << " dB at " << kelvin << " K, source " << gs;
            }
        }
    }
}

// A lossy reactive network at T0: the noise figure at the optimum is its
// available-gain loss there, which is the maximum available gain; and every
// other source gives F = 1/Ga (Bosma at T = T0).
TEST(NoiseParameters, PassiveNetworkAtReferenceTemperatureHasNoiseFigureOfItsLoss) {
    const double z0 = 50;
    const Real omega = 2 * kPi * 12e9L;
    // Nodes: 0 port 1, 1 port 2, 2 ground, 3 and 4 internal.
    NetworkBuilder<Real> b(5);
    b.admittance(0, 3, Complex(1) / Complex(8, omega * 0.6e-9L), kNoiseReferenceKelvin);
    b.admittance(3, 2, Complex(1 / 300.0L, omega * 0.2e-12L), kNoiseReferenceKelvin);
    b.admittance(3, 4, Complex(1) / Complex(3, -1 / (omega * 0.5e-12L)), kNoiseReferenceKelvin);
    b.admittance(4, 1, Complex(1) / Complex(15, omega * 0.3e-9L), kNoiseReferenceKelvin);
    b.admittance(4, 2, Complex(0.002L, omega * 0.1e-12L), kNoiseReferenceKelvin);
    const TwoPort tp = reduce_to_two_port(to_network(b), 0, 1, {2});
    const Matrix2 s = s_from_y(tp.y, z0);
    const NoiseParameters p = noise_parameters(tp, z0);
    const GainFigures g = gain_figures(s, tp.y);
    ASSERT_TRUE(g.is_mag);
    EXPECT_NEAR(p.nf_min_db, -g.msg_mag_db, 1e-11);
    EXPECT_NEAR(p.nf_min_db, -10 * std::log10(available_gain(s, p.gamma_opt)), 1e-11);
    for (const std::complex<double> gs : {std::complex<double>(0, 0), std::complex<double>(0.7, -0.1)}) {
        EXPECT_NEAR(noise_factor(p, gs, z0), 1 / available_gain(s, gs), 1e-11 / available_gain(s, gs));
    }
}

TEST(NoiseParameters, RejectsWhatHasNoNoiseFigure) {
    TwoPort no_transmission;
    no_transmission.y << Complex(0.02L), Complex(0), Complex(0), Complex(0.02L);
    no_transmission.cy = no_transmission.y;
    EXPECT_THROW(noise_parameters(no_transmission, 50), std::domain_error);

    TwoPort negative_noise;
    negative_noise.y << Complex(0.02L), Complex(-0.01L), Complex(-0.01L), Complex(0.02L);
    negative_noise.cy << Complex(0.02L), Complex(0), Complex(0), Complex(-0.02L);
    EXPECT_THROW(noise_parameters(negative_noise, 50), std::domain_error);

    TwoPort fine = negative_noise;
    fine.cy = fine.y;
    EXPECT_THROW(noise_parameters(fine, 0), std::invalid_argument);
    EXPECT_NO_THROW(noise_parameters(fine, 50));
}

// --- gains ------------------------------------------------------------------

struct GoldenGains {
    const char* name;
    std::complex<double> s[4];
    std::complex<double> y[4];
    double k, mu, msg_mag_db;
    bool is_mag;
    double h21_db, mason_u_db;
};

// Printed by tests/sim/rf/gain_golden.py (numpy, z0 = 50 ohm).
const GoldenGains kGoldenGains[] = {
    {"fet_10ghz",
     {{0.29071712182681847, -0.79873872766802201}, {0.038302222155948903, 0.032139380484326963}, {-0.60776862183425606, 3.446827135542728}, {0.49149122657339506, -0.34414586181062762}},
     {{0.00091831438992928335, 0.012777935091878998}, {-7.7972682310827675e-05, -0.00079689302131152179}, {0.045580028157922864, -0.032618098403670533}, {0.0037160964898275595, 0.0053277070006236835}},
     0.81046388491632848, 0.80424537053466361, 18.450980400142569, false, 12.819755361449939, 20.458979141838633},
    {"fet_30ghz",
     {{-0.68936542710854554, 0.12155372436685119}, {0.11817693036146495, 0.02083778132003164}, {1.0392304845413265, 0.59999999999999987}, {-0.24999999999999989, -0.43301270189221935}},
     {{0.1347339743374788, 0.021155682456624199}, {-0.014540149541129862, -0.016027327694894761}, {-0.081816023135879823, -0.20033785595844122}, {0.010840917868080778, 0.051646248567786268}},
     1.055442286445728, 1.0226573320714119, 8.5604278338288893, true, 4.0098419922277593, 15.503545554912874},
    {"attenuator",
     {{0.038302222155948903, 0.032139380484326963}, {0.4095760221444959, -0.28678821817552302}, {0.4095760221444959, -0.28678821817552302}, {0.017364817766693044, -0.098480775301220805}},
     {{0.019943135630468789, -0.010826103210618014}, {-0.014405559960280928, 0.014223670818856511}, {-0.014405559960280931, 0.014223670818856511}, {0.021664157047569174, -0.0057539840149412663}},
     2.095719872981078, 2.7650588942123902, -5.9521720564181315, true, -0.99143975248195515, -kInf},
};

Matrix2 to_matrix(const std::complex<double> (&v)[4]) {
    Matrix2 m;
    m << Complex(v[0]), Complex(v[1]), Complex(v[2]), Complex(v[3]);
    return m;
}

TEST(GainFigures, MatchGoldenValuesFromNumpy) {
    for (const GoldenGains& c : kGoldenGains) {
        const Matrix2 s = to_matrix(c.s);
        Matrix2 y = to_matrix(c.y);
        // The golden values' rounding leaves Y12 and Y21 of the reciprocal
        // attenuator 3e-18 apart; make it exactly reciprocal.
        if (std::isinf(c.mason_u_db)) y(0, 1) = y(1, 0);
        EXPECT_LT(relative_difference(s_from_y(y, 50), s), 1e-14L) << c.name;
        const GainFigures g = gain_figures(s, y);
        EXPECT_NEAR(g.k, c.k, 1e-12) << c.name;
        EXPECT_NEAR(g.mu, c.mu, 1e-12) << c.name;
        EXPECT_NEAR(g.msg_mag_db, c.msg_mag_db, 1e-11) << c.name;
        EXPECT_EQ(g.is_mag, c.is_mag) << c.name;
        EXPECT_NEAR(g.h21_db, c.h21_db, 1e-11) << c.name;
        if (std::isinf(c.mason_u_db)) {
            EXPECT_EQ(g.mason_u_db, c.mason_u_db) << c.name;
        } else {
            EXPECT_NEAR(g.mason_u_db, c.mason_u_db, 1e-10) << c.name;
        }
    }
}

// A unilateral amplifier (S12 = 0): K and MSG are infinite, MAG is the
// unilateral maximum gain |S21|^2 / ((1 - |S11|^2)(1 - |S22|^2)).
TEST(GainFigures, UnilateralTwoPortHasFiniteMaximumGain) {
    Matrix2 s;
    s << Complex(0.6L, 0), Complex(0), Complex(0, 4), Complex(-0.5L, 0);
    const Matrix2 y = Matrix2::Identity() * Complex(0.02L);  // h21 and U not asked here
    const GainFigures g = gain_figures(s, y);
    EXPECT_EQ(g.k, kInf);
    EXPECT_TRUE(g.is_mag);
    EXPECT_NEAR(g.msg_mag_db, 10 * std::log10(16 / ((1 - 0.36) * (1 - 0.25))), 1e-12);
}

// --- fT and fmax -----------------------------------------------------------

std::vector<double> linear_sweep(double start, double stop, double step) {
    std::vector<double> f;
    for (double x = start; x <= stop * (1 + 1e-12); x += step) f.push_back(x);
    return f;
}

TEST(TransitFrequencies, SinglePoleIsExtrapolatedExactly) {
    const double ft = 85e9, fmax = 160e9;
    const auto f = linear_sweep(1e9, 40e9, 1e9);
    std::vector<double> h21, u;
    for (const double x : f) {
        h21.push_back(20 * std::log10(ft / x));      // |fT/(j f)|
        u.push_back(10 * std::log10(std::pow(fmax / x, 2)));
    }
    const TransitFrequencies t = transit_frequencies(f, h21, u);
    EXPECT_NEAR(t.ft_hz, ft, 1e-9 * ft);
    EXPECT_NEAR(t.fmax_hz, fmax, 1e-9 * fmax);
}

// h21 = fT/(j f)/(1 + j f/fp): the slope steepens near fp; the points still
// on the -20 dB/decade roll-off give the single-pole fT within a few percent,
// while fitting the whole upper decade would miss by more.
TEST(TransitFrequencies, ParasiticPoleLeavesTheSinglePoleEstimate) {
    const double ft = 60e9, fp = 100e9;
    const auto f = linear_sweep(0.5e9, 50e9, 0.5e9);
    std::vector<double> h21;
    for (const double x : f) {
        h21.push_back(20 * std::log10(ft / x) - 10 * std::log10(1 + std::pow(x / fp, 2)));
    }
    const TransitFrequencies t = transit_frequencies(f, h21, h21);
    EXPECT_NEAR(t.ft_hz, ft, 0.03 * ft);
    // The naive fit over the upper decade, for comparison.
    double sum = 0;
    int n = 0;
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (f[i] >= 5e9) {
            sum += h21[i] + 20 * std::log10(f[i]);
            ++n;
        }
    }
    const double naive = std::pow(10.0, sum / n / 20);
    EXPECT_GT(std::abs(naive - ft), std::abs(t.ft_hz - ft));
}

std::vector<double> log_sweep(double start, double stop, int per_decade) {
    std::vector<double> f;
    const int n = static_cast<int>(std::lround(std::log10(stop / start) * per_decade));
    for (int i = 0; i <= n; ++i) f.push_back(start * std::pow(10.0, double(i) / per_decade));
    return f;
}

// A transistor's gains leave the roll-off at both ends: gate leakage
// flattens h21 and the output conductance flattens U at low frequency, and
// a series resonance of the extrinsic elements near 85 GHz lifts h21 (the
// bench's full example shows f·|h21| rising 6 % by 20 GHz). The estimates
// must not depend on the sweep a user happens to choose.
TEST(TransitFrequencies, EstimatesDoNotMoveWithTheGrid) {
    const double ft = 75e9, fmax = 330e9, beta = 1e4, u_max = 1e6, f_res = 85e9, f_u = 200e9;
    const auto h21_db = [&](double f) {
        const std::complex<double> h =
            beta / (1.0 + std::complex<double>(0, beta * f / ft)) / (1.0 - std::pow(f / f_res, 2));
        return 20 * std::log10(std::abs(h));
    };
    const auto u_db = [&](double f) {
        const double f0 = fmax / std::sqrt(u_max);
        return 10 * std::log10(u_max / (1 + std::pow(f / f0, 2)) / (1 + std::pow(f / f_u, 2)));
    };
    const std::vector<std::vector<double>> grids{
        linear_sweep(1e9, 40e9, 1e9), linear_sweep(0.5e9, 20e9, 0.5e9),
        linear_sweep(2e9, 60e9, 2e9), log_sweep(1e9, 40e9, 10), log_sweep(100e6, 100e9, 20)};
    std::vector<double> ft_found, fmax_found;
    for (const auto& f : grids) {
        std::vector<double> h21, u;
        for (const double x : f) {
            h21.push_back(h21_db(x));
            u.push_back(u_db(x));
        }
        const TransitFrequencies t = transit_frequencies(f, h21, u);
        EXPECT_NEAR(t.ft_hz, ft, 0.01 * ft) << "grid from " << f.front() << " to " << f.back();
        EXPECT_NEAR(t.fmax_hz, fmax, 0.01 * fmax) << "grid from " << f.front() << " to " << f.back();
        ft_found.push_back(t.ft_hz);
        fmax_found.push_back(t.fmax_hz);
    }
    const auto spread = [](const std::vector<double>& v) {
        const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
        return *hi / *lo - 1;
    };
    EXPECT_LT(spread(ft_found), 0.003);
    EXPECT_LT(spread(fmax_found), 0.003);
}

TEST(TransitFrequencies, NoUsablePointsGiveZero) {
    const std::vector<double> one_point{1e9};
    const std::vector<double> level{20};
    EXPECT_EQ(transit_frequencies(one_point, level, level).ft_hz, 0.0);
    // Flat gain: nothing rolls off.
    const std::vector<double> f{1e9, 2e9, 4e9, 8e9};
    const std::vector<double> flat{10, 10, 10, 10};
    EXPECT_EQ(transit_frequencies(f, flat, flat).fmax_hz, 0.0);
    // Non-finite levels are skipped, not propagated.
    const std::vector<double> with_inf{kInf, 20 * std::log10(50.0 / 2), 20 * std::log10(50.0 / 4),
                                       20 * std::log10(50.0 / 8)};
    EXPECT_NEAR(transit_frequencies(f, with_inf, with_inf).ft_hz, 50e9, 1e-6 * 50e9);
}

}  // namespace
}  // namespace sim::bench
