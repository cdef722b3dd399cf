// The AC callback: linear network then the device's 441 admittances, the
// set-up at the first frequency, the refusal paths, and the two-port the
// stamps make against the one the harmonic-balance linearisation makes.
#include <array>
#include <cmath>
#include <complex>
#include <string>
#include <utility>
#include <vector>

#include "host/plugin_fixture.h"

using namespace velka;

namespace {

using velka_test::PluginTest;
using Complex = std::complex<double>;
constexpr int kN = 21;
constexpr int kLinearEntries = 55;

// Complex numbers in quadruple precision for the two-port reduction. The
// stamped matrix holds the 1 F unit capacitors (j omega, about 1e10 S at RF)
// in the same entries as the device's capacitances (about 1e-3 S): summed and
// eliminated in double precision, the device's part would keep only three
// digits. The stamps themselves are doubles and enter exactly.
struct QComplex {
    __float128 re = 0, im = 0;
    QComplex() = default;
    QComplex(__float128 r, __float128 i) : re(r), im(i) {}
    QComplex operator+(QComplex o) const { return {re + o.re, im + o.im}; }
    QComplex operator-(QComplex o) const { return {re - o.re, im - o.im}; }
    QComplex operator*(QComplex o) const { return {re * o.re - im * o.im, re * o.im + im * o.re}; }
    QComplex operator/(QComplex o) const {
        const __float128 d = o.re * o.re + o.im * o.im;
        return {(re * o.re + im * o.im) / d, (im * o.re - re * o.im) / d};
    }
    QComplex& operator+=(QComplex o) { return *this = *this + o; }
    QComplex& operator-=(QComplex o) { return *this = *this - o; }
    __float128 norm() const { return re * re + im * im; }
    Complex value() const { return {static_cast<double>(re), static_cast<double>(im)}; }
};

struct Matrix {
    std::vector<QComplex> y = std::vector<QComplex>(kN * kN);
    QComplex& at(int r, int c) { return y[kN * r + c]; }
    QComplex at(int r, int c) const { return y[kN * r + c]; }
    Complex entry(int r, int c) const { return at(r, c).value(); }
};

void add_lin_calls(Matrix& m, const std::vector<sim::HostCall>& calls) {
    for (const sim::HostCall& c : calls) m.at(c.a, c.b) += QComplex(c.x, c.y);
}

// The two-port at gate (2) and drain (3) with source (4) and temperature
// reference (1) grounded and every other node eliminated:
// Y_pp - Y_pe Y_ee^-1 Y_ep, by Gauss-Jordan elimination with partial pivoting.
std::array<Complex, 4> two_port(const Matrix& m) {
    const std::vector<int> ports = {2, 3};
    std::vector<int> inner = {0};
    for (int k = 5; k < kN; ++k) inner.push_back(k);
    const int n = static_cast<int>(inner.size());
    // Augmented system [Y_ee | Y_ep].
    std::vector<std::vector<QComplex>> a(n, std::vector<QComplex>(n + 2));
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) a[i][j] = m.at(inner[i], inner[j]);
        for (int p = 0; p < 2; ++p) a[i][n + p] = m.at(inner[i], ports[p]);
    }
    for (int col = 0; col < n; ++col) {
        int pivot = col;
        for (int r = col + 1; r < n; ++r)
            if (a[r][col].norm() > a[pivot][col].norm()) pivot = r;
        std::swap(a[col], a[pivot]);
        for (int r = 0; r < n; ++r) {
            if (r == col) continue;
            const QComplex f = a[r][col] / a[col][col];
            if (f.norm() == 0) continue;
            for (int j = col; j < n + 2; ++j) a[r][j] -= f * a[col][j];
        }
    }
    std::array<Complex, 4> y2{};
    for (int p = 0; p < 2; ++p) {
        for (int q = 0; q < 2; ++q) {
            QComplex s = m.at(ports[p], ports[q]);
            for (int i = 0; i < n; ++i) s -= m.at(ports[p], inner[i]) * (a[i][n + q] / a[i][i]);
            y2[2 * p + q] = s.value();
        }
    }
    return y2;
}

using AcTest = PluginTest;

