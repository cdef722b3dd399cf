// Set-up, callback preamble and release as a host sees them: banner and
// loading messages, shared sets, interpolation-kind and parameter checks,
// release and reload.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>

#include "host/plugin_fixture.h"

using namespace velka;

namespace {

using velka_test::PluginTest;

// Only the opening of the banner is fixed here. The first test also checks the banner's line count
// and its closing rule, so the text between them can change without breaking this constant.
constexpr const char* kBanner =
    "--------------------\n"
    "VELKA V 2.14\n";

// Matches each recorded information message exactly. For a message that carries more text after a
// known start, count_prefix is used instead.
bool has_info(const std::string& text) {
    for (const std::string& s : sim::SubstituteHost::instance().infos)
        if (s == text) return true;
    return false;
}

// rfind with start position 0 can only match at position 0, so it works as a starts-with test, and
// the bool adds 1 or 0. For example, the prefix "T1: Scaling" counts "T1: Scaling with N!" but not
// "T2: Scaling with N!".
int count_prefix(const std::vector<std::string>& messages, const std::string& prefix) {
    int n = 0;
    for (const std::string& s : messages) n += s.rfind(prefix, 0) == 0;
    return n;
}

using SetupTest = PluginTest;

// Two instances that name the same path share one loaded set. The banner and the loading message
// therefore appear only for the first pre-analysis call.
TEST_F(SetupTest, FirstLoadShowsBannerAndLoadingMessageSharedFileLoadsOnce) {
    const std::string file = write_device("dev.sim");
    sim::Instance t1("T1"), t2("T2");
    t1.set_file(file);
    t2.set_file(file);

    EXPECT_EQ(sim::call_pre(def(), t1), 1);
    ASSERT_FALSE(host().infos.empty());
    // The banner is the first information message that the first load records.
    const std::string& banner = host().infos.front();
    EXPECT_EQ(banner.rfind(kBanner, 0), 0u) << banner;
    // The banner has five line ends: two come from kBanner and one from the closing rule checked
    // next, which leaves exactly two more lines between them.
    EXPECT_EQ(std::count(banner.begin(), banner.end(), '\n'), 5);
    // The closing rule is 20 dashes plus a line end, 21 characters, taken from the end of the
    // banner.
    EXPECT_EQ(banner.substr(banner.size() - 21), "--------------------\n");
    EXPECT_TRUE(has_info("T1: rel. 071204, loading dev.sim."));
    EXPECT_TRUE(host().errors.empty());

    // Clearing the record here means the following checks see only what the second instance's
    // calls produce.
    host().reset_record();
    EXPECT_EQ(sim::call_pre(def(), t2), 1);
    EXPECT_TRUE(host().infos.empty());  // found: nothing loaded, no banner
    // A later analysis callback on the sharing instance must not reload the set or print anything
    // either.
    EXPECT_EQ(sim::call_linear(def(), t2, 1e9), 1);
    EXPECT_TRUE(host().infos.empty());
}

// The registry compares file names as text. A "." component makes a different name for the same
// file, so each spelling loads its own set and shows its own loading message, while the banner
// still appears only once.
TEST_F(SetupTest, TwoSpellingsOfOnePathAreTwoSets) {
    const std::string file = write_device("dev.sim");
    const std::string other = (scratch_.path() / "." / "dev.sim").string();
    sim::Instance t1("T1"), t2("T2");
    t1.set_file(file);
    t2.set_file(other);
    EXPECT_EQ(sim::call_pre(def(), t1), 1);
    EXPECT_EQ(sim::call_pre(def(), t2), 1);
    // The loading message shows only the last component of the path, so both spellings print
    // "dev.sim".
    EXPECT_EQ(count_prefix(host().infos, "T1: rel. 071204, loading dev.sim."), 1);
    EXPECT_EQ(count_prefix(host().infos, "T2: rel. 071204, loading dev.sim."), 1);
    EXPECT_EQ(count_prefix(host().infos, "--------------------\nVELKA"), 1);
}

// A relative name has no folder to strip, so the message shows it as given. The working folder is
// switched so that the relative name opens the scratch copy.
TEST_F(SetupTest, FileNameWithoutFolderIsShownWhole) {
    write_device("plain.sim");
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(scratch_.path());
    sim::Instance t1("T1");
    t1.set_file("plain.sim");
    EXPECT_EQ(sim::call_pre(def(), t1), 1);
    // The working folder is restored directly after the call and before the checks, so a failing
    // expectation cannot leave later tests running in the scratch folder.
    std::filesystem::current_path(before);
    EXPECT_TRUE(has_info("T1: rel. 071204, loading plain.sim."));
}

// When the host says this is not the first iteration, pre-analysis returns 1 without loading and
// without checking the file name. At the first iteration, an instance with no file is refused.
TEST_F(SetupTest, PreAnalysisOnlyAtTheFirstIteration) {
    const std::string file = write_device("dev.sim");
    sim::Instance t1("T1"), nofile("T2");
    t1.set_file(file);
    host().first_iteration_answer = 0;
    EXPECT_EQ(sim::call_pre(def(), t1), 1);
    EXPECT_TRUE(host().infos.empty());
    EXPECT_TRUE(host().errors.empty());

    host().first_iteration_answer = 1;
    // nofile never received a file name. The errors vector must hold that one message and nothing
    // else.
    EXPECT_EQ(sim::call_pre(def(), nofile), 0);
    EXPECT_EQ(host().errors, std::vector<std::string>{"Please specify a filename!"});
}

TEST_F(SetupTest, InterpolationKindChecks) {
    struct Case {
        double simtype;
        int result;
        const char* error;  // null: none
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Kinds 0, 3 and 4 are refused with an "Unloaded" message. Values outside 0 to 4, NaN
    // included, are refused as unknown, with the value printed in the message.
    const Case cases[] = {
        {1.0, 1, nullptr},
        {1.9, 1, nullptr},  // counts as 1
        {2.0, 1, nullptr},  // the reader fits Fourier series to every table
        {3.0, 0, "T1: Unloaded opt splines used!\n"},
        {4.0, 0, "T1: Unloaded opt FFT used!\n"},
        {0.0, 0, "T1: Unloaded functions used!\n"},
        {7.0, 0, "T1: Simtype(=7) unknown, use 0 to 4!\n"},
        {-1.0, 0, "T1: Simtype(=-1) unknown, use 0 to 4!\n"},
        {nan, 0, "T1: Simtype(=nan) unknown, use 0 to 4!\n"},
    };
    const std::string file = write_device("dev.sim");
    for (const Case& c : cases) {
        // std::to_string may print the NaN case as "nan" or "-nan". It only labels the trace; the
        // messages compared below use the plugin's own spelling.
        SCOPED_TRACE("Simtype " + std::to_string(c.simtype));
        sim::Instance t1("T1");
        t1.set_file(file);
        t1.set("Simtype", c.simtype);
        host().reset_record();
        // A refused kind returns 0 and records exactly one error message. An accepted kind records
        // none.
        EXPECT_EQ(sim::call_pre(def(), t1), c.result);
        if (c.error)
            EXPECT_EQ(host().errors, std::vector<std::string>{c.error});
        else
            EXPECT_TRUE(host().errors.empty());
    }
}

// An instance that shares a set loaded for another must not evaluate an
// interpolation kind the set lacks, whichever callback meets it first.
TEST_F(SetupTest, SharedSetIsCheckedForEachInstancesKind) {
    // t1 loads the set with the default kind. t2 and t3 reach it only through analysis callbacks,
    // and each of those callbacks must check the calling instance's own kind rather than rely on
    // the check made at load.
    const std::string file = write_device("dev.sim");
    sim::Instance t1("T1"), t2("T2"), t3("T3");
    t1.set_file(file);
    t2.set_file(file);
    t2.set("Simtype", 3);
    t3.set_file(file);
    t3.set("Simtype", 9);
    ASSERT_EQ(sim::call_pre(def(), t1), 1);
    double v[21];
    velka_test::interior_bias(v);
    host().reset_record();
    // Each refused callback returns 0 before stamping anything. The three empty call lists below
    // confirm this for harmonic balance, transient and noise.
    EXPECT_EQ(sim::call_harmonic_balance(def(), t2, v), 0);
    EXPECT_EQ(sim::call_transient(def(), t3, v), 0);
    EXPECT_EQ(sim::call_noise(def(), t2, v, 1e9), 0);
    EXPECT_TRUE(calls_of("add_nl_iq").empty());
    EXPECT_TRUE(calls_of("add_tr_iq").empty());
    EXPECT_TRUE(calls_of("add_lin_n").empty());
    // t2 meets two callbacks, harmonic balance and noise, so its message appears twice. t3 meets
    // only transient, so its message appears once.
    EXPECT_EQ(count_prefix(host().errors, "T2: Unloaded opt splines used!\n"), 2);
    EXPECT_EQ(count_prefix(host().errors, "T3: Simtype(=9) unknown"), 1);
}

// The checks run in a fixed order, N, then W, then the diode factor, and only the first failing
// one is reported. The "/-1" in the messages shows that -1 is accepted beside the positive ranges.
// These messages carry no instance-name prefix.
TEST_F(SetupTest, InstanceParameterChecksInOrder) {
    struct Case {
        double n, w, diode_n;
        const char* error;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // For example, {0.5, 0, 0} fails all three checks but reports only N, and {-1, 0, 0} reports W
    // before the zero diode factor.
    const Case cases[] = {
        {-1, -1, 1, nullptr},
        {1, 2.5, 1, nullptr},
        {0.5, -1, 1, "N(=0.5) gatefingers>=1/-1!"},
        {-2, -1, 1, "N(=-2) gatefingers>=1/-1!"},
        {nan, -1, 1, "N(=nan) gatefingers>=1/-1!"},
        {0.5, 0, 0, "N(=0.5) gatefingers>=1/-1!"},  // N is checked first
        {-1, 0, 1, "W(=0) finger width>0/-1 !"},
        {-1, nan, 1, "W(=nan) finger width>0/-1 !"},
        {-1, 0, 0, "W(=0) finger width>0/-1 !"},
        {-1, -1, 0, "n(=0) diode factor != 0!"},
    };
    const std::string file = write_device("dev.sim");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error ? c.error : "accepted");
        sim::Instance t1("T1");
        t1.set_file(file);
        t1.set("N", c.n);
        t1.set("W", c.w);
        t1.set("Diode_n", c.diode_n);
        host().reset_record();
        // No pre-analysis call comes first here: the linear callback loads and checks by itself.
        // It returns 0 whenever a message is expected.
        EXPECT_EQ(sim::call_linear(def(), t1, 1e9), c.error ? 0 : 1);
        if (c.error) {
            EXPECT_EQ(host().errors, std::vector<std::string>{c.error});
            EXPECT_TRUE(calls_of("add_lin_y").empty());
        } else {
            EXPECT_TRUE(host().errors.empty());
        }
    }
}

// Values that pass the sign checks but would make the scaled elements, the
// diode currents or the continuation overflow: refused with name and value.
TEST_F(SetupTest, AbsurdParameterValuesAreRefusedWithNameAndValue) {
    // Each case sets a single parameter, leaves the others at their defaults, and runs harmonic
    // balance on it.
    struct Case {
        const char* param;
        double value;
        const char* error;  // nullptr: accepted
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Where a case shows it, the bounds are inclusive: N = 1e6 passes. Diode_n is bounded by
    // magnitude, so -1.5 passes, and a Delta value of 0 passes. The messages print 1e308 as
    // 1e+308.
    const Case cases[] = {
        {"N", inf, "T1: N(=inf) gatefingers must be finite and at most 1e6!"},
        {"N", 1e308, "T1: N(=1e+308) gatefingers must be finite and at most 1e6!"},
        {"N", 1e6, nullptr},
        {"W", inf, "T1: W(=inf) finger width must be finite and between 1e-9 and 1e9!"},
        {"W", 1e308, "T1: W(=1e+308) finger width must be finite and between 1e-9 and 1e9!"},
        {"W", 1e-300, "T1: W(=1e-300) finger width must be finite and between 1e-9 and 1e9!"},
        {"Diode_n", nan,
         "T1: Diode_n(=nan) diode factor must be a finite number of magnitude between 0.01 "
         "and 1000!"},
        {"Diode_n", 1e-300,
         "T1: Diode_n(=1e-300) diode factor must be a finite number of magnitude between 0.01 "
         "and 1000!"},
        {"Diode_n", -1.5, nullptr},
        {"Diode_Is", nan,
         "T1: Diode_Is(=nan) saturation current must be a finite number of magnitude at most "
         "1 A!"},
        {"Diode_Is", inf,
         "T1: Diode_Is(=inf) saturation current must be a finite number of magnitude at most "
         "1 A!"},
        {"Conv_dx", inf, "T1: Conv_dx(=inf) must be a finite number of magnitude at most 1e6!"},
        {"Conv_dy", -inf, "T1: Conv_dy(=-inf) must be a finite number of magnitude at most 1e6!"},
        {"Conv_dx", 0.2, nullptr},
        {"DeltaIds", nan, "T1: DeltaIds(=nan) must be a finite number of magnitude at most 1e6!"},
        {"DeltaCgs", inf, "T1: DeltaCgs(=inf) must be a finite number of magnitude at most 1e6!"},
        {"DeltaG", 0.0, nullptr},  // a quantity the user switches off
    };
    const std::string file = write_device("dev.sim");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.param) + " = " + std::to_string(c.value));
        sim::Instance t1("T1");
        t1.set_file(file);
        // set() must succeed. Otherwise a case would run on defaults, and an accepted case would
        // pass without testing its value.
        ASSERT_TRUE(t1.set(c.param, c.value));
        host().reset_record();
        double v[21];
        velka_test::interior_bias(v);
        // A refused value fails the call before any stamp. An accepted value may stamp, but only
        // finite values.
        EXPECT_EQ(sim::call_harmonic_balance(def(), t1, v), c.error ? 0 : 1);
        if (c.error) {
            EXPECT_EQ(host().errors, std::vector<std::string>{c.error});
            EXPECT_TRUE(calls_of("add_nl_iq").empty());
        } else {
            EXPECT_TRUE(host().errors.empty());
            for (const sim::HostCall& call : calls_of("add_nl_iq"))
                EXPECT_TRUE(std::isfinite(call.x) && std::isfinite(call.y)) << call.a;
        }
    }
}

