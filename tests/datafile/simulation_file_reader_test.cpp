/*
 * Checks read_simulation_file on the shipped examples and on small files built from text. The
 * tests cover the fields each section fills, the defaults and units of key lines, comments, line
 * ends and long lines, table sizes counted from the data, the optional columns, and the IDS_TEMP
 * and SCALE blocks. Bad data must fail with a last error naming instance, file and section.
 * FullExampleFillsEveryPart writes cache files beside the example and SecondLoadReadsTheCaches
 * reads them back. HandWrittenFiles checks the info messages for unknown keys and headings.
 */
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "datafile_fixture.h"
#include "fourier/fourier_eval.h"
#include "spline/spline1d.h"
#include "spline/spline2d.h"
#include "spline/spline3d.h"

using namespace velka;

namespace {

using namespace datafile_test;
namespace fs = std::filesystem;

// Uses the fixture's read_sim: instance "dut", and Cif left unset unless a test passes one.
class SimulationFileReader : public DataFileTest {};

// ---------------------------------------------------------------------------
// The full example
// ---------------------------------------------------------------------------

TEST_F(SimulationFileReader, FullExampleFillsEveryPart) {
    const std::string file = dir.copy_example("fet_full.sim");
    HeldSet set;
    // The extrinsic lines, the table, IDS_TEMP and SCALE are all read in this one load, and the
    // Fourier fits are generated from the table.
    ASSERT_EQ(read_sim(set, file), LoadStatus::kLoaded) << all_errors();
    EXPECT_TRUE(errors().empty()) << all_errors();

    const DeviceConfig& c = set->config;
    EXPECT_DOUBLE_EQ(c.Rg, 1.2);
    EXPECT_DOUBLE_EQ(c.Rs, 0.8);
    EXPECT_DOUBLE_EQ(c.Lg, 40e-12);
    EXPECT_DOUBLE_EQ(c.Ls, 8e-12);
    EXPECT_DOUBLE_EQ(c.Cpd, 30e-15);
    EXPECT_DOUBLE_EQ(c.Cdis, 0.002);
    EXPECT_DOUBLE_EQ(c.Cif, 1e-19);
    EXPECT_DOUBLE_EQ(c.tau, 2.5e-12);
    EXPECT_EQ(c.gate_diodes, 1);
    EXPECT_EQ(c.has_rgd_column, 1);
    EXPECT_EQ(c.has_rd_column, 1);
    EXPECT_EQ(c.has_idsT, 1);
    EXPECT_EQ(c.source_kind, kSourceSimulationFile);
    // The table was fitted and its series generated, so those flags are 1; the smoothed and
    // ready-made FFT sections are absent from this example, so theirs stay 0.
    EXPECT_EQ(c.splines_loaded, 1);
    EXPECT_EQ(c.fft_loaded, 1);
    EXPECT_EQ(c.smooth_loaded, 0);
    EXPECT_EQ(c.fft_opt_loaded, 0);
    EXPECT_EQ(c.noise_on, 1);

    const ModelParams& p = set->params;
    EXPECT_DOUBLE_EQ(p.vbreak, 12.0);
    EXPECT_DOUBLE_EQ(p.Tnorm, 25.0);
    EXPECT_DOUBLE_EQ(p.Rth, 250.0);
    EXPECT_DOUBLE_EQ(p.GT, 1e-5);
    EXPECT_DOUBLE_EQ(p.RgdT, 0.001);
    EXPECT_DOUBLE_EQ(set->default_n, 2.0);
    EXPECT_DOUBLE_EQ(set->default_w, 100.0);
    EXPECT_EQ(p.table_n, 1);
    EXPECT_EQ(p.table_w, 1);
    // Scaling curves: the factor at the reference geometry is 1, and the
    // Cgs factor follows the finger count.
    EXPECT_NEAR(spline1d_value(2.0, &p.scale_n[kTabCgs]), 1.0, 1e-6);
    EXPECT_NEAR(spline1d_value(4.0, &p.scale_n[kTabCgs]), 2.0, 1e-6);
    EXPECT_NEAR(spline1d_value(200.0, &p.scale_w[kTabRg]), 2.0, 1e-6);
    // Only the fitted scaling curves are kept; the input grids of table_n are left empty.
    for (const Grid1D& g : p.table_n_input) EXPECT_TRUE(g.x.empty());

    // 41 x 61 table; the spline passes through it (first data line).
    for (const Spline2D& s : set->spline) {
        // nx and ny count intervals, one fewer than the knots: 41 Vgs values give nx = 40, 61 Vds
        // values ny = 60.
        EXPECT_EQ(s.nx, 40);
        EXPECT_EQ(s.ny, 60);
    }
    EXPECT_NEAR(spline2d_value(-2.0, 0.1, &set->spline[kCgs]), 62.19061, 1e-4);
    EXPECT_NEAR(spline2d_value(-2.0, 0.1, &set->spline[kRi]), 3.478021, 1e-5);
    EXPECT_NEAR(spline2d_value(-2.0, 0.1, &set->spline[kRd]), 0.5087525, 1e-6);
    // The Fourier fits follow the table closely inside its range.
    const double ids = spline2d_value(-0.5, 3.0, &set->spline[kIds]);
    // The Fourier value at (-0.5, 3.0) must lie within 1 percent of the spline value there.
    EXPECT_NEAR(fourier2d_value(-0.5, 3.0, &set->fourier[kIds]), ids, 0.01 * ids);
    // Coefficients computed in this load carry no index checks; those read back from the cache do
    // (SecondLoadReadsTheCaches).
    for (const Fourier2D& f : set->fourier) EXPECT_FALSE(f.coefficients.checked);
    // Drain current over temperature: 41 x 61 x 5 knots.
    EXPECT_EQ(set->idsT_spline.nx, 40);
    EXPECT_EQ(set->idsT_spline.ny, 60);
    EXPECT_EQ(set->idsT_spline.nz, 4);
    EXPECT_NEAR(spline3d_value(-2.0, 0.2, -40.0, &set->idsT_spline), 0.0001907714, 1e-8);

    EXPECT_TRUE(has_info("dut: File format 1.2 detected."));
    // Info texts are compared whole, spacing and line ends included, such as the blank before the
    // colon in "dut :Ids_temp".
    EXPECT_TRUE(has_info("dut :Ids_temp nvgs=41, nvds=61, nt=5\n"));
    EXPECT_TRUE(has_info("dut : Scale table_n=5 table_w=5\n"));
    EXPECT_TRUE(has_info("dut: Writing out 3D spline bin coefficients..."));
    EXPECT_TRUE(has_info("dut: Writing bin FFT field...\n"));
    EXPECT_TRUE(has_info("dut : Generating FFT coefficients...\n"));
    // Cache names are appended to the full file name: ".fft2dbin" and ".spl2dbin" with a dot,
    // "3dsplbin" without.
    EXPECT_TRUE(fs::exists(file + ".fft2dbin"));
    EXPECT_TRUE(fs::exists(file + "3dsplbin"));
    EXPECT_TRUE(fs::exists(file + ".spl2dbin"));
    // Caches are written through temporary files that are gone afterwards.
    int entries = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        (void)e;
        ++entries;
    }
    // Four entries are the example and its three caches, so no temporary file from writing them is
    // left.
    EXPECT_EQ(entries, 4);
}

