// Shared set-up of the data-file tests: a scratch folder, the recorded host
// messages, internal diagnostics collected (never fatal), small simulation
// files built from text, and a ModelSet that is released with its holder.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "datafile/function_file_reader.h"
#include "datafile/model_set.h"
#include "datafile/simulation_file_reader.h"
#include "substitute_host.h"
#include "support/diagnostics.h"
#include "test_support.h"

namespace datafile_test {

using namespace velka;

// The default Cif of an instance whose CIF_val is unset.
inline constexpr double kUnsetCif = 1e-19;

inline std::vector<std::string>& diagnostics() {
    static std::vector<std::string> d;
    return d;
}

inline bool record_diagnostic(const char* text) {
    diagnostics().push_back(text);
    return true;
}

// A ModelSet as the registry creates it, released when the holder goes.
struct HeldSet {
    std::unique_ptr<ModelSet> set = std::make_unique<ModelSet>();
    ~HeldSet() { release(); }
    void release() {
        release_model_set_fields(*set);
        release_model_set_fourier(*set);
    }
    ModelSet* operator->() { return set.get(); }
    ModelSet& operator*() { return *set; }
};

class DataFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::SubstituteHost::instance().reset_record();
        diagnostics().clear();
        install_error_sink(record_diagnostic, 4);
    }
    void TearDown() override {
        // No internal consistency report may come out of reading a file.
        EXPECT_TRUE(diagnostics().empty()) << diagnostics().front();
        install_error_sink(nullptr, 3);
    }

    static const std::vector<std::string>& errors() {
        return sim::SubstituteHost::instance().errors;
    }
    static const std::vector<std::string>& infos() {
        return sim::SubstituteHost::instance().infos;
    }
    static void clear_messages() { sim::SubstituteHost::instance().reset_record(); }
    static int count_with(const std::vector<std::string>& list, const std::string& part) {
        int n = 0;
        for (const auto& m : list) n += m.find(part) != std::string::npos;
        return n;
    }
    static bool has_error(const std::string& part) { return count_with(errors(), part) > 0; }
    static bool has_info(const std::string& part) { return count_with(infos(), part) > 0; }
    static std::string all_errors() {
        std::string s;
        for (const auto& e : errors()) s += e + "|";
        return s;
    }

    // A read for an instance with CIF_val unset, or with the default Cif given.
    LoadStatus read_sim(HeldSet& set, const std::string& path, const char* instance = "dut",
                        double default_cif = kUnsetCif) {
        return read_simulation_file(*set, path.c_str(), instance,
                                    SimulationReadOptions{default_cif});
    }

    velka_test::ScratchDir dir;
};

// A smooth table quantity for column `c` (3..11) at (vgs, vds).
inline double table_value(int column, double vgs, double vds) {
    return 10.0 * column + 3.0 * vgs + 0.5 * vds + 0.25 * vgs * vds;
}

// Text of an INTRINSIC table with the given knots and columns.
inline std::string intrinsic_table(const std::vector<double>& vgs, const std::vector<double>& vds,
                                   int columns = 11) {
    std::ostringstream s;
    s << "INTRINSIC\n";
    for (double g : vgs) {
        for (double d : vds) {
            s << g << ' ' << d;
            for (int c = 3; c <= columns; ++c) s << ' ' << table_value(c, g, d);
            s << '\n';
        }
    }
    return s.str();
}

// The smallest complete simulation file: format line, EXTRINSIC with the
// given key lines, and a 3 x 4 table.
inline std::string simulation_text(const std::string& extrinsic_lines = "",
                                   const std::string& middle = "",
                                   const std::string& after_table = "", int columns = 11) {
    return "FILEFORMAT1.2\nEXTRINSIC\n" + extrinsic_lines + middle +
           intrinsic_table({-1.0, -0.5, 0.0}, {0.0, 1.0, 2.0, 3.0}, columns) + after_table;
}

}  // namespace datafile_test
