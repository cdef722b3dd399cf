// A fixture for driving the built plugin's callbacks through the substitute
// host: a scratch folder for data files, a clean host record per test, and
// the registry emptied before and after.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/device_file_fixture.h"
#include "substitute_host.h"
#include "test_support.h"

namespace velka_test {

using namespace velka;

class PluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::SubstituteHost& h = host();
        h.first_iteration_answer = 1;
        h.first_frequency_answer = 0;
        h.delay_mode = sim::DelayMode::kCurrentVoltages;
        h.record_calls = true;
        release();
        h.reset_record();
    }
    void TearDown() override {
        host().first_iteration_answer = 1;
        host().first_frequency_answer = 0;
        host().delay_mode = sim::DelayMode::kCurrentVoltages;
        host().record_calls = true;
        release();
    }

    static const HostElementDef& def() { return plugin(); }
    static sim::SubstituteHost& host() { return sim::SubstituteHost::instance(); }

    // Post-analysis through any instance empties the registry.
    static void release() {
        sim::Instance any("release");
        sim::call_post(def(), any);
    }

    std::string write_device(const std::string& name, const SmallDeviceOptions& o = {}) {
        return scratch_.write_file(name, small_device_file(o));
    }

    static std::vector<sim::HostCall> calls_of(const std::string& function) {
        std::vector<sim::HostCall> out;
        for (const sim::HostCall& c : host().calls)
            if (c.function == function) out.push_back(c);
        return out;
    }

    ScratchDir scratch_;
};

}  // namespace velka_test
