/*
 * Checks read_function_file on the shipped example and on small files built from text.
 * function_text lays out a comment line, the EXTRINSIC resistance, inductance and capacitance
 * lines and an INTRINSIC part, then the spline blocks from spline_block and any keyword blocks.
 * Each test reads through read_fcf into a HeldSet, then checks fields of DeviceConfig, ModelParams
 * and ModelSet and the host messages the fixture records. A failed read must end with an error
 * that begins with the instance and the file path.
 */
#include "datafile/function_file_reader.h"

#include <cmath>
#include <sstream>

#include "datafile_fixture.h"
#include "spline/spline2d.h"

using namespace velka;

namespace {

using namespace datafile_test;

// Every read names the instance "dut", which all the expected messages below begin with.
class FunctionFileReader : public DataFileTest {
protected:
    LoadStatus read_fcf(HeldSet& set, const std::string& path) {
        return read_function_file(*set, path.c_str(), "dut");
    }
};

// One spline block over a 2 x 2 grid: the bilinear surface a + b x + c y.
std::string spline_block(double a, double b, double c) {
    // The header's first number is nx (a 0 there fails with "nx = 0"), here one cell. The formula
    // below takes the y knots as 0 and 2, hence c × 2 × j: with a = 2, b = 1, c = 0.5 the corner i
    // = 1, j = 1 holds 2 + 1 + 1 = 4.
    std::ostringstream s;
    s << "SPLINE_COEFFS\n1  1  0  1  0  2\n0  0 3  0 3  0 1  0 1\n0\n1\n0\n2\n";
    for (int k = 0; k < 4; ++k)
        for (int l = 0; l < 4; ++l)
            for (int i = 0; i < 2; ++i)
                for (int j = 0; j < 2; ++j) {
                    // 100 is a filler left only on higher-order terms at the last knot (i or j of
                    // 1). The exact bilinear value checked at (0.5, 1.0) in
                    // ExtrinsicValuesAndDefaults shows an evaluation inside the cell does not
                    // reach it.
                    double v = 100.0;
                    // k and l are the orders in x and y: (0, 0) holds the surface value, (1, 0)
                    // the slope b, (0, 1) the slope c, and the cross term (1, 1) is zero for a + b
                    // x + c y.
                    if (k == 0 && l == 0) v = a + b * i + c * 2 * j;
                    if (k == 1 && l == 0) v = b;
                    if (k == 0 && l == 1) v = c;
                    if (k == 1 && l == 1) v = 0.0;
                    if (k >= 2 && l <= 1 && i == 0) v = 0.0;
                    if (l >= 2 && k <= 1 && j == 0) v = 0.0;
                    if (k >= 2 && l >= 2 && i == 0 && j == 0) v = 0.0;
                    s << v << "\n";
                }
    return s.str();
}

// The INTRINSIC line "0 0.004" is where Cdis = 0.004 comes from; the resistances argument lets a
// test try zero or negative values.
std::string function_text(const std::string& blocks, const std::string& keywords,
                          const std::string& resistances = "1 2 3") {
    return "! header\nEXTRINSIC\n" + resistances + "\n1e-12 2e-12 3e-12\n! caps\n4e-15 5e-15 0\n" +
           "INTRINSIC\n1\n1\n0 0.004\n" + blocks + keywords;
}

// Block b gets constant term b, so the six quantities differ. Ids, the third, is 2 + 0.5 + 0.5 = 3
// at (0.5, 1.0).
std::string six_blocks() {
    std::string s;
    for (int b = 0; b < 6; ++b) s += spline_block(b, 1.0, 0.5);
    return s;
}

TEST_F(FunctionFileReader, ExampleFileLoadsEverything) {
    HeldSet set;
    ASSERT_EQ(read_fcf(set, dir.copy_example("fet_functions.fcf")), LoadStatus::kLoaded) << all_errors();
    EXPECT_TRUE(errors().empty()) << all_errors();
    const DeviceConfig& c = set->config;
    EXPECT_EQ(c.source_kind, kSourceFunctionFile);
    EXPECT_EQ(c.splines_loaded, 1);
    EXPECT_EQ(c.functions_loaded, 1);
    EXPECT_EQ(c.fft_loaded, 0);
    EXPECT_DOUBLE_EQ(c.Rg, 1.2);
    EXPECT_DOUBLE_EQ(c.Ld, 45e-12);
    EXPECT_DOUBLE_EQ(c.Cpd, 30e-15);
    EXPECT_DOUBLE_EQ(c.Cdis, 0.002);
    EXPECT_EQ(c.Cif, 0.0);
    EXPECT_EQ(c.noise_on, 1);
    EXPECT_EQ(c.noise_params[1], 1e-10);
    EXPECT_EQ(c.temp_params[0], 3.0);   // second line of TEMP_PARAMS
    EXPECT_EQ(c.temp_params[1], 1.11);  // first line
    EXPECT_EQ(c.temp_params[2], 0.01);
    const ModelParams& p = set->params;
    EXPECT_EQ(p.vbreak, 80.0);
    EXPECT_EQ(p.Rth, 1e-6);
    EXPECT_EQ(p.n_function, 1);
    EXPECT_EQ(p.w_function, 1);
    EXPECT_EQ(p.t_function, 1);
    EXPECT_EQ(p.scale_fn_n[kFnRg].a, 0.5);
    EXPECT_EQ(p.scale_fn_w[kFnIds].a, 0.01);
    EXPECT_EQ(p.temp_fit.t_high, 333.0);
    EXPECT_EQ(set->default_n, 2.0);
    EXPECT_EQ(set->default_w, 100.0);
    EXPECT_EQ(set->func_ids[0], 0.12);
    EXPECT_EQ(set->func_ids[13], -0.8);
    EXPECT_EQ(set->func_cgd[19], -0.5);
    EXPECT_EQ(set->func_ri[7], 0.0001);
    // Six blocks on the 7 x 9 grid; they pass through the model's values.
    for (TableQuantity q : {kCgs, kCgd, kIds, kCds, kRi, kG}) {
        EXPECT_EQ(set->spline[q].nx, 6);
        EXPECT_EQ(set->spline[q].ny, 8);
    }
    EXPECT_NEAR(spline2d_value(0.0, 3.0, &set->spline[kCgs]), 195.43, 0.01);
    // Only six quantities come from a function file, so the Rgd spline keeps no coefficients.
    EXPECT_TRUE(set->spline[kRgd].c.empty());
}

TEST_F(FunctionFileReader, ExtrinsicValuesAndDefaults) {
    HeldSet set;
    // Resistances "0  2  -1": the zero and the negative one become 1e-6 and the 2 is kept.
    const std::string text = function_text(six_blocks(), "", "0  2  -1");
    ASSERT_EQ(read_fcf(set, dir.write_file("f.fcf", text)), LoadStatus::kLoaded);
    EXPECT_EQ(set->config.Rg, 1e-6);
    EXPECT_EQ(set->config.Rd, 2.0);
    EXPECT_EQ(set->config.Rs, 1e-6);
    EXPECT_EQ(set->config.Lg, 1e-12);
    EXPECT_EQ(set->config.Cpg, 4e-15);
    EXPECT_EQ(set->config.Cdis, 0.004);
    // With no keyword blocks, vbreak, the temperature fit and temp_params keep their defaults.
    EXPECT_EQ(set->params.vbreak, 80.0);
    EXPECT_EQ(set->params.temp_fit.pair[0].a, 0.000934869);
    EXPECT_EQ(set->config.temp_params[1], 1.11);
    EXPECT_NEAR(spline2d_value(0.5, 1.0, &set->spline[kIds]), 2 + 0.5 + 0.5, 1e-6);
    // Neither scale block, no function block besides none: three messages.
    EXPECT_EQ(errors(), (std::vector<std::string>{"dut: No scale N information!",
                                                  "dut: No scale W information!",
                                                  "dut: No function information!"}));
}

TEST_F(FunctionFileReader, KeywordBlocks) {
    // DEFAULT_N's value 4 on its own line is not used; the next line that is not a comment, 3, is.
    // FUNC_COEFF_IDS is found after other words, SCALE_N's twelve pairs pass over the comment and
    // the blank line (pair 6 is 13 14), and NOISE_PARAMS reads five values and then the noise
    // switch, 0.
    const std::string keywords =
        "DEFAULT_N 4\n! the value is on the next line\n3\n"
        "junk words FUNC_COEFF_IDS\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13\n14\n"
        "SCALE_N\n1 2\n3 4\n5 6\n7 8\n9 10\n11 12\n! now the intrinsic ones\n\n13 14\n15 16\n17 18\n19 20\n21 22\n23 24\n"
        "NOISE_PARAMS\n0.5\n2e-10\n3\n4\n5\n0\n";
    HeldSet set;
    ASSERT_EQ(read_fcf(set, dir.write_file("k.fcf", function_text(six_blocks(), keywords))), LoadStatus::kLoaded)
        << all_errors();
    EXPECT_EQ(set->default_n, 3.0);
    EXPECT_EQ(set->func_ids[13], 14.0);
    EXPECT_EQ(set->config.functions_loaded, 1);
    EXPECT_EQ(set->params.scale_fn_n[11].b, 24.0);
    EXPECT_EQ(set->params.scale_fn_n[6].a, 13.0);
    EXPECT_EQ(set->params.n_function, 1);
    EXPECT_EQ(set->config.noise_params[4], 5.0);
    EXPECT_EQ(set->config.noise_on, 0);
    // FUNC_COEFF_IDS alone is no function information for the other elements.
    EXPECT_EQ(errors(), (std::vector<std::string>{"dut: No scale W information!",
                                                  "dut: No function information!"}));
}

TEST_F(FunctionFileReader, AbsentSplineBlocks) {
    HeldSet set;
    // Eight FUNC_COEFF_Ri values count as function information, so no "No function information!"
    // message appears.
    const std::string text =
        function_text("NO_SPLINE_COEFFS\n", "DEFAULT_W\n7\nFUNC_COEFF_Ri\n1\n2\n3\n4\n5\n6\n7\n8\n");
    ASSERT_EQ(read_fcf(set, dir.write_file("n.fcf", text)), LoadStatus::kLoaded);
    EXPECT_EQ(set->config.splines_loaded, 0);
    EXPECT_EQ(set->default_w, 7.0);
    EXPECT_EQ(set->func_ri[7], 8.0);
    EXPECT_EQ(errors(), (std::vector<std::string>{"dut: No spline information!",
                                                  "dut: No scale N information!",
                                                  "dut: No scale W information!"}));

    // A later block missing: no splines either, rather than an empty record
    // that an evaluation would step into.
    clear_messages();
    HeldSet partial;
    const std::string three = spline_block(0, 1, 1) + spline_block(1, 1, 1) + "NO_SPLINE_COEFFS\n";
    ASSERT_EQ(read_fcf(partial, dir.write_file("p.fcf", function_text(three, ""))), LoadStatus::kLoaded);
    EXPECT_EQ(partial->config.splines_loaded, 0);
    EXPECT_TRUE(has_error("dut: No spline information!"));
}

TEST_F(FunctionFileReader, BadFilesFailWithAMessage) {
    // The cases: no EXTRINSIC heading, a file that ends before INTRINSIC, spline sizes of zero or
    // beyond the file, coefficient bounds that do not fit, a block cut after 80 characters, a nan
    // in the second block, and keyword blocks with too few values.
    const struct {
        std::string text;
        const char* message;
    } cases[] = {
        {"no headings at all\n", "EXTRINSIC: no EXTRINSIC heading"},
        {"", "EXTRINSIC: no EXTRINSIC heading"},
        {"EXTRINSIC\n1 1 1\n", "INTRINSIC: the file ends before"},
        {function_text("SPLINE_COEFFS\n0 1 0 1 0 1\n0 0 3 0 3 0 0 0 1\n", ""), "Cgs spline coefficients: nx = 0"},
        {function_text("SPLINE_COEFFS\n1 1 0 1 0 1\n0 0 3 0 3 0 5 0 1\n", ""), "Cgs spline coefficients: the coefficient bounds"},
        {function_text("SPLINE_COEFFS\n9000 9000 0 1 0 1\n0 0 3 0 3 0 9000 0 9000\n", ""), "more values than the file holds"},
        {function_text(spline_block(0, 1, 1).substr(0, 80), ""), "Cgs spline coefficients: line"},
        {function_text(spline_block(0, 1, 1) + spline_block(0, 1, 1).replace(47, 1, "nan"), ""), "Cgd spline coefficients:"},
        {function_text(six_blocks(), "FUNC_COEFF_G\n1\n2\n"), "FUNC_COEFF_G: line"},
        {function_text(six_blocks(), "SCALE_T\n1 2\n3\n"), "SCALE_T: line"},
    };
    for (const auto& k : cases) {
        clear_messages();
        HeldSet set;
        const std::string file = dir.write_file("bad.fcf", k.text);
        EXPECT_EQ(read_fcf(set, file), LoadStatus::kFailed) << k.text;
        ASSERT_FALSE(errors().empty()) << k.text;
        // rfind at position 0 matches only a prefix: the last error must begin with the instance
        // and the path.
        EXPECT_EQ(errors().back().rfind("dut: " + file + ": ", 0), 0u) << errors().back();
        EXPECT_NE(errors().back().find(k.message), std::string::npos) << errors().back();
    }
    HeldSet missing;
    EXPECT_EQ(read_fcf(missing, (dir.path() / "none.fcf").string()), LoadStatus::kFailed);
    EXPECT_TRUE(has_error("dut: Cannot open simulation file: "));
}

}  // namespace