TEST_F(AcTest, LinearNetworkThenAllAdmittances) {
    const std::string file = write_device("dev.sim");
    sim::Instance t1("T1");
    t1.set_file(file);
    double v[21];
    velka_test::interior_bias(v);
    const double omega = 2 * M_PI * 2e9;
    ASSERT_EQ(sim::call_linear(def(), t1, omega), 1);
    const auto linear = calls_of("add_lin_y");
    host().reset_record();
    ASSERT_EQ(sim::call_ac(def(), t1, v, omega), 1);
    EXPECT_TRUE(host().errors.empty());
    const auto& calls = host().calls;
    ASSERT_EQ(calls.size(), static_cast<std::size_t>(kLinearEntries + 441));
    for (int k = 0; k < kLinearEntries; ++k) {
        EXPECT_EQ(calls[k].a, linear[k].a);
        EXPECT_EQ(calls[k].b, linear[k].b);
        EXPECT_EQ(calls[k].x, linear[k].x);
        EXPECT_EQ(calls[k].y, linear[k].y);
    }
    for (int k = 0; k < 441; ++k) {
        EXPECT_EQ(calls[kLinearEntries + k].function, "add_lin_y");
        EXPECT_EQ(calls[kLinearEntries + k].a, k / 21);
        EXPECT_EQ(calls[kLinearEntries + k].b, k % 21);
    }
}

TEST_F(AcTest, FirstFrequencyRepeatsOnlyTheChecks) {
    const std::string file = write_device("dev.sim");
    sim::Instance t1("T1"), t2("T2");
    t1.set_file(file);
    t2.set_file(file);
    t2.set("Simtype", 4);
    double v[21];
    velka_test::interior_bias(v);
    ASSERT_EQ(sim::call_pre(def(), t1), 1);

    host().first_iteration_answer = 0;
    host().first_frequency_answer = 1;
    host().reset_record();
    EXPECT_EQ(sim::call_ac(def(), t1, v, 1e9), 1);
    EXPECT_TRUE(host().infos.empty());  // nothing loaded again
    EXPECT_EQ(sim::call_ac(def(), t2, v, 1e9), 0);
    EXPECT_EQ(host().errors, std::vector<std::string>{"T2: Unloaded opt FFT used!\n"});
    EXPECT_EQ(calls_of("add_lin_y").size(), static_cast<std::size_t>(kLinearEntries + 441));
}