// A finger-count table whose inductance factor is 0 at the instance's N
// would stamp an infinite admittance: refused with the place, while another N
// of the same file is served.
TEST_F(SetupTest, ScaleFactorZeroAtTheInstancesFingerCountIsRefused) {
    // default_n = 4 is the file's own finger count. Rows are given only for N = 2 and N = 8, so N
    // = 6 lies between them, while N = 2 hits the row whose 14th factor, the one for Lg, is 0.
    velka_test::SmallDeviceOptions o;
    o.default_n = 4;
    // N, then 18 factors (Rth ... Cpd); Lg (the 14th) vanishes at N = 2.
    o.table_n_rows =
        "2 1 1 1 1 1 1 1 1 1 1 1 1 1 0 1 1 1 1\n"
        "8 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1\n";
    const std::string file = write_device("scaled.sim", o);
    sim::Instance at_zero("T1"), inside("T2");
    at_zero.set_file(file);
    at_zero.set("N", 2);
    inside.set_file(file);
    inside.set("N", 6);
    // Loading through the N = 6 instance first shows that the refusal comes from the other
    // instance's callback, not from the load. The set stays and keeps serving N = 6 afterwards.
    ASSERT_EQ(sim::call_pre(def(), inside), 1);
    host().reset_record();
    EXPECT_EQ(sim::call_linear(def(), at_zero, 1e9), 0);
    // The message names N, W (-1 here, its default) and the element whose factor is 0.
    EXPECT_EQ(host().errors,
              std::vector<std::string>{
                  "T1: N(=2), W(=-1): the scale factor of Lg is 0; the file's scaling data must "
                  "give a finite factor other than 0 there!"});
    EXPECT_TRUE(calls_of("add_lin_y").empty());
    host().reset_record();
    EXPECT_EQ(sim::call_linear(def(), inside, 1e9), 1);
    EXPECT_TRUE(host().errors.empty());
    for (const sim::HostCall& call : calls_of("add_lin_y"))
        EXPECT_TRUE(std::isfinite(call.x) && std::isfinite(call.y)) << call.a << "," << call.b;
}