TEST_F(SimulationFileReader, SecondLoadReadsTheCaches) {
    const std::string file = dir.copy_example("fet_full.sim");
    HeldSet first, second;
    ASSERT_EQ(read_sim(first, file), LoadStatus::kLoaded);
    clear_messages();
    // The second read of the same path finds the caches, so none of the writing or generating
    // messages appear again.
    ASSERT_EQ(read_sim(second, file), LoadStatus::kLoaded) << all_errors();
    EXPECT_FALSE(has_info("Writing bin FFT field"));
    EXPECT_FALSE(has_info("Generating FFT coefficients"));
    EXPECT_FALSE(has_info("Writing out 3D spline"));
    for (int q = 0; q < kNumTableQuantities; ++q) {
        const Fourier2D& a = first->fourier[q];
        const Fourier2D& b = second->fourier[q];
        ASSERT_EQ(a.N1, b.N1);
        ASSERT_EQ(a.N2, b.N2);
        EXPECT_EQ(a.x0, b.x0);
        EXPECT_EQ(a.fy, b.fy);
        // Indices run from 0 to N1 and N2 inclusive, and the values must match exactly, the cache
        // holding the first load's coefficients.
        for (int i = 0; i <= a.N1; ++i)
            for (int j = 0; j <= a.N2; ++j) EXPECT_EQ(a.coefficients(i, j), b.coefficients(i, j));
        // Coefficients read back keep their index checks.
        EXPECT_TRUE(b.coefficients.checked);
    }
    const Spline3D& a = first->idsT_spline;
    const Spline3D& b = second->idsT_spline;
    // A loaded spline is held once, in the evaluation's packed block.
    EXPECT_TRUE(a.c.empty() && b.c.empty());
    ASSERT_TRUE(a.packed && b.packed);
    ASSERT_EQ(spline3d_packed_terms(a), spline3d_packed_terms(b));
    // The packed blocks must agree byte for byte, 4 bytes a term, and so must an evaluation
    // between knots.
    EXPECT_EQ(0, std::memcmp(a.packed, b.packed, 4 * spline3d_packed_terms(a)));
    EXPECT_EQ(spline3d_value(-0.7, 2.3, 60.0, &a), spline3d_value(-0.7, 2.3, 60.0, &b));
}

TEST_F(SimulationFileReader, SectionsExampleReadsTheReadyMadeSections) {
    const std::string file = dir.copy_example("fet_sections.sim");
    HeldSet set;
    ASSERT_EQ(read_sim(set, file), LoadStatus::kLoaded) << all_errors();
    const DeviceConfig& c = set->config;
    // This example carries ready-made FFT and smoothed-spline sections in 2D and 3D, each
    // announced by its "found" message, and no IDS_TEMP block.
    EXPECT_EQ(c.fft_opt_loaded, 1);
    EXPECT_EQ(c.smooth_loaded, 1);
    EXPECT_EQ(c.fft3d_opt_loaded, 1);
    EXPECT_EQ(c.smooth3d_loaded, 1);
    EXPECT_EQ(c.has_idsT, 0);
    EXPECT_TRUE(has_info("dut: FFT opt coefficients found!\n"));
    EXPECT_TRUE(has_info("dut: Spline smooth found!\n"));
    EXPECT_TRUE(has_info("dut: 3D FFT opt coefficients found!\n"));
    EXPECT_TRUE(has_info("dut: Spline 3D opt coefficients found!\n"));
    EXPECT_TRUE(has_info("dut: Writing out opt 3D spline bin coefficients..."));
    // The read-in 3D opt spline is still written to its own cache, "3doptsplbin".
    EXPECT_TRUE(fs::exists(file + "3doptsplbin"));

    const Fourier2D& ids = set->fourier_opt[kIds];
    // Harmonics 0 to 20 in each direction, over Vgs -3 to 5.2 and Vds up to 6.
    EXPECT_EQ(ids.N1, 20);
    EXPECT_EQ(ids.N2, 20);
    EXPECT_DOUBLE_EQ(ids.x0, -3.0);
    EXPECT_DOUBLE_EQ(ids.x1, 5.2);
    EXPECT_DOUBLE_EQ(ids.ymax, 6.0);
    EXPECT_DOUBLE_EQ(ids.coefficients(0, 1), -60.6609256);  // column 7 of the line "0 1"
    EXPECT_DOUBLE_EQ(set->fourier_opt[kRi].coefficients(0, 1), -0.22460987);
    // The ready-made series reproduces the table.
    const double table = spline2d_value(-0.4, 3.2, &set->spline[kIds]);
    // The series must stay within 2 percent of the table's spline at (-0.4, 3.2).
    EXPECT_NEAR(fourier2d_value(-0.4, 3.2, &ids), table, 0.02 * table);

    // The smoothed tables are fitted over their whole 13 x 17 grid.
    for (const Spline2D& s : set->spline_smooth) {
        // 13 x 17 knots give 12 x 16 intervals.
        EXPECT_EQ(s.nx, 12);
        EXPECT_EQ(s.ny, 16);
    }
    EXPECT_NEAR(spline2d_value(0.0, 6.0, &set->spline_smooth[kIds]), 134.4001, 1e-3);

    const Fourier3D& f3 = set->fourier3d_opt;
    // N1 = 6 and N3 = 2 harmonics, the third axis reaching zmax = 125.
    EXPECT_EQ(f3.N1, 6);
    EXPECT_EQ(f3.N3, 2);
    EXPECT_DOUBLE_EQ(f3.zmax, 125.0);
    EXPECT_DOUBLE_EQ(f3.coefficients(0, 0, 1), 55.1629362);

    // nz = 2 for three temperature knots, over 9 x 11 Vgs and Vds knots.
    EXPECT_EQ(set->idsT_spline_opt.nz, 2);
    EXPECT_EQ(set->idsT_spline_opt.nx, 8);
    EXPECT_EQ(set->idsT_spline_opt.ny, 10);
}

// ---------------------------------------------------------------------------
// Defaults and key lines
// ---------------------------------------------------------------------------

