// The linear callback: the bias-independent network, entry by entry and in
// order, at RF and at omega = 0, scaled, and its refusal path.
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "host/plugin_fixture.h"

using namespace velka;

namespace {

using velka_test::PluginTest;
using Complex = std::complex<double>;

struct Entry {
    int row, col;
    Complex y;
};

// Values of the small device file.
constexpr double kLg = 50e-12, kLd = 60e-12, kLs = 10e-12;
constexpr double kCpg = 30e-15, kCpd = 40e-15, kCdis = 0.002, kCif = 1e-13;

void two_terminal(std::vector<Entry>& out, int a, int b, Complex y) {
    out.push_back({a, a, y});
    out.push_back({b, b, y});
    out.push_back({a, b, -y});
    out.push_back({b, a, -y});
}

Complex of_impedance(Complex z) { return 1.0 / z; }

// The network as the equivalent circuit defines it, with the inductance
// factor f_L and the delay capacitance given.
std::vector<Entry> expected_network(double omega, double f_l, double c_delay) {
    std::vector<Entry> e;
    const Complex j(0.0, 1.0);
    two_terminal(e, 2, 8, of_impedance(f_l * (1e-6 + j * omega * kLg)));
    two_terminal(e, 3, 9, of_impedance(f_l * (1e-6 + j * omega * kLd)));
    two_terminal(e, 17, 4, of_impedance(f_l * (1e-6 + j * omega * kLs)));
    for (int n : {11, 12, 13}) e.push_back({n, n, 0.01});
    two_terminal(e, 8, 4, j * omega * kCpg);
    two_terminal(e, 9, 4, j * omega * kCpd);
    two_terminal(e, 14, 7, j * omega * kCdis);
    two_terminal(e, 5, 16, j * omega * c_delay);
    two_terminal(e, 5, 18, j * omega);
    two_terminal(e, 5, 19, j * omega);
    two_terminal(e, 6, 20, j * omega);
    const Complex aux = of_impedance(0.001 + j * omega);
    two_terminal(e, 18, 10, aux);
    two_terminal(e, 19, 15, aux);
    two_terminal(e, 20, 7, aux);
    return e;
}

void expect_stamped(const std::vector<sim::HostCall>& calls, const std::vector<Entry>& expected) {
    ASSERT_EQ(calls.size(), expected.size());
    for (std::size_t k = 0; k < calls.size(); ++k) {
        SCOPED_TRACE("entry " + std::to_string(k));
        EXPECT_EQ(calls[k].a, expected[k].row);
        EXPECT_EQ(calls[k].b, expected[k].col);
        const double scale = std::abs(expected[k].y) + 1e-300;
        EXPECT_NEAR(calls[k].x, expected[k].y.real(), 1e-12 * scale);
        EXPECT_NEAR(calls[k].y, expected[k].y.imag(), 1e-12 * scale);
    }
}

using LinearTest = PluginTest;

TEST_F(LinearTest, NetworkInOrderAtRfAtZeroAndScaled) {
    struct Case {
        double omega;
        double n;          // finger count (file taken at one finger)
        double use_tauif;
        double f_l;
        double c_delay;
    };
    const double w5g = 2 * M_PI * 5e9;
    const Case cases[] = {
        {w5g, -1, 1.0, 1.0, kCif},
        {0.0, -1, 1.0, 1.0, kCif},   // caps 0, inductances 1/(f 1e-6), aux 1000 S
        {w5g, 4, 1.0, 0.25, kCif},   // pad capacitances stay unscaled
        {w5g, -1, 0.5, 1.0, kCif},   // any non-zero Use_tauif switches the branch on
        {w5g, -1, 0.0, 1.0, 0.0},    // 0 switches it off
        {w5g, -1, 0.0, 1.0, 0.0},
    };
    const std::string file = write_device("dev.sim");
    for (const Case& c : cases) {
        SCOPED_TRACE("omega " + std::to_string(c.omega) + " N " + std::to_string(c.n) +
                     " Use_tauif " + std::to_string(c.use_tauif));
        sim::Instance t1("T1");
        t1.set_file(file);
        t1.set("N", c.n);
        t1.set("Use_tauif", c.use_tauif);
        host().reset_record();
        EXPECT_EQ(sim::call_linear(def(), t1, c.omega), 1);
        EXPECT_TRUE(host().errors.empty());
        expect_stamped(calls_of("add_lin_y"), expected_network(c.omega, c.f_l, c.c_delay));
    }
    // The extreme values at omega = 0.
    sim::Instance t1("T1");
    t1.set_file(file);
    host().reset_record();
    sim::call_linear(def(), t1, 0.0);
    const auto calls = calls_of("add_lin_y");
    EXPECT_DOUBLE_EQ(calls[0].x, 1e6);
    EXPECT_DOUBLE_EQ(calls.back().x, -1000.0);
}

// One instance with the delay branch off must not take the delay capacitance
// away from another that shares its data file.
TEST_F(LinearTest, DelayBranchOfOneInstanceLeavesTheSharedSetAlone) {
    const std::string file = write_device("dev.sim");
    sim::Instance off("T1"), on("T2");
    off.set_file(file);
    off.set("Use_tauif", 0);
    on.set_file(file);
    on.set("Use_tauif", 1);
    const double omega = 1e10;
    ASSERT_EQ(sim::call_linear(def(), off, omega), 1);
    double v[21];
    velka_test::interior_bias(v);
    ASSERT_EQ(sim::call_transient(def(), off, v), 1);
    host().reset_record();
    ASSERT_EQ(sim::call_linear(def(), on, omega), 1);
    expect_stamped(calls_of("add_lin_y"), expected_network(omega, 1.0, kCif));
}

TEST_F(LinearTest, RefusalStopsAtOnceWithOneMessage) {
    const std::string file = write_device("dev.sim");
    for (int refused : {1, 2, 14, 55}) {
        SCOPED_TRACE("refused entry " + std::to_string(refused));
        sim::Instance t1("T1");
        t1.set_file(file);
        host().reset_record();
        host().refuse_call("add_lin_y", refused);
        EXPECT_EQ(sim::call_linear(def(), t1, 1e9), 0);
        EXPECT_EQ(calls_of("add_lin_y").size(), static_cast<std::size_t>(refused));
        EXPECT_EQ(host().errors, std::vector<std::string>{"velka_lin(T1) -> add_lin_y() failed"});
    }
}

}  // namespace
