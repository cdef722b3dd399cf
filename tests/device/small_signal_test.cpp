// Small-signal admittances: the real part against the Jacobian's
// conductances, the imaginary part's capacitances and delay, and the whole
// AC matrix against the harmonic-balance linearisation seen as a two-port.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "device_fixture.h"
#include "host/callbacks.h"

using namespace velka;

namespace {

using namespace device_test;
using cplx = std::complex<double>;

constexpr double kPi = 3.141592653589793;

class SmallSignal : public ::testing::Test {
protected:
    HandmadeSet hs{"handmade-small-signal"};
    sim::Instance inst{"A1"};
    Voltages v = interior_bias();
    AdmittanceMatrix& y = stamping_buffers().admittance;
    DerivativeMatrix& j = stamping_buffers().jacobian;

    void SetUp() override {
        hs.fill_tables(TableSetOptions{true, true, true, false, false, true, 80.0});
        configure_instance(inst, hs.file(), 1.0);
    }
    void small_signal(double omega) {
        small_signal_at(v, inst.get(), omega, y);
    }
    // The Jacobian at the same voltages with the drain current controlled
    // by V(5) - V(16) and the sense voltages at `sense`.
    void jacobian(double sense) {
        Voltages w = v;
        w[11] = w[12] = w[13] = sense;
        jacobian_at(w, inst.get(), j);
    }
    double gm() { return -j.at(6, 16).g; }
};

// Real part: the Jacobian's conductances without the capacitance-current
// terms. Those terms vanish with the sense voltages, except the sense-node
// columns, which the real part leaves empty.
TEST_F(SmallSignal, RealPartIsTheJacobianWithoutCapacitanceCurrents) {
    small_signal(2 * kPi * 5e9);
    jacobian(0.0);
    for (int r = 0; r < kNodes; ++r)
        for (int c = 0; c < kNodes; ++c) {
            const bool sense = ((r == 6 || r == 7) && c == 13) || (r == 10 && c == 11) ||
                               (r == 15 && c == 12) || r >= 18;
            const double want = sense ? 0.0 : j.at(r, c).g;
            EXPECT_NEAR(y.at(r, c).real(), want, 1e-12 * std::fabs(want)) << r << "," << c;
        }
    EXPECT_NE(j.at(6, 13).g, 0.0);
    EXPECT_GT(gm(), 1e-3);
}

TEST_F(SmallSignal, ImaginaryPartHoldsTheCapacitances) {
    const double omega = 2 * kPi * 3e9;
    small_signal(omega);
    jacobian(0.0);
    // The Jacobian's sense-node entries carry 1e14 times the capacitances.
    const double cgs = j.at(18, 11).g / 1e14, cgd = j.at(19, 12).g / 1e14, cds = j.at(6, 13).g / 1e14;
    const double cth = j.at(0, 0).cap;
    struct Entry {
        int r, c;
        double im;
    };
    const Entry expected[] = {
        {0, 0, omega * cth},   {1, 1, omega * cth},   {0, 1, -omega * cth},  {1, 0, -omega * cth},
        {10, 10, omega * cgs}, {18, 18, omega * cgs}, {10, 5, -omega * cgs}, {18, 10, -omega * cgs},
        {15, 15, omega * cgd}, {19, 19, omega * cgd}, {15, 5, -omega * cgd}, {19, 15, -omega * cgd},
        {7, 7, omega * cds},   {20, 20, omega * cds}, {7, 6, -omega * cds},  {20, 7, -omega * cds},
    };
    double named = 0.0;
    for (const Entry& e : expected) {
        EXPECT_NEAR(y.at(e.r, e.c).imag(), e.im, 1e-12 * std::fabs(e.im)) << e.r << "," << e.c;
        named += std::fabs(y.at(e.r, e.c).imag());
    }
    double all = 0.0;
    for (const cplx& e : y.y) all += std::fabs(e.imag());
    EXPECT_NEAR(all, named, 1e-12 * all) << "no other imaginary entries without a delay";
}

TEST_F(SmallSignal, DelayTurnsTheTransconductance) {
    const double tau = 3e-12;
    hs.set().config.tau = tau;
    jacobian(0.0);
    const double g = gm();
    for (double f : {1e9, 5e9, 1e10, 0.25 / tau}) {
        const double omega = 2 * kPi * f, c = std::cos(omega * tau), s = std::sin(omega * tau);
        small_signal(omega);
        EXPECT_NEAR(y.at(6, 5).real(), j.at(6, 5).g - g + g * c, 1e-12);
        EXPECT_NEAR(y.at(6, 16).real(), -g * c, 1e-12);
        EXPECT_NEAR(y.at(7, 5).real(), j.at(7, 5).g + g - g * c, 1e-12);
        EXPECT_NEAR(y.at(7, 16).real(), j.at(7, 16).g - g + g * c, 1e-12);
        EXPECT_NEAR(y.at(6, 5).imag(), -g * s, 1e-12);
        EXPECT_NEAR(y.at(6, 16).imag(), g * s, 1e-12);
        EXPECT_NEAR(y.at(7, 5).imag(), g * s, 1e-12);
        EXPECT_NEAR(y.at(7, 16).imag(), -g * s, 1e-12);
        // The drain current follows gm exp(-j omega tau) of V(5) - V(16).
        const cplx t = y.at(6, 16) - cplx(j.at(6, 16).g + g, 0.0);
        EXPECT_NEAR(std::arg(-t), -omega * tau, 1e-12);
    }
    // At a quarter period of delay the real transconductance is gone.
    small_signal(2 * kPi * 0.25 / tau);
    EXPECT_NEAR(y.at(6, 16).real(), 0.0, 1e-15);
    EXPECT_NEAR(y.at(6, 16).imag(), g, 1e-15);
}

TEST_F(SmallSignal, ZeroFrequencyHasNoImaginaryPart) {
    hs.set().config.tau = 3e-12;
    small_signal(0.0);
    for (const cplx& e : y.y) EXPECT_EQ(e.imag(), 0.0);
}

TEST_F(SmallSignal, WithoutRgdRowFifteenIsTheFixedResistance) {
    inst.set("Use_Rgd", 0.0);
    hs.set().config.gate_diodes = 0;  // linear temperature model: Rgd' = 0.1 + dT RgdT
    const double omega = 2 * kPi * 2e9;
    small_signal(omega);
    const ModelParams& p = hs.set().params;
    const double rgd = 0.1 + (v[0] - p.Tnorm) * p.RgdT;
    for (int c = 0; c < kNodes; ++c) {
        double want = c == 6 ? -1.0 / rgd : c == 15 ? 1.0 / rgd : 0.0;
        if (c == 0) want = -(v[15] - v[6]) * p.RgdT / (rgd * rgd);
        EXPECT_NEAR(y.at(15, c).real(), want, 1e-12 * std::fabs(want)) << c;
    }
    EXPECT_LT(y.at(15, 5).imag(), 0.0);
    EXPECT_GT(y.at(15, 15).imag(), 0.0);
}

// ---------------------------------------------------------------------------
// The AC matrix against the harmonic-balance linearisation: both reduced to
// the two-port at gate and drain (source and temperature reference grounded,
// every other node eliminated).
// ---------------------------------------------------------------------------

// The unit capacitors (1 F) next to sub-picofarad device capacitances span
// twenty decades: entries are summed and eliminated in quadruple precision.
struct xcplx {
    __float128 re = 0, im = 0;
    xcplx() = default;
    xcplx(__float128 r, __float128 i) : re(r), im(i) {}
    xcplx(const cplx& c) : re(c.real()), im(c.imag()) {}
    friend xcplx operator*(const xcplx& a, const xcplx& b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }
    friend xcplx operator/(const xcplx& a, const xcplx& b) {
        const __float128 d = b.re * b.re + b.im * b.im;
        return {(a.re * b.re + a.im * b.im) / d, (a.im * b.re - a.re * b.im) / d};
    }
    xcplx& operator-=(const xcplx& b) { re -= b.re, im -= b.im; return *this; }
    xcplx& operator+=(const xcplx& b) { re += b.re, im += b.im; return *this; }
    double abs2() const { return static_cast<double>(re * re + im * im); }
};

using CMatrix = std::vector<xcplx>;  // 21 x 21, row-major

// The linear-network, nonlinear-Jacobian or AC entries the host received.
CMatrix collect(const char* function, double omega) {
    CMatrix m(kNodes * kNodes);
    for (const sim::HostCall& call : sim::SubstituteHost::instance().calls) {
        if (call.function != function) continue;
        const bool jacobian = std::string(function) == "add_nl_gc";
        m[kNodes * call.a + call.b] += xcplx(call.x, jacobian ? static_cast<__float128>(omega) * call.y : call.y);
    }
    return m;
}

// Schur complement onto the kept nodes; the grounded nodes are dropped.
std::array<cplx, 4> two_port(const CMatrix& y, int p1, int p2, std::vector<int> grounded) {
    std::vector<int> inner;
    for (int k = 0; k < kNodes; ++k)
        if (k != p1 && k != p2 && std::find(grounded.begin(), grounded.end(), k) == grounded.end()) inner.push_back(k);
    const int n = static_cast<int>(inner.size());
    // Solve Y_ii X = Y_ip for the two port columns.
    std::vector<xcplx> a(n * (n + 2));
    const int ports[2] = {p1, p2};
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) a[r * (n + 2) + c] = y[kNodes * inner[r] + inner[c]];
        for (int p = 0; p < 2; ++p) a[r * (n + 2) + n + p] = y[kNodes * inner[r] + ports[p]];
    }
    for (int col = 0; col < n; ++col) {
        int piv = col;
        for (int r = col + 1; r < n; ++r)
            if (a[r * (n + 2) + col].abs2() > a[piv * (n + 2) + col].abs2()) piv = r;
        for (int c = 0; c < n + 2; ++c) std::swap(a[col * (n + 2) + c], a[piv * (n + 2) + c]);
        for (int r = 0; r < n; ++r) {
            if (r == col) continue;
            const xcplx f = a[r * (n + 2) + col] / a[col * (n + 2) + col];
            for (int c = col; c < n + 2; ++c) a[r * (n + 2) + c] -= f * a[col * (n + 2) + c];
        }
    }
    std::array<cplx, 4> out;
    for (int i = 0; i < 2; ++i)
        for (int k = 0; k < 2; ++k) {
            xcplx s = y[kNodes * ports[i] + ports[k]];
            for (int r = 0; r < n; ++r)
                s -= y[kNodes * ports[i] + inner[r]] * a[r * (n + 2) + n + k] / a[r * (n + 2) + r];
            out[2 * i + k] = cplx(static_cast<double>(s.re), static_cast<double>(s.im));
        }
    return out;
}