// Key values at the largest accepted magnitude (1e12 as written) load and
// keep every stamped value finite in every analysis; one step beyond, the
// reader refuses them (see the malformed-file corpus).
TEST_F(SetupTest, KeyValuesAtTheAcceptedBoundStayFinite) {
    // Each pair replaces the first occurrence of one key's text in the small device file with a
    // value at the bound, 1e12 in magnitude, some of them negative.
    const char* const edits[][2] = {
        {"Rg = 2.0", "Rg = 1e12"},  {"Lg = 50", "Lg = 1e12"},      {"Cpg = 30", "Cpg = -1e12"},
        {"Cif = 1e-13", "Cif = 1e12"}, {"Cth 1e-9", "Cth 1e12"},  {"Rth 100", "Rth 1e12"},
        {"IdsT -0.002", "IdsT 1e12"}, {"Tnorm 25", "Tnorm 1e12"}, {"vbreak 20", "vbreak -1e12"},
        {"tau 0", "tau 1e12"},
    };
    for (const auto& edit : edits) {
        SCOPED_TRACE(edit[1]);
        std::string text = velka_test::small_device_file();
        const std::size_t at = text.find(edit[0]);
        // This stops an edit whose text no longer appears in the template from quietly testing the
        // unedited file.
        ASSERT_NE(at, std::string::npos);
        text.replace(at, std::string(edit[0]).size(), edit[1]);
        sim::Instance t1("T1");
        // Every edit rewrites the same bound.sim. The release at the end of each round drops the
        // set, so the next round loads the new text instead of finding a set already keyed by that
        // file name.
        t1.set_file(scratch_.write_file("bound.sim", text));
        t1.set("Use_tauif", 1);
        double v[21];
        velka_test::interior_bias(v, 1e-3);
        host().reset_record();
        ASSERT_EQ(sim::call_pre(def(), t1), 1);
        EXPECT_EQ(sim::call_linear(def(), t1, 1e9), 1);
        EXPECT_EQ(sim::call_harmonic_balance(def(), t1, v), 1);
        EXPECT_EQ(sim::call_ac(def(), t1, v, 1e9), 1);
        EXPECT_EQ(sim::call_transient(def(), t1, v), 1);
        EXPECT_TRUE(host().errors.empty());
        // Every host call from all four analyses is checked, not only one kind of stamp. The
        // ASSERT stops at the first non-finite value.
        for (const sim::HostCall& call : host().calls)
            ASSERT_TRUE(std::isfinite(call.x) && std::isfinite(call.y))
                << call.function << " " << call.a << "," << call.b;
        release();
    }
}