TEST_F(SimulationFileReader, DefaultsWhenTheFileSetsNothing) {
    HeldSet set;
    // The caller's default Cif, 2e-13, is what the set gets because the file sets none.
    ASSERT_EQ(read_sim(set, dir.write_file("plain.sim", simulation_text()), "dut", 2e-13),
              LoadStatus::kLoaded)
        << all_errors();
    const DeviceConfig& c = set->config;
    // Without key lines: resistances 0.1, inductances 1e-20, and Cpg, Cpd, Cdis and tau 0.
    for (double r : {c.Rg, c.Rd, c.Rs}) EXPECT_EQ(r, 0.1);
    for (double l : {c.Lg, c.Ld, c.Ls}) EXPECT_EQ(l, 1e-20);
    for (double v : {c.Cpg, c.Cpd, c.Cdis, c.tau}) EXPECT_EQ(v, 0.0);
    EXPECT_EQ(c.Cif, 2e-13);
    EXPECT_EQ(c.gate_diodes, 1);
    EXPECT_EQ(c.noise_on, 1);
    // Noise and temperature parameters keep their built-in values when the file has no block for
    // them.
    const double noise[5] = {0.8, 1e-10, 1.0, 1.0, 1.0};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(c.noise_params[i], noise[i]);
    EXPECT_EQ(c.temp_params[0], 3.0);
    EXPECT_EQ(c.temp_params[1], 1.11);
    EXPECT_EQ(c.temp_params[2], 0.01);
    EXPECT_EQ(c.has_idsT, 0);
    const ModelParams& p = set->params;
    EXPECT_EQ(p.Rth, 0.1);
    EXPECT_EQ(p.Cth, 1e-6);
    EXPECT_EQ(p.Tnorm, 0.0);
    EXPECT_EQ(p.vbreak, 80.0);
    EXPECT_EQ(p.temp_fit.pair[1].a, 0.00145728);
    EXPECT_EQ(p.temp_fit.pair[2].b, 0.841017);
    EXPECT_EQ(p.temp_fit.t_low, 253.0);
    EXPECT_EQ(p.temp_fit.t_high, 333.0);
    // No SCALE block: table_n is 0 and default_n and default_w are 1.
    EXPECT_EQ(p.table_n, 0);
    EXPECT_EQ(set->default_n, 1.0);
    EXPECT_EQ(set->default_w, 1.0);
    // A second read starts from the same defaults.
    ASSERT_EQ(read_sim(set, dir.write_file("keyed.sim", simulation_text("Rg = 3\n"))), LoadStatus::kLoaded);
    ASSERT_EQ(read_sim(set, dir.path() / "plain.sim"), LoadStatus::kLoaded);
    EXPECT_EQ(set->config.Rg, 0.1);
}

TEST_F(SimulationFileReader, KeyLinesAndTheirUnits) {
    auto rg = [](const ModelSet& s) { return s.config.Rg; };
    // Each case puts key lines into EXTRINSIC or a later section and reads one field back. A key's
    // name must be followed by white space: "Rg=4.5" is not read, nor is a negative, lower-case or
    // commented Rg. Ld and tau are scaled by 1e-12, Cpg by 1e-15, Cdis and GT by 1e-3; Cif, vbreak
    // and CdsT are taken as written. Lg = 0 and Rth = 0 become 1e-20 and 1e-12, and only
    // lower-case "device = mos" turns the gate diodes off.
    const struct {
        std::string extrinsic, middle;
        std::function<double(const ModelSet&)> field;
        double expected;
    } cases[] = {
        {"Rg = 4.5\n", "", rg, 4.5},
        {"Rg 4.5\n", "", rg, 4.5},
        {"Rg =4.5\n", "", rg, 4.5},
        {"Rg = 4.5 ! gate\n", "", rg, 4.5},
        {"Rg=4.5\n", "", rg, 0.1},
        {"Rg = -5\n", "", rg, 0.1},
        {"rg = 4.5\n", "", rg, 0.1},
        {"! Rg = 4.5\n", "", rg, 0.1},
        {"Lg = 0\n", "", [](const ModelSet& s) { return s.config.Lg; }, 1e-20},
        {"Ld = 45\n", "", [](const ModelSet& s) { return s.config.Ld; }, 45e-12},
        {"Cpg = 25\n", "", [](const ModelSet& s) { return s.config.Cpg; }, 25e-15},
        {"Cdis = 2\n", "", [](const ModelSet& s) { return s.config.Cdis; }, 0.002},
        {"Cif = 3e-14\n", "", [](const ModelSet& s) { return s.config.Cif; }, 3e-14},
        {"", "STRUCTURE\ndevice = mos\nDELAY\n", [](const ModelSet& s) { return 1.0 * s.config.gate_diodes; }, 0.0},
        {"", "STRUCTURE\ndevice = MOS\nDELAY\n", [](const ModelSet& s) { return 1.0 * s.config.gate_diodes; }, 1.0},
        {"", "STRUCTURE\nvbreak = 9.5\nDELAY\n", [](const ModelSet& s) { return s.params.vbreak; }, 9.5},
        {"", "DELAY\ntau = 3\n", [](const ModelSet& s) { return s.config.tau; }, 3e-12},
        {"", "DELAY\nTEMPERATURE\nRth = 0\n", [](const ModelSet& s) { return s.params.Rth; }, 1e-12},
        {"", "DELAY\nTEMPERATURE\nGT = 5\n", [](const ModelSet& s) { return s.params.GT; }, 0.005},
        {"", "DELAY\nTEMPERATURE\nCdsT = 0.25\n", [](const ModelSet& s) { return s.params.CdsT; }, 0.25},
    };
    for (const auto& k : cases) {
        clear_messages();
        HeldSet set;
        const std::string file = dir.write_file("k.sim", simulation_text(k.extrinsic, k.middle));
        ASSERT_EQ(read_sim(set, file), LoadStatus::kLoaded) << k.extrinsic << k.middle << all_errors();
        EXPECT_DOUBLE_EQ(k.field(*set), k.expected) << k.extrinsic << k.middle;
    }
}

TEST_F(SimulationFileReader, CommentsLineEndsAndHeaderForms) {
    // Carriage returns everywhere, comments of every kind, a header line
    // with trailing text, and a blank-led line at top level (a comment).
    std::string text =
        "! made by hand\r\n# another comment\r\n EXTRINSIC\r\nFILEFORMAT1.2\r\n\r\nEXTRINSIC\r\n"
        "Rg = 2.5\r\n! Rd = 7\r\n\r\n"
        "INTRINSIC   # the table\r\n"
        "! Vgs Vds ...\r\n";
    // Two Vgs by three Vds rows, with a tab after Vgs and six table columns, 3 to 8.
    for (double g : {-1.0, 0.0})
        for (double d : {0.0, 2.0, 4.0}) {
            text += std::to_string(g) + "\t" + std::to_string(d);
            for (int c = 3; c <= 8; ++c) text += " " + std::to_string(table_value(c, g, d));
            text += "\r\n";
        }
    HeldSet set;
    ASSERT_EQ(read_sim(set, dir.write_file("crlf.sim", text)), LoadStatus::kLoaded) << all_errors();
    EXPECT_EQ(set->config.Rg, 2.5);
    EXPECT_EQ(set->config.Rd, 0.1);
    // 2 Vgs and 3 Vds values give nx = 1 and ny = 2; Rd keeps its default because its line is a
    // comment.
    EXPECT_EQ(set->spline[kCgs].nx, 1);
    EXPECT_EQ(set->spline[kCgs].ny, 2);

    // The table header standing alone at top level, with a Unix line end.
    HeldSet bare;
    const std::string alone = "FILEFORMAT1.2\n\n" + intrinsic_table({0, 1}, {0, 1, 2}, 8);
    ASSERT_EQ(read_sim(bare, dir.write_file("alone.sim", alone)), LoadStatus::kLoaded) << all_errors();
    // Column 7 of the table is Ids, so at a knot the spline gives table_value(7, 1, 2).
    EXPECT_NEAR(spline2d_value(1.0, 2.0, &bare->spline[kIds]), table_value(7, 1.0, 2.0), 1e-4);
}