TEST_F(SmallSignal, AcMatchesTheHarmonicBalanceTwoPort) {
    sim::SubstituteHost& host = sim::SubstituteHost::instance();
    v[11] = v[12] = v[13] = 0.0;  // an operating point
    host.delay_mode = sim::DelayMode::kCurrentVoltages;
    host.current_voltages = v.data();
    for (double f : {1e9, 3e9, 10e9}) {
        const double omega = 2 * kPi * f;
        host.reset_record();
        ASSERT_EQ(velka_linear(inst.get(), omega), 1);
        ASSERT_EQ(velka_harmonic_balance(inst.get(), v.data()), 1);
        CMatrix hb = collect("add_lin_y", omega);
        const CMatrix nl = collect("add_nl_gc", omega);
        for (int k = 0; k < kNodes * kNodes; ++k) hb[k] += nl[k];

        host.reset_record();
        ASSERT_EQ(velka_ac(inst.get(), v.data(), omega), 1);
        const CMatrix ac = collect("add_lin_y", omega);

        const auto a = two_port(ac, 2, 3, {1, 4});
        const auto b = two_port(hb, 2, 3, {1, 4});
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(std::abs(a[k] - b[k]), 0.0, 1e-6 * std::abs(b[k])) << f << " Hz, entry " << k;
        }
        EXPECT_GT(std::abs(b[2]), 1e-3) << "a transistor, not an open circuit";
    }
    host.current_voltages = nullptr;
}

}  // namespace
