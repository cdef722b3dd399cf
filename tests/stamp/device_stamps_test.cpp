// The stamping callbacks hand the host exactly the evaluated values: every
// node current and charge, every derivative and admittance, from the shared
// result buffers, and nothing else.
#include <gtest/gtest.h>

#include <string>

#include "host/process_state.h"
#include "host/device_file_fixture.h"
#include "host/callbacks.h"
#include "host/model_set_registry.h"
#include "substitute_host.h"
#include "test_support.h"

using namespace velka;

namespace {

using sim::SubstituteHost;

// Each test starts from an empty model-set registry and a cleared host record, with instance T1 on
// a freshly written small device file, the delay branch and Rgd switched on, and node voltages
// from interior_bias at 2e-3.
class DeviceStampsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Releasing here and again in TearDown keeps a set loaded by one test from being found by
        // the next.
        release_all_model_sets();
        SubstituteHost::instance().reset_record();
        inst_.set_file(scratch_.write_file("dev.sim", velka_test::small_device_file()));
        inst_.set("Use_tauif", 1);
        inst_.set("Use_Rgd", 1);
        velka_test::interior_bias(v_, 2e-3);
    }
    void TearDown() override { release_all_model_sets(); }

    velka_test::ScratchDir scratch_;
    sim::Instance inst_{"T1"};
    double v_[21];
};

TEST_F(DeviceStampsTest, NodeEntriesAndDerivativesComeFromTheBuffers) {
    using Callback = int (*)(HostInstance*, double*);
    const struct {
        Callback callback;
        const char* iq;
        const char* gc;
    } analyses[] = {{velka_harmonic_balance, "add_nl_iq", "add_nl_gc"},
                    {velka_transient, "add_tr_iq", "add_tr_gc"}};
    for (const auto& a : analyses) {
        SCOPED_TRACE(a.iq);
        // The substitute host answers the callback's voltage queries from this array, so it is
        // pointed at v_ only for the duration of the call and cleared afterwards, leaving no
        // pointer into this fixture's storage.
        SubstituteHost::instance().current_voltages = v_;
        SubstituteHost::instance().reset_record();
        ASSERT_EQ(a.callback(inst_.get(), v_), 1);
        SubstituteHost::instance().current_voltages = nullptr;
        const StampingBuffers& b = process_state().buffers;
        int iq = 0, gc = 0;
        for (const sim::HostCall& c : SubstituteHost::instance().calls) {
            if (c.function == a.iq) {
                ++iq;
                const int n = c.a;
                // Current entries carry a value everywhere except nodes 2, 3, 4 and 11 to 13;
                // charges only at 0, 1, 6, 7 and 11 to 13. For example, node 11 must send current
                // 0 and charge Q[11], and node 5 must send I[5] and charge 0.
                const bool current = n != 2 && n != 3 && n != 4 && (n < 11 || n > 13);
                const bool charge = n == 0 || n == 1 || n == 6 || n == 7 || (n >= 11 && n <= 13);
                EXPECT_EQ(c.x, current ? b.currents.I[n] : 0.0) << "current at " << n;
                EXPECT_EQ(c.y, charge ? b.charges.Q[n] : 0.0) << "charge at " << n;
            } else if (c.function == a.gc) {
                // Derivative calls are matched to the Jacobian buffer purely by arrival order: the
                // gc-th call must carry entry gc, so the 441 checked below are the whole 21 x 21
                // matrix in buffer order.
                const DerivativeEntry& e = b.jacobian.e[gc++];
                EXPECT_EQ(c.x, e.g) << c.a << "," << c.b;
                EXPECT_EQ(c.y, e.cap) << c.a << "," << c.b;
            }
        }
        EXPECT_EQ(iq, 21);
        EXPECT_EQ(gc, 441);
    }
}

TEST_F(DeviceStampsTest, AdmittancesComeFromTheBuffer) {
    SubstituteHost::instance().current_voltages = v_;
    ASSERT_EQ(velka_ac(inst_.get(), v_, 2e10), 1);
    SubstituteHost::instance().current_voltages = nullptr;
    const auto& calls = SubstituteHost::instance().calls;
    ASSERT_GE(calls.size(), 441u);
    const AdmittanceMatrix& y = process_state().buffers.admittance;
    // The AC callback stamps the linear network first, so the device admittances are the last 441
    // calls; call first + k carries y[k], row k / 21 and column k % 21.
    const std::size_t first = calls.size() - 441;
    for (int k = 0; k < 441; ++k) {
        EXPECT_EQ(calls[first + k].x, y.y[k].real()) << k / 21 << "," << k % 21;
        EXPECT_EQ(calls[first + k].y, y.y[k].imag()) << k / 21 << "," << k % 21;
    }
}

}  // namespace