// The file's default finger count is 2 and the instance asks for 4, so every load prints the
// scaling message.
TEST_F(SetupTest, ReleaseFreesEverythingAndTheNextCallLoadsAgain) {
    const std::string file = write_device("dev.sim", velka_test::with_default_n(2));
    sim::Instance t1("T1");
    t1.set_file(file);
    t1.set("N", 4);

    // Nothing loaded: only the flags are reset.
    EXPECT_EQ(sim::call_post(def(), t1), 1);
    EXPECT_TRUE(host().infos.empty());

    // Two rounds show that after a release, the next callback loads the set again from the file.
    for (int analysis = 0; analysis < 2; ++analysis) {
        SCOPED_TRACE("analysis " + std::to_string(analysis));
        host().reset_record();
        // Two linear calls in one analysis load the set once, because the second call finds it.
        // The loading and scaling messages therefore each appear once.
        EXPECT_EQ(sim::call_linear(def(), t1, 1e9), 1);
        EXPECT_EQ(sim::call_linear(def(), t1, 2e9), 1);
        EXPECT_EQ(count_prefix(host().infos, "T1: rel. 071204, loading dev.sim."), 1);
        EXPECT_EQ(count_prefix(host().infos, "T1: Scaling with N!"), 1);

        host().reset_record();
        EXPECT_EQ(sim::call_post(def(), t1), 1);
        EXPECT_EQ(sim::call_post(def(), t1), 1);  // later instances find it empty
        // Only the first post-analysis call frees anything and says so. The second call adds no
        // message.
        EXPECT_EQ(host().infos, std::vector<std::string>{"VELKA: Freed all used memory...\n"});
    }
}