TEST_F(SimulationFileReader, NotASimulationFile) {
    // A FILEFORMAT line after EXTRINSIC, a file of comments and an empty file are all judged
    // another format with no message at all, so the registry can go on to the function-file reader
    // quietly.
    for (const std::string& text :
         {std::string("EXTRINSIC\nRg = 1\nFILEFORMAT1.2\n") + intrinsic_table({0, 1}, {0, 1}),
          std::string("! only a comment\n"), std::string("")}) {
        clear_messages();
        HeldSet set;
        EXPECT_EQ(read_sim(set, dir.write_file("f.txt", text)), LoadStatus::kNotThisFormat);
        EXPECT_TRUE(errors().empty());
        EXPECT_TRUE(infos().empty());
    }
}

TEST_F(SimulationFileReader, MissingFileOrDirectory) {
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {{(dir.path() / "absent.sim").string(), "No such file"},
                 {dir.path().string(), "It is a folder, not a regular file"},
                 {std::string(), "No file name given"}};
    for (const auto& c : cases) {
        clear_messages();
        HeldSet set;
        EXPECT_EQ(read_sim(set, c.path), LoadStatus::kFailed);
        ASSERT_EQ(errors().size(), 1u);
        EXPECT_EQ(errors()[0],
                  "dut: Cannot open simulation file: " + c.path + ". " + c.reason + ".");
        EXPECT_EQ(set->config.source_kind, kSourceUnusable);
    }
}

// ---------------------------------------------------------------------------
// Table sizes and columns
// ---------------------------------------------------------------------------

TEST_F(SimulationFileReader, TableSizesAreCountedFromTheData) {
    auto lines = [](int count) {
        std::string t = "FILEFORMAT1.2\nINTRINSIC\n";
        // Vgs repeats in pairs and Vds alternates 0 and 1, so six lines are three Vgs blocks of
        // two; the array allows at most seven lines.
        const double vgs[] = {0.0, 0.0, 0.1, 0.1, 0.2, 0.2, 0.3};
        for (int i = 0; i < count; ++i)
            t += std::to_string(vgs[i]) + " " + std::to_string(i % 2) + " 1 2 3 4 5 6\n";
        return t;
    };
    HeldSet six;
    ASSERT_EQ(read_sim(six, dir.write_file("six.sim", lines(6))), LoadStatus::kLoaded) << all_errors();
    EXPECT_EQ(six->spline[kCgs].nx, 2);  // n_vgs = 3
    EXPECT_EQ(six->spline[kCgs].ny, 1);  // n_vds = 2

    clear_messages();
    HeldSet seven;
    EXPECT_EQ(read_sim(seven, dir.write_file("seven.sim", lines(7))), LoadStatus::kFailed);
    const std::string seven_path = (dir.path() / "seven.sim").string();
    EXPECT_EQ(errors(),
              std::vector<std::string>{
                  "dut: n_vgs*n_vds!=n_all. Not a valid sim file! " + seven_path +
                  ": INTRINSIC: lines 3 to 9: 7 data lines are not a whole number of Vgs blocks "
                  "of 2 lines (the number of lines with the first line's Vgs, 0).\n"});
}

// The first pass compares the Vgs, Vds and temperature columns by their text
// and converts a value only where the text changes: the same numbers written
// in other forms ("-1", "-1.000", "-1e0", "+1", "-0") must give the same grid
// and the same fits as the plain file.
TEST_F(SimulationFileReader, NumbersWrittenInOtherFormsCountAlike) {
    // Four spellings: %g, three decimals, %g with "e0" appended, and an explicit sign with zero as
    // "-0". For -1 they give "-1", "-1.000", "-1e0" and "-1".
    auto spelled = [](double v, int form) {
        char text[32];
        switch (form % 4) {
            case 0: std::snprintf(text, sizeof text, "%g", v); break;
            case 1: std::snprintf(text, sizeof text, "%.3f", v); break;
            case 2: std::snprintf(text, sizeof text, "%ge0", v); break;
            default:
                if (v == 0.0) std::snprintf(text, sizeof text, "-0");
                else std::snprintf(text, sizeof text, v > 0 ? "+%g" : "%g", v);
        }
        return std::string(text);
    };
    const double vgs[] = {-1.0, -0.5, 0.0}, vds[] = {0.0, 1.0, 2.0, 3.0}, temps[] = {25.0, 75.0};
    // With vary set, the form follows the running row number, offset per column, so neighbouring
    // lines and columns spell the same value differently; the count runs on into IDS_TEMP.
    auto file_text = [&](bool vary) {
        std::string t = "FILEFORMAT1.2\nINTRINSIC\n";
        int row = 0;
        for (double g : vgs)
            for (double d : vds) {
                ++row;
                t += spelled(g, vary ? row : 0) + " " + spelled(d, vary ? row + 1 : 0);
                // The nine table values are the same in both files; only the Vgs, Vds and
                // temperature texts differ.
                for (int c = 0; c < 9; ++c) t += " " + std::to_string(10 + c + g * d + 0.1 * c * g);
                t += "\n";
            }
        t += "IDS_TEMP\n";
        for (double temp : temps)
            for (double g : vgs)
                for (double d : vds) {
                    ++row;
                    t += spelled(temp, vary ? row : 0) + " " + spelled(g, vary ? row + 2 : 0) + " " +
                         spelled(d, vary ? row + 3 : 0) + " " +
                         std::to_string(5 + g + d * temp / 50) + "\n";
                }
        return t;
    };
    HeldSet plain, varied;
    ASSERT_EQ(read_sim(plain, dir.write_file("plain.sim", file_text(false))), LoadStatus::kLoaded)
        << all_errors();
    ASSERT_EQ(read_sim(varied, dir.write_file("varied.sim", file_text(true))), LoadStatus::kLoaded)
        << all_errors();
    const Spline3D& t = varied->idsT_spline;
    // 3 Vgs, 4 Vds and 2 temperatures give 2, 3 and 1 intervals.
    EXPECT_EQ(varied->spline[kCgs].nx, 2);
    EXPECT_EQ(varied->spline[kCgs].ny, 3);
    EXPECT_EQ(t.nx, 2);
    EXPECT_EQ(t.ny, 3);
    EXPECT_EQ(t.nz, 1);
    const double points[][3] = {{-0.8, 0.3, 30.0}, {-1.0, 0.0, 25.0}, {0.0, 3.0, 75.0}, {-0.2, 2.7, 60.0}};
    // EXPECT_EQ on doubles: both files' fits must agree exactly, at knots and between them.
    for (const auto& p : points) {
        for (int q = 0; q < kNumTableQuantities; ++q)
            EXPECT_EQ(spline2d_value(p[0], p[1], &varied->spline[q]),
                      spline2d_value(p[0], p[1], &plain->spline[q]));
        EXPECT_EQ(spline3d_value(p[0], p[1], p[2], &t),
                  spline3d_value(p[0], p[1], p[2], &plain->idsT_spline));
    }
}