TEST_F(AcTest, RefusalPaths) {
    const std::string file = write_device("dev.sim");
    double v[21];
    velka_test::interior_bias(v);
    struct Case {
        int refused;
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        // A failed linear network: its own message, then the AC one; no
        // admittance reaches the host.
        {1, {"velka_lin(T1) -> add_lin_y() failed", "Error: velka_ac(T1) -> add_lin_y"}},
        {kLinearEntries, {"velka_lin(T1) -> add_lin_y() failed", "Error: velka_ac(T1) -> add_lin_y"}},
        {kLinearEntries + 1, {"Error: velka_ac(T1) -> add_lin_y"}},
        {kLinearEntries + 441, {"Error: velka_ac(T1) -> add_lin_y"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("refused entry " + std::to_string(c.refused));
        sim::Instance t1("T1");
        t1.set_file(file);
        ASSERT_EQ(sim::call_pre(def(), t1), 1);
        host().reset_record();
        host().refuse_call("add_lin_y", c.refused);
        EXPECT_EQ(sim::call_ac(def(), t1, v, 1e9), 0);
        EXPECT_EQ(calls_of("add_lin_y").size(), static_cast<std::size_t>(c.refused));
        EXPECT_EQ(host().errors, c.errors);
    }
}

// The AC stamps against the linear network plus the conductances and
// capacitances of the harmonic-balance callback, Y = G + j omega C, both
// reduced to the gate-drain two-port. At RF the unit capacitors and the
// auxiliary inductors make the two descriptions the same.
class TwoPortTest : public PluginTest {
protected:
    Matrix ac_matrix(sim::Instance& inst, double* v, double omega) {
        host().reset_record();
        EXPECT_EQ(sim::call_ac(def(), inst, v, omega), 1);
        Matrix m;
        add_lin_calls(m, calls_of("add_lin_y"));
        return m;
    }
    Matrix linearised_matrix(sim::Instance& inst, double* v, double omega) {
        host().reset_record();
        EXPECT_EQ(sim::call_linear(def(), inst, omega), 1);
        EXPECT_EQ(sim::call_harmonic_balance(def(), inst, v), 1);
        Matrix m;
        add_lin_calls(m, calls_of("add_lin_y"));
        for (const sim::HostCall& c : calls_of("add_nl_gc"))
            m.at(c.a, c.b) += QComplex(c.x, omega * c.y);
        return m;
    }
};

TEST_F(TwoPortTest, AcAgreesWithTheLinearisedLargeSignalModel) {
    const std::string file = write_device("dev.sim");
    for (double simtype : {1.0, 2.0}) {
        for (double use_tauif : {0.0, 1.0}) {
            sim::Instance t1("T1");
            t1.set_file(file);
            t1.set("Simtype", simtype);
            t1.set("Use_tauif", use_tauif);
            t1.set("Use_Rgd", 1);
            t1.set("Use_Rd", 1);
            double v[21];
            velka_test::interior_bias(v);  // sense voltages 0: an operating point
            for (double f : {1e9, 3e9, 10e9}) {
                SCOPED_TRACE("Simtype " + std::to_string(simtype) + " Use_tauif " +
                             std::to_string(use_tauif) + " f " + std::to_string(f));
                const double omega = 2 * M_PI * f;
                const auto ac = two_port(ac_matrix(t1, v, omega));
                const auto lin = two_port(linearised_matrix(t1, v, omega));
                for (int k = 0; k < 4; ++k) {
                    EXPECT_LE(std::abs(ac[k] - lin[k]), 1e-6 * std::abs(lin[k]))
                        << "Y" << (k / 2 + 1) << (k % 2 + 1) << ": AC " << ac[k]
                        << " linearised " << lin[k];
                }
                // A transistor: forward transfer well above reverse transfer.
                EXPECT_GT(std::abs(lin[2]), std::abs(lin[1]));
            }
        }
    }
}

TEST_F(TwoPortTest, DelayTurnsTheTransconductanceByOmegaTau) {
    const double tau = 3e-12;
    const std::string file = write_device("dev.sim", velka_test::with_tau_ps(tau * 1e12));
    sim::Instance t1("T1");
    t1.set_file(file);
    double v[21];
    velka_test::interior_bias(v);
    for (double f : {1e9, 5e9, 10e9}) {
        SCOPED_TRACE("f " + std::to_string(f));
        const double omega = 2 * M_PI * f;
        const Matrix ac = ac_matrix(t1, v, omega);
        // The substitute host answers the delayed voltage with the present
        // one: the linearisation holds the undelayed transconductance.
        const Matrix lin = linearised_matrix(t1, v, omega);

        const Complex turn = std::exp(Complex(0.0, -omega * tau));
        const double gm = -lin.entry(6, 16).real();
        ASSERT_GT(gm, 0.0);
        const Complex expected_6_16 = -gm * turn;
        const Complex expected_7_16 = lin.entry(7, 16) + gm * (turn - 1.0);
        EXPECT_NEAR(ac.entry(6, 16).real(), expected_6_16.real(), 1e-9 * gm);
        EXPECT_NEAR(ac.entry(6, 16).imag(), expected_6_16.imag(), 1e-9 * gm);
        EXPECT_NEAR(ac.entry(7, 16).real(), expected_7_16.real(), 1e-9 * gm);
        EXPECT_NEAR(ac.entry(7, 16).imag(), expected_7_16.imag(), 1e-9 * gm);
        // The gate column carries the opposite imaginary part.
        EXPECT_NEAR(ac.entry(6, 5).imag(), -ac.entry(6, 16).imag(), 1e-9 * gm);
        EXPECT_NEAR(ac.entry(7, 5).imag(), -ac.entry(7, 16).imag(), 1e-9 * gm);
        EXPECT_NEAR(std::arg(ac.entry(6, 16) / lin.entry(6, 16)), -omega * tau, 1e-9);
    }
}

}  // namespace