// A file that cannot be opened fails pre-analysis with an error and keeps no set. The following
// post-analysis call then has nothing to free and prints no message.
TEST_F(SetupTest, FailedLoadReportsAndLeavesNothingToRelease) {
    sim::Instance t1("T1");
    t1.set_file((scratch_.path() / "missing.sim").string());
    EXPECT_EQ(sim::call_pre(def(), t1), 0);
    EXPECT_FALSE(host().errors.empty());
    host().reset_record();
    EXPECT_EQ(sim::call_post(def(), t1), 1);
    EXPECT_TRUE(host().infos.empty());
}

// The 5000-character instance name and the path (two 200-character folders and a 200-character
// file name, over 600 characters), together with the unknown Simtype 12, force a long error
// message. Every recorded message must stay below 2048 characters.
TEST_F(SetupTest, LongNamesAreCutNeverOverflow) {
    const std::string long_name(5000, 'n');
    const std::string folder(200, 'd');
    std::filesystem::create_directories(scratch_.path() / folder / folder);
    const std::string long_file =
        (scratch_.path() / folder / folder / (std::string(200, 'f') + ".sim")).string();
    // write_file takes a path relative to the scratch folder, so this creates the same file that
    // long_file names.
    scratch_.write_file(folder + "/" + folder + "/" + std::string(200, 'f') + ".sim",
                        velka_test::small_device_file());

    sim::Instance t1(long_name);
    t1.set_file(long_file);
    t1.set("Simtype", 12);
    EXPECT_EQ(sim::call_pre(def(), t1), 0);
    ASSERT_FALSE(host().errors.empty());
    for (const std::string& m : host().errors) EXPECT_LT(m.size(), 2048u);
    for (const std::string& m : host().infos) EXPECT_LT(m.size(), 2048u);
    // The cut keeps the start of the name: the last error begins with the name's first 100
    // characters.
    EXPECT_EQ(host().errors.back().rfind(long_name.substr(0, 100), 0), 0u);
}

}  // namespace