TEST_F(SimulationFileReader, OptionalColumns) {
    // Eight columns end with G; Rgd, Tauif and Rd have no column, and their splines give 0 at both
    // points tested.
    HeldSet eight;
    ASSERT_EQ(read_sim(eight, dir.write_file("e.sim", simulation_text("", "", "", 8))), LoadStatus::kLoaded);
    EXPECT_EQ(eight->config.has_rgd_column, 0);
    EXPECT_EQ(eight->config.has_rd_column, 0);
    for (TableQuantity q : {kRgd, kTauif, kRd}) {
        EXPECT_EQ(spline2d_value(-0.5, 1.5, &eight->spline[q]), 0.0);
        EXPECT_EQ(spline2d_value(0.0, 3.0, &eight->spline[q]), 0.0);
    }
    EXPECT_NEAR(spline2d_value(-0.5, 1.0, &eight->spline[kG]), table_value(8, -0.5, 1.0), 1e-4);

    // Ten columns bring the Rgd and Tauif columns but not Rd.
    HeldSet ten;
    ASSERT_EQ(read_sim(ten, dir.write_file("t.sim", simulation_text("", "", "", 10))), LoadStatus::kLoaded);
    EXPECT_EQ(ten->config.has_rgd_column, 1);
    EXPECT_EQ(ten->config.has_rd_column, 0);
    EXPECT_NEAR(spline2d_value(0.0, 3.0, &ten->spline[kTauif]), table_value(10, 0.0, 3.0), 1e-4);

    // Values after the eleventh are ignored.
    std::string twelve = "FILEFORMAT1.2\nINTRINSIC\n";
    // Columns 3 to 11 hold 1 to 9, so Rd, column 11, is 9 everywhere and the twelfth value, 99, is
    // dropped.
    for (int g = 0; g < 2; ++g)
        for (int d = 0; d < 2; ++d) twelve += std::to_string(g) + " " + std::to_string(d) + " 1 2 3 4 5 6 7 8 9 99\n";
    HeldSet wide;
    ASSERT_EQ(read_sim(wide, dir.write_file("w.sim", twelve)), LoadStatus::kLoaded) << all_errors();
    EXPECT_EQ(wide->config.has_rd_column, 1);
    EXPECT_NEAR(spline2d_value(0.5, 0.5, &wide->spline[kRd]), 9.0, 1e-6);
}

// ---------------------------------------------------------------------------
// IDS_TEMP and SCALE
// ---------------------------------------------------------------------------

std::string ids_temp_text(const std::vector<double>& temps, const std::vector<double>& vgs,
                          const std::vector<double>& vds, const char* extra = "") {
    // Temperature runs outermost, then Vgs, then Vds, with Ids = 10 + Vgs + Vds - 0.01 T; extra
    // adds values to every line.
    std::string t = "IDS_TEMP\n! T Vgs Vds Ids\n";
    for (double T : temps)
        for (double g : vgs)
            for (double d : vds)
                t += std::to_string(T) + " " + std::to_string(g) + " " + std::to_string(d) + " " +
                     std::to_string(10 + g + d - 0.01 * T) + extra + "\n";
    return t;
}

TEST_F(SimulationFileReader, IdsTempIsCountedAndChecked) {
    HeldSet ok;
    const std::string good =
        simulation_text("", "", ids_temp_text({0, 25, 50}, {-1, 0}, {0, 1, 2, 3}));
    // Three temperatures give nz = 2; at Vgs 0, Vds 2, T 25 the current is 10 + 0 + 2 - 0.25 =
    // 11.75.
    ASSERT_EQ(read_sim(ok, dir.write_file("ok.sim", good)), LoadStatus::kLoaded) << all_errors();
    EXPECT_TRUE(has_info("dut :Ids_temp nvgs=2, nvds=4, nt=3\n"));
    EXPECT_EQ(ok->idsT_spline.nz, 2);
    EXPECT_NEAR(spline3d_value(0.0, 2.0, 25.0, &ok->idsT_spline), 10 + 2 - 0.25, 1e-5);

    // One line too few in the last block.
    std::string short_text = good;
    short_text.erase(short_text.rfind("50.000000 0.000000 3.000000"));
    clear_messages();
    HeldSet bad;
    EXPECT_EQ(read_sim(bad, dir.write_file("bad.sim", short_text)), LoadStatus::kFailed);
    EXPECT_EQ(errors(),
              std::vector<std::string>{
                  "VELKA IdsT error: Not a valid sim file! dut: " + (dir.path() / "bad.sim").string() +
                  ": IDS_TEMP: lines 18 to 40: 23 data lines are not nt x nvgs x nvds = 3 x 2 x 4 "
                  "(counted from the changes of temperature and Vgs and the lines of the first Vgs "
                  "block); every temperature needs the same Vgs x Vds grid.\n"});

    // Five values are allowed, six are not.
    clear_messages();
    HeldSet five;
    // " 7" makes five values a line and loads; " 7 8" makes six and fails with a message that
    // names neither instance nor file.
    EXPECT_EQ(read_sim(five, dir.write_file("five.sim", simulation_text("", "", ids_temp_text({0, 1}, {0, 1}, {0, 1}, " 7")))), LoadStatus::kLoaded) << all_errors();
    clear_messages();
    HeldSet six;
    EXPECT_EQ(read_sim(six, dir.write_file("six.sim", simulation_text("", "", ids_temp_text({0, 1}, {0, 1}, {0, 1}, " 7 8")))), LoadStatus::kFailed);
    EXPECT_EQ(errors(), std::vector<std::string>{"VELKA IdsT: Too many lines in sim file!\n"});
}

std::string scale_row(double x, int values = 19) {
    // A row holds x, then 1x to (values - 1)x: 19 values by default, the first being the N or W
    // itself.
    std::string r = std::to_string(x);
    for (int k = 1; k < values; ++k) r += " " + std::to_string(k * x);
    return r + "\n";
}

TEST_F(SimulationFileReader, ScaleRows) {
    // The second table_n row has 20 values: the read still loads but reports too many scaling
    // values. Three table_n rows and two table_w rows give curves of 2 and 1 intervals.
    const std::string scale = "SCALE\ndefault_n = 4\ndefault_w = 50\ntable_n\n! N ...\n" +
                              scale_row(1) + scale_row(2, 20) + scale_row(4) + "\ntable_w\n" +
                              scale_row(25) + scale_row(50);  // ends with the file
    HeldSet set;
    ASSERT_EQ(read_sim(set, dir.write_file("s.sim", simulation_text("", "", scale))), LoadStatus::kLoaded)
        << all_errors();
    EXPECT_EQ(errors(), std::vector<std::string>{"dut table_n: Too many scaling values!\n"});
    EXPECT_TRUE(has_info("dut : Scale table_n=3 table_w=2\n"));
    EXPECT_EQ(set->default_n, 4.0);
    EXPECT_EQ(set->default_w, 50.0);
    EXPECT_EQ(set->params.scale_n[0].n, 2);
    EXPECT_EQ(set->params.scale_w[0].n, 1);
    // Column k + 2 of the rows is curve k.
    EXPECT_NEAR(spline1d_value(2.0, &set->params.scale_n[kTabCpd]), 36.0, 1e-4);
    EXPECT_NEAR(spline1d_value(50.0, &set->params.scale_w[kTabRth]), 50.0, 1e-3);

    // The line right after the empty line that ends the table_n block is
    // looked at only for table_w: a key line there is passed over, the same
    // key line further on is applied.
    {
        const std::string rows_n = "table_n\n" + scale_row(1) + scale_row(2) + "\n";
        const std::string rows_w = "table_w\n" + scale_row(25) + scale_row(50);
        const struct {
            std::string scale;
            double default_w;
        } placed[] = {
            {"SCALE\n" + rows_n + "default_w = 7\n" + rows_w, 1.0},
            {"SCALE\n" + rows_n + "! note\ndefault_w = 7\n" + rows_w, 7.0},
        };
        for (const auto& p : placed) {
            clear_messages();
            HeldSet k;
            ASSERT_EQ(read_sim(k, dir.write_file("k.sim", simulation_text("", "", p.scale))), LoadStatus::kLoaded)
                << all_errors();
            EXPECT_EQ(k->default_w, p.default_w) << p.scale;
            // Both placements leave table_w with one curve of one interval; only default_w
            // differs.
            EXPECT_EQ(k->params.table_w, 1);
            EXPECT_EQ(k->params.scale_w[0].n, 1);
        }
    }

    // A row with too few values, or a single row, fails with the section named.
    for (const std::string& bad : {"SCALE\ntable_n\n" + scale_row(1) + scale_row(2, 10) + "\n",
                                  "SCALE\ntable_w\n" + scale_row(1) + "\n",
                                  "SCALE\ntable_n\n" + scale_row(2) + scale_row(1) + "\n"}) {
        clear_messages();
        HeldSet b;
        EXPECT_EQ(read_sim(b, dir.write_file("b.sim", simulation_text("", "", bad))), LoadStatus::kFailed) << bad;
        EXPECT_TRUE(has_error("dut: ")) << all_errors();
        EXPECT_TRUE(has_error(": SCALE")) << all_errors();
    }
}

// ---------------------------------------------------------------------------
// Bad data: every fault is named with instance, file and section
// ---------------------------------------------------------------------------

TEST_F(SimulationFileReader, BadTablesAreRefusedWithTheirSection) {
    // table2 is just the format line and the INTRINSIC heading; the first cases add 2 x 2 grids of
    // eight values with one thing wrong each: a single Vgs or Vds, Vds falling within a block,
    // nan, 3e99, a short or long row, or a word.
    const std::string table2 = "FILEFORMAT1.2\nINTRINSIC\n";
    // Later cases: no table or only a comment under INTRINSIC, IDS_TEMP with one temperature,
    // falling temperatures or a short line, bad harmonic counts or values in the FFT and smoothed
    // sections, table_n twice, and a second EXTRINSIC and INTRINSIC made by dropping the
    // 14-character format line from another simulation_text.
    const struct {
        std::string text;
        const char* section;
    } cases[] = {
        {table2 + "0 0 1 2 3 4 5 6\n0 1 1 2 3 4 5 6\n", "INTRINSIC"},                  // one Vgs
        {table2 + "0 0 1 2 3 4 5 6\n1 0 1 2 3 4 5 6\n", "INTRINSIC"},                  // one Vds
        {table2 + "0 1 1 2 3 4 5 6\n0 0 1 2 3 4 5 6\n1 1 1 2 3 4 5 6\n1 0 1 2 3 4 5 6\n", "INTRINSIC"},
        {table2 + "0 0 1 2 3 4 5 6\n0 1 1 2 3 4 5 6\n1 0 1 2 nan 4 5 6\n1 1 1 2 3 4 5 6\n", "INTRINSIC"},
        {table2 + "0 0 1 2 3 4 5 6\n0 1 1 2 3 4 5 6\n1 0 1 2 3e99 4 5 6\n1 1 1 2 3 4 5 6\n", "INTRINSIC"},
        {table2 + "0 0 1 2 3 4 5 6\n0 1 1 2 3 4 5\n1 0 1 2 3 4 5 6\n1 1 1 2 3 4 5 6\n", "INTRINSIC"},
        {table2 + "0 0 1 2 3 4 5 6\n0 1 1 2 3 4 5 6 7\n1 0 1 2 3 4 5 6\n1 1 1 2 3 4 5 6\n", "INTRINSIC"},
        {table2 + "0 0 1 2 3 4 5 6\n0 1 1 x 3 4 5 6\n1 0 1 2 3 4 5 6\n1 1 1 2 3 4 5 6\n", "INTRINSIC"},
        {"FILEFORMAT1.2\nEXTRINSIC\nRg = 1\n", "INTRINSIC"},                              // no table
        {"FILEFORMAT1.2\nINTRINSIC\n! nothing\n", "INTRINSIC"},
        {simulation_text() + ids_temp_text({0}, {0, 1}, {0, 1}), "IDS_TEMP"},            // one T
        {simulation_text() + ids_temp_text({1, 0}, {0, 1}, {0, 1}), "IDS_TEMP"},         // T falls
        {simulation_text() + "IDS_TEMP\n0 0 0 1\n0 0 1\n0 1 0 1\n0 1 1 1\n1 0 0 1\n1 0 1 1\n1 1 0 1\n1 1 1 1\n", "IDS_TEMP"},
        {simulation_text() + "INTRINSIC_FFT_2D\nx\nN = 0 = 4\n", "INTRINSIC_FFT_2D"},
        {simulation_text() + "INTRINSIC_FFT_2D\nx\nN = 4\n", "INTRINSIC_FFT_2D"},
        {simulation_text() + "INTRINSIC_FFT_2D\nx\nN = 2000000000 = 2000000000\n", "INTRINSIC_FFT_2D"},
        {simulation_text() + "INTRINSIC_FFT_2D\nx\nN = 1 = 1\na = 0 = 1\nb = 0 = 1\nc = 0 = 1\nd = 0 = 1\ne = 1 = 1\n\n\n0 0 1 2 3 4 5 6\n", "INTRINSIC_FFT_2D"},
        {simulation_text() + "INTRINSIC_FFT_2D\nx\nN = 1 = 1\na = 0 = inf\n", "INTRINSIC_FFT_2D"},
        {simulation_text() + "INTRINSIC_SPLINE_2D_SMOOTH\nx\nN = 0 = 3\n", "INTRINSIC_SPLINE_2D_SMOOTH"},
        {simulation_text() + "INTRINSIC_SPLINE_2D_SMOOTH\nx\nN = 1 = 1\n\n\n\n0 0 1 2 3 4 5 6\n0 1 1 2 3 4 5 6\n0 0 1 2 3 4 5 6\n1 1 1 2 3 4 5 6\n", "INTRINSIC_SPLINE_2D_SMOOTH"},
        {simulation_text() + "INTRINSIC_FFT_3D\nN = 1 = -1 = 1\n", "INTRINSIC_FFT_3D"},
        {simulation_text() + "INTRINSIC_SPLINE_3D_SMOOTH\nn = 1 = 2 = 2\n", "INTRINSIC_SPLINE_3D_SMOOTH"},
        {simulation_text() + "INTRINSIC_SPLINE_3D_SMOOTH\nn = 2 = 2 = 2\n0 0 0 1\n", "INTRINSIC_SPLINE_3D_SMOOTH"},
        {simulation_text() + "SCALE\ntable_n\n" + scale_row(1) + scale_row(2) + "\ntable_n\n" + scale_row(1) + scale_row(2), "SCALE"},
        {simulation_text() + simulation_text().substr(14), "INTRINSIC"},                 // two tables
    };
    for (const auto& k : cases) {
        clear_messages();
        HeldSet set;
        const std::string file = dir.write_file("bad.sim", k.text);
        EXPECT_EQ(read_sim(set, file), LoadStatus::kFailed) << k.text;
        ASSERT_FALSE(errors().empty()) << k.text;
        const std::string& last = errors().back();
        // rfind at position 0 matches only a prefix: instance, path, then the section and ": ".
        EXPECT_EQ(last.rfind("dut: " + file + ": " + k.section + ": ", 0), 0u)
            << last << "\n" << k.text;
    }
}

TEST_F(SimulationFileReader, FewHarmonicsInASectionAreRefusedBeforeEvaluation) {
    // N1 = 0 would make every later evaluation of the series end the
    // simulator; the read refuses it instead.
    const std::string text = simulation_text() +
        "INTRINSIC_FFT_2D\nx\nN1, N2 = 0 = 2\nx = 0 = 1\ny = 0 = 1\np = 0 = 2\nq = 0 = 2\nf = 0.5 = 0.5\n\n\n";
    HeldSet set;
    EXPECT_EQ(read_sim(set, dir.write_file("n0.sim", text)), LoadStatus::kFailed);
    EXPECT_TRUE(has_error("INTRINSIC_FFT_2D: line 18: harmonic index 0 is out of range"))
        << all_errors();
}

// Coefficient fields sized by the file that the memory at hand cannot hold
// fail the load with a message naming the section; they never end the
// process. The child process runs with its address space capped a little
// above what it uses, so that the section's fields cannot all be created.
TEST_F(SimulationFileReader, MemoryShortageForSectionFieldsFailsTheLoad) {
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer reserves its shadow memory up front and cannot run
    // in an address space capped near what the process uses.
    GTEST_SKIP() << "not under AddressSanitizer";
#endif
    constexpr int kHarmonics = 300;              // 301 x 301 doubles a record
    constexpr long kHeadroomBytes = 3L << 20;  // less than the nine records
    std::string text = simulation_text() +
        "INTRINSIC_FFT_2D\nx\nN = 300 = 300\na = 0 = 1\nb = 0 = 1\nc = 0 = 1\nd = 0 = 1\n"
        "e = 1 = 1\n\n\n";
    const std::string row = "0 0 1 2 3 4 5 6\n";
    // 301 x 301 = 90601 rows follow the key lines, so the read gets as far as creating the
    // section's fields.
    for (int k = 0; k < (kHarmonics + 1) * (kHarmonics + 1); ++k) text += row;
    const std::string file = dir.write_file("large.sim", text);
    // Exit status 0: the load failed with the message; 1 would be a fatal
    // diagnostic, 2 a load that did not fail or said nothing.
    auto load_with_capped_memory = [&] {
        std::freopen("/dev/null", "r", stdin);
        // In the child, internal diagnostics go to the default handling with the default fatal
        // threshold instead of the collecting sink.
        install_error_sink(nullptr, kDefaultFatalThreshold);
        long pages = 0;
        // The first field of /proc/self/statm is the process's total size in pages; the cap is
        // that size in bytes plus 3 MiB.
        std::FILE* statm = std::fopen("/proc/self/statm", "r");
        // Exit code 3 marks a set-up failure, apart from codes 0 to 2.
        if (!statm || std::fscanf(statm, "%ld", &pages) != 1) std::_Exit(3);
        std::fclose(statm);
        const auto cap = static_cast<rlim_t>(pages * sysconf(_SC_PAGESIZE) + kHeadroomBytes);
        const rlimit limit{cap, cap};
        if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
        HeldSet set;
        const bool failed = read_sim(set, file) == LoadStatus::kFailed;
        const bool reported = has_error("dut: " + file + ": INTRINSIC_FFT_2D: not enough memory");
        std::_Exit(failed && reported ? 0 : 2);
    };
    // The threadsafe style runs the child by starting the test binary again rather than forking
    // the running process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(load_with_capped_memory(), testing::ExitedWithCode(0), "");
}

TEST_F(SimulationFileReader, LongLinesContinueAsTheNextLine) {
    // A comment of 600 characters: its last 101 characters become a line of
    // their own, here a key line.
    std::string comment = "! " + std::string(497, 'x');
    // The length must stay 499: the test expects the long line to be split right there, so "Rg =
    // 6.5" starts the next line; at another length Rg would stay 0.1.
    ASSERT_EQ(comment.size(), 499u);
    const std::string text = "FILEFORMAT1.2\nEXTRINSIC\n" + comment + "Rg = 6.5\n" +
                             intrinsic_table({0, 1}, {0, 1}, 8);
    HeldSet set;
    ASSERT_EQ(read_sim(set, dir.write_file("long.sim", text)), LoadStatus::kLoaded) << all_errors();
    EXPECT_EQ(set->config.Rg, 6.5);

    // A huge single line of junk fails cleanly.
    HeldSet junk;
    // 200000 digits on one data line.
    EXPECT_EQ(read_sim(junk, dir.write_file("junk.sim", "FILEFORMAT1.2\nINTRINSIC\n" +
                                                          std::string(200000, '7') + "\n")),
              LoadStatus::kFailed);
}

}  // namespace

namespace {

using namespace datafile_test;

class HandWrittenFiles : public DataFileTest {
protected:
    // Only info messages containing "unknown": the reports of unknown keys and headings and the
    // closing notice.
    std::vector<std::string> unknown_infos() const {
        std::vector<std::string> out;
        for (const std::string& m : infos())
            if (m.find("unknown") != std::string::npos) out.push_back(m);
        return out;
    }
};

// Lines the format does not read are still ignored as before, but each is
// reported once, in a form a checker can parse.
TEST_F(HandWrittenFiles, UnknownKeysAndHeadingsAreReportedOnce) {
    const std::string text =
        "FILEFORMAT1.2\n"                       // 1
        "EXTRINSIC\n"                           // 2
        "Rg=1.2\n"                              // 3
        "Rss = 3\n"                             // 4
        "STRUCTURE\n"                           // 5
        "vbreak = 12\n"                         // 6
        "delay\n"                               // 7
        "tau 2.5\n"                             // 8
        "TEMPERATURE\n"                         // 9
        "Rth = 250\n"                           // 10
        "Cthh = 3\n" +                          // 11
        intrinsic_table({-1.0, 0.0}, {0.0, 1.0}) +  // 12..16
        "SCALE\n"                               // 17
        "default_m = 2\n"                       // 18
        "Title of this device\n";               // 19
    const std::string file = dir.write_file("hand.sim", text);
    HeldSet set;
    ASSERT_EQ(read_sim(set, file), LoadStatus::kLoaded) << all_errors();
    const std::string p = "dut: " + file + ": ";
    EXPECT_EQ(unknown_infos(),
              (std::vector<std::string>{
                  p + "EXTRINSIC: line 3: unknown key \"Rg=1.2\" ignored.\n",
                  p + "EXTRINSIC: line 4: unknown key \"Rss\" ignored.\n",
                  p + "line 7: unknown section heading \"delay\" ignored.\n",
                  p + "STRUCTURE: line 8: unknown key \"tau\" ignored.\n",
                  p + "TEMPERATURE: line 11: unknown key \"Cthh\" ignored.\n",
                  p + "SCALE: line 18: unknown key \"default_m\" ignored.\n",
                  p + "SCALE: line 19: unknown key \"Title\" ignored.\n",
              }));
    // Still read as the format defines: Rg keeps its default, tau is not set.
    EXPECT_DOUBLE_EQ(set->config.Rg, 0.1);
    EXPECT_DOUBLE_EQ(set->config.tau, 0.0);
    EXPECT_DOUBLE_EQ(set->params.Rth, 250.0);
    EXPECT_TRUE(errors().empty()) << all_errors();
}

TEST_F(HandWrittenFiles, UnknownReportsAreBoundedPerLoad) {
    std::string keys;
    for (int k = 0; k < 30; ++k) keys += "Key" + std::to_string(k) + " = 1\n";
    const std::string file = dir.write_file("many.sim", simulation_text(keys));
    HeldSet set;
    ASSERT_EQ(read_sim(set, file), LoadStatus::kLoaded) << all_errors();
    const std::vector<std::string> reported = unknown_infos();
    ASSERT_EQ(reported.size(), 21u);
    EXPECT_EQ(reported[19], "dut: " + file + ": EXTRINSIC: line 22: unknown key \"Key19\" ignored.\n");
    EXPECT_EQ(reported[20], "dut: " + file + ": ... further unknown keys and section headings ignored.\n");
    // Control characters and long text are shown short and on one line.
    clear_messages();
    const std::string odd = dir.write_file(
        "odd.sim", simulation_text("K\x01\"" + std::string(100, 'x') + " = 1\n"));
    HeldSet second;
    ASSERT_EQ(read_sim(second, odd), LoadStatus::kLoaded) << all_errors();
    ASSERT_EQ(unknown_infos().size(), 1u);
    EXPECT_EQ(unknown_infos()[0], "dut: " + odd + ": EXTRINSIC: line 3: unknown key \"K??" +
                                      std::string(37, 'x') + "\" ignored.\n");
}

// The examples are read without a single unknown key or heading.
TEST_F(HandWrittenFiles, ExamplesHaveNoUnknownLines) {
    // Each example must load without a single unknown-key or heading report.
    for (const char* name : {"fet_full.sim", "fet_sections.sim", "fet_small8.sim"}) {
        clear_messages();
        HeldSet set;
        ASSERT_EQ(read_sim(set, dir.copy_example(name)), LoadStatus::kLoaded) << name << ": " << all_errors();
        EXPECT_TRUE(unknown_infos().empty()) << name << ": " << unknown_infos()[0];
    }
}

// Files written with CR LF, with CR alone, and with a UTF-8 byte-order mark
// read exactly like the same file with LF line ends.
TEST_F(HandWrittenFiles, LineEndsAndByteOrderMarkReadAlike) {
    const std::string lf = simulation_text("Rg = 4.5\nCpg = 30\n", "DELAY\ntau = 2\n");
    // The reference text with every LF replaced by the given line end.
    auto replaced = [&](const std::string& end) {
        std::string out;
        for (char c : lf) out += c == '\n' ? end : std::string(1, c);
        return out;
    };
    HeldSet reference;
    ASSERT_EQ(read_sim(reference, dir.write_file("lf.sim", lf)), LoadStatus::kLoaded) << all_errors();
    // The UTF-8 byte-order mark, alone or with CR line ends; the last variant also drops the final
    // CR.
    const std::string bom = "\xEF\xBB\xBF";
    const struct {
        const char* name;
        std::string text;
    } variants[] = {
        {"crlf.sim", replaced("\r\n")},
        {"cr.sim", replaced("\r")},
        {"bom.sim", bom + lf},
        {"bom_cr.sim", bom + replaced("\r")},
        {"cr_no_last_end.sim", replaced("\r").substr(0, replaced("\r").size() - 1)},
    };
    for (const auto& v : variants) {
        SCOPED_TRACE(v.name);
        clear_messages();
        HeldSet set;
        ASSERT_EQ(read_sim(set, dir.write_file(v.name, v.text)), LoadStatus::kLoaded) << all_errors();
        // Some info must appear, yet none about unknown lines, so the byte-order mark does not
        // make the first line unknown.
        EXPECT_TRUE(infos().size() > 0 && unknown_infos().empty());
        EXPECT_EQ(set->config.Rg, 4.5);
        EXPECT_EQ(set->config.Cpg, reference->config.Cpg);
        EXPECT_EQ(set->config.tau, 2e-12);
        for (int q = 0; q < kNumTableQuantities; ++q)
            EXPECT_EQ(spline2d_value(-0.3, 1.7, &set->spline[q]),
                      spline2d_value(-0.3, 1.7, &reference->spline[q]));
    }
}

}  // namespace
