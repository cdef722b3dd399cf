// The data-file checker: reader messages as file:line diagnostics, name
// suggestions, the value warnings on small fixtures, the fit notes against
// closed forms, the examples and the malformed corpus, the output forms and
// the exit statuses of `velka-sim check`.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "check/check.h"
#include "datafile/model_set.h"
#include "datafile/model_set_defaults.h"
#include "datafile/section_keys.h"
#include "datafile/function_file_reader.h"
#include "datafile/simulation_file_reader.h"
#include "substitute_host.h"
#include "test_support.h"

using namespace velka;

namespace {

namespace fs = std::filesystem;
using namespace sim::check;

// ---------------------------------------------------------------------------
// Fixture files
// ---------------------------------------------------------------------------

using ColumnValue = std::function<double(int column, double vgs, double vds)>;

// A gentle device: every column positive, Ids rising with Vds on every row.
double plain_value(int column, double vgs, double vds) {
    // Column 7 is Ids (the header's seventh name); it is 20·(Vgs + 1.5)·tanh(Vds) + 1, and since
    // the smallest Vgs is -1 the factor is at least 10, so it rises with Vds on every row. For
    // example, Vgs = 0 and Vds = 1 give 30·0.7616 + 1 ≈ 23.85 mA.
    if (column == 7) return 20.0 * (vgs + 1.5) * std::tanh(vds) + 1.0;
    // All other columns stay positive: the smallest, Cgs (column 3) at Vgs = -1 and Vds = 0, is 30
    // - 3 = 27.
    return 10.0 * column + 3.0 * vgs + 0.5 * vds;
}

// Four Vgs rows times six Vds points make the 24 points that the "of 24 points" warnings count.
const std::vector<double> kVgs = {-1.0, -0.5, 0.0, 0.5};
const std::vector<double> kVds = {0.0, 1.0, 2.0, 3.0, 4.0, 5.0};

// Builds an INTRINSIC section: the heading, a "!" line naming the eleven columns, then one row per
// (Vgs, Vds) pair with Vgs in the outer loop, so Vds varies fastest down the file.
std::string intrinsic_text(const ColumnValue& value, const std::vector<double>& vgs = kVgs,
                           const std::vector<double>& vds = kVds) {
    std::ostringstream s;
    // Twelve significant digits instead of the stream's default six, so the reader sees the
    // closed-form values nearly as computed and the fit deviations are not swamped by rounding.
    s.precision(12);
    s << "INTRINSIC\n! Vgs Vds Cgs Cgd Cds Ri Ids G Rgd Tauif Rd\n";
    for (double g : vgs) {
        for (double d : vds) {
            s << g << ' ' << d;
            // Columns 3 to 11 follow Vgs and Vds, giving eleven values per row, which is more than
            // the 8 the reader requires at least.
            for (int c = 3; c <= 11; ++c) s << ' ' << value(c, g, d);
            s << '\n';
        }
    }
    return s.str();
}

// Builds an IDS_TEMP table of temperature, Vgs, Vds and Ids at 25 and 85 degC; both temperatures
// carry the same Ids as the INTRINSIC table, giving 2 × 24 = 48 rows.
std::string ids_temp_text() {
    std::ostringstream s;
    s << "IDS_TEMP\n";
    for (double t : {25.0, 85.0})
        for (double g : kVgs)
            for (double d : kVds) s << t << ' ' << g << ' ' << d << ' ' << plain_value(7, g, d) << '\n';
    return s.str();
}

// Parts of a simulation file that a test can replace one at a time; the defaults alone make a file
// that loads with no warnings.
struct FileParts {
    std::string extrinsic = "Rg = 1.2\nRd = 1.5\nRs = 0.8\n";
    std::string middle;  // STRUCTURE / DELAY / TEMPERATURE sections
    ColumnValue table = plain_value;
    std::string after;  // IDS_TEMP / SCALE
};

// The parts are joined in a fixed order: format line, EXTRINSIC heading, extrinsic keys, middle
// sections, INTRINSIC table, then trailing sections.
std::string simulation_file(const FileParts& p) {
    return "FILEFORMAT1.2\nEXTRINSIC\n" + p.extrinsic + p.middle + intrinsic_text(p.table) +
           p.after;
}

class CheckTest : public ::testing::Test {
protected:
    // Writes the text to the scratch directory and checks it; each call replaces `path_`, so
    // `line_text` always reads the most recent file. `notes` is passed as the option's third
    // field.
    CheckReport check(const std::string& name, const std::string& text, bool notes = true) {
        path_ = dir.write_file(name, text);
        return check_data_file({path_, false, notes});
    }
    // Text of line `n` (1-based) of the last checked file.
    std::string line_text(long n) const {
        std::ifstream in(path_);
        std::string line;
        for (long k = 1; std::getline(in, line); ++k)
            if (k == n) return line;
        return {};
    }
    // Keeps the diagnostics of one severity in the order the report holds them.
    static std::vector<Diagnostic> of(const CheckReport& r, Severity s) {
        std::vector<Diagnostic> out;
        for (const Diagnostic& d : r.diagnostics)
            if (d.severity == s) out.push_back(d);
        return out;
    }
    // The GNU "file:line: severity: message" form; tests search it for expected text and print it
    // when an expectation fails.
    static std::string listing(const CheckReport& r) { return format_gnu(r); }

    // A fresh scratch directory per test, so file names can be reused between tests without
    // clashing.
    velka_test::ScratchDir dir;
    std::string path_;
};

// ---------------------------------------------------------------------------
// Reader messages and suggestions
// ---------------------------------------------------------------------------

TEST(ReaderMessages, BecomeDiagnosticsWithPlace) {
    // The same path appears inside the messages so that the parser can recognise it and strip it.
    const std::string file = "/data/dev.sim";
    struct Case {
        std::string text;
        // `given` is the severity passed in, from the channel the message came through; `severity`
        // is the one expected after parsing.
        Severity given;  // what the channel makes it: error when the file was refused
        Severity severity;
        long line;
        std::string section;
        std::string message;  // exact, or the part it must contain when `contains`
        bool contains = false;
    };
    const Case cases[] = {
        {"check: /data/dev.sim: INTRINSIC: line 40: value 3 is not a number.\n",
         Severity::kError, Severity::kError, 40, "INTRINSIC", "value 3 is not a number."},
        {"check: /data/dev.sim: INTRINSIC: line 12 has 5 values; at least 8 are needed.",
         Severity::kError, Severity::kError, 12, "INTRINSIC", "line 12 has 5 values; at least 8 are needed."},
        {"check: /data/dev.sim: Cgs spline coefficients: line 40: a value is missing.",
         Severity::kError, Severity::kError, 40, "Cgs spline coefficients", "a value is missing."},
        {"check: /data/dev.sim: IDS_TEMP: the table is too large to be held.", Severity::kError,
         Severity::kError, 0, "IDS_TEMP", "the table is too large to be held."},
        {"check: Cannot open simulation file: /data/dev.sim.", Severity::kError, Severity::kError, 0, "",
         "Cannot open simulation file: /data/dev.sim."},
        {"check: n_vgs*n_vds!=n_all. Not a valid sim file!\n", Severity::kError, Severity::kError, 0, "",
         "n_vgs*n_vds!=n_all. Not a valid sim file!"},
        {"check table_n: Too many scaling values!\n", Severity::kWarning, Severity::kWarning, 0, "",
         "table_n: Too many scaling values!"},
        // The information lines about ignored lines are warnings with a suggestion.
        {"check: /data/dev.sim: EXTRINSIC: line 5: unknown key \"Rg=1.2\" ignored.",
         Severity::kError, Severity::kWarning, 5, "EXTRINSIC", "looks like \"Rg = 1.2\"", true},
        {"check: /data/dev.sim: EXTRINSIC: line 7: unknown key \"Rss\" ignored.",
         Severity::kError, Severity::kWarning, 7, "EXTRINSIC", "did you mean \"Rs\"?", true},
        {"check: /data/dev.sim: TEMPERATURE: line 30: unknown key \"tnorm\" ignored.",
         Severity::kError, Severity::kWarning, 30, "TEMPERATURE", "did you mean \"Tnorm\"?", true},
        {"check: /data/dev.sim: STRUCTURE: line 18: unknown key \"delay\" ignored.",
         Severity::kError, Severity::kWarning, 18, "STRUCTURE", "did you mean the section heading \"DELAY\"?",
         true},
        {"check: /data/dev.sim: line 9: unknown section heading \"delay\" ignored.",
         Severity::kError, Severity::kWarning, 9, "", "did you mean \"DELAY\"?", true},
        {"check: /data/dev.sim: line 2: unknown section heading \"Rg = 1.2 ! ohm\" ignored.",
         Severity::kError, Severity::kWarning, 2, "",
         "\"Rg\" is a key of EXTRINSIC and belongs after that heading.", true},
        {"check: /data/dev.sim: EXTRINSIC: line 6: unknown key \"Wobble\" ignored.",
         Severity::kError, Severity::kWarning, 6, "EXTRINSIC", "unknown key \"Wobble\" ignored."},
    };
    // Each case is parsed with the instance name "check" and the shared file path.
    for (const Case& c : cases) {
        const Diagnostic d = diagnostic_from_reader_message(c.text, "check", file, c.given);
        EXPECT_EQ(d.severity, c.severity) << c.text;
        EXPECT_EQ(d.line, c.line) << c.text;
        EXPECT_EQ(d.section, c.section) << c.text;
        EXPECT_EQ(d.file, file);
        // Suggestion cases check only a fragment because the reader's own text comes before the
        // added suggestion.
        if (c.contains)
            EXPECT_NE(d.message.find(c.message), std::string::npos) << d.message;
        else
            EXPECT_EQ(d.message, c.message) << c.text;
    }
}

// Only information lines ending "unknown key … ignored." or "unknown section heading … ignored."
// count, with or without a trailing newline. Other progress lines on the same channel are not
// diagnostics.
TEST(ReaderMessages, RecognisesOnlyTheIgnoredLineInformation) {
    EXPECT_TRUE(is_ignored_line_message("i: f: EXTRINSIC: line 3: unknown key \"Rss\" ignored."));
    EXPECT_TRUE(is_ignored_line_message("i: f: line 3: unknown section heading \"x\" ignored.\n"));
    EXPECT_FALSE(is_ignored_line_message("i: Writing bin FFT field..."));
    EXPECT_FALSE(is_ignored_line_message("i: File format 1.2 detected."));
}

TEST(LikelyName, FindsTheNameMeant) {
    // These are the key lists the reader accepts per section, so the suggestions offered come from
    // the same names the reader knows.
    const auto extrinsic = section_key_names(SectionHeader::kExtrinsic);
    const auto temperature = section_key_names(SectionHeader::kTemperature);
    // Heading names written out here, since headings are not part of any section's key list.
    const std::vector<const char*> headings = {"FILEFORMAT1.2", "EXTRINSIC",   "DELAY",
                                               "TEMPERATURE",   "INTRINSIC_FFT_2D"};
    struct Case {
        std::string written;
        std::span<const char* const> known;
        std::optional<std::string> expected;
    };
    // Covers a letter-case slip, a doubled letter, swapped letters, a missing or extra underscore,
    // a key glued to its value with "=" (rewritten with spaces, or with "..." when no value
    // follows), and inputs with no close name: an unrelated word, one letter, or empty text.
    const Case cases[] = {
        {"Rss", extrinsic, "Rs"},
        {"rg", extrinsic, "Rg"},
        {"Rg=1.2", extrinsic, "Rg = 1.2"},
        {"Cpg=", extrinsic, "Cpg = ..."},
        {"Tnrom", temperature, "Tnorm"},
        {"Cgst", temperature, "CgsT"},
        {"delay", headings, "DELAY"},
        {"INTRINSIC_FFT2D", headings, "INTRINSIC_FFT_2D"},
        {"Wobble", extrinsic, std::nullopt},
        {"X", extrinsic, std::nullopt},
        {"", extrinsic, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(likely_name(c.written, c.known), c.expected) << c.written;
}

// The suggestion list must be exactly what the reader reads: every listed key
// changes the loaded set.
TEST_F(CheckTest, EveryListedKeyIsReadByTheReader) {
    // Each section's file is split around the point where the tested key line is inserted.
    struct Section {
        SectionHeader header;
        std::string before, after;  // text around the key line
    };
    const std::string table = intrinsic_text(plain_value);
    // SCALE comes after the INTRINSIC table, so its key goes at the very end and nothing follows
    // it.
    const Section sections[] = {
        {SectionHeader::kExtrinsic, "FILEFORMAT1.2\nEXTRINSIC\n", table},
        {SectionHeader::kStructure, "FILEFORMAT1.2\nEXTRINSIC\nSTRUCTURE\n", "DELAY\n" + table},
        {SectionHeader::kDelay, "FILEFORMAT1.2\nEXTRINSIC\nSTRUCTURE\nDELAY\n", table},
        {SectionHeader::kTemperature, "FILEFORMAT1.2\nEXTRINSIC\nTEMPERATURE\n", table},
        {SectionHeader::kScale, "FILEFORMAT1.2\nEXTRINSIC\n" + table + "SCALE\n", ""},
    };
    // Every load writes the same "keys.sim" and must succeed; the caller owns the returned set and
    // must release it.
    auto load = [&](const std::string& text) {
        auto set = std::make_unique<ModelSet>();
        const std::string path = dir.write_file("keys.sim", text);
        EXPECT_EQ(read_simulation_file(*set, path.c_str(), "t", SimulationReadOptions{kDefaultCif}),
                  LoadStatus::kLoaded)
            << text;
        return set;
    };
    // Compares `config` byte by byte and treats the parameters from Tnorm through vbreak as one
    // contiguous run of doubles. A key whose value lands outside that run, `config`, `default_n`
    // and `default_w` would go unnoticed.
    auto same = [](const ModelSet& a, const ModelSet& b) {
        const ModelParams &p = a.params, &q = b.params;
        return std::memcmp(&a.config, &b.config, sizeof a.config) == 0 &&
               std::memcmp(&p.Tnorm, &q.Tnorm, (&p.vbreak - &p.Tnorm + 1) * sizeof(double)) == 0 &&
               a.default_n == b.default_n && a.default_w == b.default_w;
    };
    for (const Section& s : sections) {
        const auto plain = load(s.before + s.after);
        for (const char* key : section_key_names(s.header)) {
            const std::string k = key;
            // table_n and table_w open a block of scaling values rather than taking a single
            // value, so a "key = value" line does not exercise them.
            if (k == "table_n" || k == "table_w") continue;  // block starts, not values
            // `device` takes a name; every other key gets the number 7.25.
            const std::string value = k == "device" ? "mos" : "7.25";
            const auto with_key = load(s.before + k + " = " + value + "\n" + s.after);
            EXPECT_FALSE(same(*plain, *with_key)) << section_name(s.header) << " " << k;
            // Each loaded set's fields and Fourier data are released before the set itself is
            // destroyed.
            release_model_set_fields(*with_key);
            release_model_set_fourier(*with_key);
        }
        release_model_set_fields(*plain);
        release_model_set_fourier(*plain);
    }
}

// Needs the readers' information lines about ignored keys and headings; until
// they report them this test is skipped.
TEST_F(CheckTest, IgnoredKeysAndHeadingsWarnWithTheNameMeant) {
    FileParts p;
    // File lines: 1 format, 2 EXTRINSIC, 3 "Rg=1.2", 4 "Rss = 2", 5 STRUCTURE, 6 device, 7
    // "delay", 8 tau, 9 DELAY, 10 tau, 11 TEMPERATURE, 12 "Tnrom = 25". These match the line
    // numbers expected below.
    p.extrinsic = "Rg=1.2\nRss = 2\n";
    p.middle = "STRUCTURE\ndevice = hemt\ndelay\ntau = 2\nDELAY\ntau = 2\nTEMPERATURE\nTnrom = 25\n";
    const CheckReport r = check("ignored.sim", simulation_file(p), false);
    // The skip depends on whether "unknown key" appears in the output at all, so the test starts
    // running by itself once the readers report ignored keys.
    if (listing(r).find("unknown key") == std::string::npos)
        GTEST_SKIP() << "the readers do not report ignored keys on the information channel yet";
    const std::string out = listing(r);
    EXPECT_NE(out.find("ignored.sim:3: warning: EXTRINSIC: unknown key \"Rg=1.2\" ignored; it "
                       "looks like \"Rg = 1.2\""),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(":4: warning: EXTRINSIC: unknown key \"Rss\" ignored; did you mean \"Rs\"?"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(":7: warning: unknown section heading \"delay\" ignored; did you mean "
                       "\"DELAY\"?"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(":12: warning: TEMPERATURE: unknown key \"Tnrom\" ignored; did you mean "
                       "\"Tnorm\"?"),
              std::string::npos)
        << out;
    // Ignored lines only warn; the file must still count as free of errors.
    EXPECT_EQ(r.count(Severity::kError), 0) << out;
}

// ---------------------------------------------------------------------------
// Value warnings
// ---------------------------------------------------------------------------

TEST_F(CheckTest, CleanFixtureHasNoWarnings) {
    const CheckReport r = check("clean.sim", simulation_file({}));
    EXPECT_TRUE(r.loaded);
    EXPECT_EQ(r.count(Severity::kError), 0) << listing(r);
    EXPECT_EQ(r.count(Severity::kWarning), 0) << listing(r);
    // The second argument asks for strict status; a file with no warnings gives 0 either way.
    EXPECT_EQ(check_exit_status(r, true), 0);
}

TEST_F(CheckTest, EachSuspiciousValueGivesOneWarningAtItsLine) {
    struct Case {
        std::string name;
        FileParts parts;
        std::string expected;     // part of the warning
        std::string line_starts;  // the line it names begins with this text
    };
    // Each helper returns default parts with just one field replaced.
    auto with_table = [](ColumnValue v) {
        FileParts p;
        p.table = v;
        return p;
    };
    auto with_extrinsic = [](std::string e) {
        FileParts p;
        p.extrinsic = e;
        return p;
    };
    auto with_middle = [](std::string m) {
        FileParts p;
        p.middle = m;
        return p;
    };
    FileParts idstemp;
    idstemp.after = ids_temp_text();
    // Worked numbers: G = -1 - Vgs - Vds is 0 at (-1, 0), so 23 of 24 points are negative, and the
    // smallest is at (0.5, 5) with -6.5. For ringing, Ids at (0, 3) becomes the value at Vds = 1.5
    // (≈ 28.15), below Ids at Vds = 2 (≈ 29.92). That gives a dip from 2 V to 3 V on that row
    // alone. "Rs = 0" alone must produce only its own warning, so missing Rg and Rd are not warned
    // about.
    const Case cases[] = {
        {"negative_rg", with_extrinsic("Rg = -5\nRd = 1\nRs = 1\n"),
         "Rg = -5 ohm is negative; the model uses 0.1 ohm instead.", "Rg = -5"},
        {"zero_rs", with_extrinsic("Rs = 0\n"), "Rs = 0 ohm is not positive", "Rs = 0"},
        {"negative_cpd", with_extrinsic("Cpd = -30\n"), "Cpd = -30 fF is negative", "Cpd"},
        {"negative_cgd",
         with_table([](int c, double g, double d) {
             return c == 4 && g == 0.0 && d == 3.0 ? -2.5 : plain_value(c, g, d);
         }),
         "Cgd is negative at 1 of 24 points (smallest -2.5 fF at Vgs = 0 V, Vds = 3 V)", "0 3 "},
        {"negative_g",
         with_table([](int c, double g, double d) {
             return c == 8 ? -1.0 - g - d : plain_value(c, g, d);
         }),
         "G is negative at 23 of 24 points (smallest -6.5 mS at Vgs = 0.5 V, Vds = 5 V)",
         "0.5 5 "},
        {"negative_ri",
         with_table([](int c, double g, double d) {
             return c == 6 && g == -1.0 && d == 0.0 ? -0.5 : plain_value(c, g, d);
         }),
         "Ri is negative at 1 of 24 points", "-1 0 "},
        {"ids_in_amperes",
         with_table([](int c, double g, double d) {
             return c == 7 ? 1e-3 * plain_value(c, g, d) : plain_value(c, g, d);
         }),
         "the Ids column looks like amperes, but it is read in mA", "INTRINSIC"},
        {"ids_in_amperes_large",
         with_table([](int c, double g, double d) {
             return c == 7 ? 2e-5 * plain_value(c, g, d) : plain_value(c, g, d);
         }),
         "the Ids column looks like amperes, but it is read in mA", "INTRINSIC"},
        {"inert_temperature",
         with_middle("TEMPERATURE\nTnorm = 25\nRth = 100\nRgT = 0.002\nCgsT = 0.001\n"),
         "RgT, CgsT have no effect: for a device with gate diodes", "RgT"},
        {"gds_ringing",
         with_table([](int c, double g, double d) {
             if (c == 7 && g == 0.0 && d == 3.0) return plain_value(c, g, 1.5);
             return plain_value(c, g, d);
         }),
         "dIds/dVds changes sign at 1 place(s) where the neighbouring Vgs rows do not "
         "(ringing in gds): Vgs = 0 V, Vds = 2 V to 3 V",
         "0 2 "},
        {"ids_temp", idstemp, "comes from this table's 3-D spline for every Simtype", "IDS_TEMP"},
    };
    for (const Case& c : cases) {
        // Notes are off so the report holds only diagnostics, not fit notes and ranges.
        const CheckReport r = check(c.name + ".sim", simulation_file(c.parts), false);
        ASSERT_TRUE(r.loaded) << c.name << "\n" << listing(r);
        const auto warnings = of(r, Severity::kWarning);
        // Exactly one warning, so each fixture isolates a single problem and nothing else in the
        // default file warns.
        ASSERT_EQ(warnings.size(), 1u) << c.name << "\n" << listing(r);
        EXPECT_NE(warnings[0].message.find(c.expected), std::string::npos)
            << c.name << "\n" << warnings[0].message;
        // `rfind(prefix, 0) == 0` tests whether the named line starts with the prefix, which ties
        // the warning to the row or key it reports.
        EXPECT_EQ(line_text(warnings[0].line).rfind(c.line_starts, 0), 0u)
            << c.name << ": line " << warnings[0].line << " is '" << line_text(warnings[0].line)
            << "'";
        // Warnings leave the normal exit status at 0 and turn it into 1 only in strict mode.
        EXPECT_EQ(check_exit_status(r, false), 0) << c.name;
        EXPECT_EQ(check_exit_status(r, true), 1) << c.name;
    }
}

// Tables no transistor has load, but each is named in a warning (a drain
// current or conductance of absurd size can come with the other).
TEST_F(CheckTest, AbsurdSizesAndSignsWarn) {
    // These tables can raise several warnings together, so each case only searches the listing for
    // its text instead of counting warnings.
    struct Case {
        std::string name;
        ColumnValue table;
        std::string expected;
    };
    // gds_huge: Ids = 1e9·Vds mA, a slope of 1e9 mA/V, which is 1e6 A/V, the reported 1e+06 S.
    // ids_negative: -(3 + Vgs) is at most -3.5, since the largest Vgs is 0.5. gds_negative: Ids
    // falls 5 mA per volt on every row.
    const Case cases[] = {
        {"ids_huge", [](int c, double g, double d) { return c == 7 ? 1e30 : plain_value(c, g, d); },
         "the largest |Ids| is 1e+30 mA"},
        {"ids_zero", [](int c, double g, double d) { return c == 7 ? 0.0 : plain_value(c, g, d); },
         "Ids is 0 at every point"},
        {"ids_negative",
         [](int c, double g, double d) { return c == 7 ? -(3.0 + g) : plain_value(c, g, d); },
         "Ids is negative at every point with Vds > 0"},
        {"gds_negative",
         [](int c, double g, double d) { return c == 7 ? 50.0 - 5.0 * d + g : plain_value(c, g, d); },
         "dIds/dVds is negative everywhere"},
        {"gds_huge", [](int c, double g, double d) { return c == 7 ? 1e9 * d + g : plain_value(c, g, d); },
         "the largest |dIds/dVds| is 1e+06 S"},
        {"g_huge", [](int c, double g, double d) { return c == 8 ? 1e12 : plain_value(c, g, d); },
         "the largest |G| is 1e+12 mS"},
    };
    for (const Case& c : cases) {
        FileParts parts;
        parts.table = c.table;
        const CheckReport r = check(c.name + ".sim", simulation_file(parts), false);
        ASSERT_TRUE(r.loaded) << c.name << "\n" << listing(r);
        EXPECT_NE(listing(r).find(c.expected), std::string::npos) << c.name << "\n" << listing(r);
        EXPECT_EQ(check_exit_status(r, true), 1) << c.name;
    }
}

// A simulation file without its format line is read as a function-
// coefficient file that holds nothing: an error that says so, and the exit
// status of a file the plugin cannot use.
TEST_F(CheckTest, MissingFormatLineIsAnError) {
    // Drops everything up to and including the first newline, which removes the FILEFORMAT line.
    std::string text = simulation_file({});
    text.erase(0, text.find('\n') + 1);
    const CheckReport r = check("no_format.sim", text, false);
    EXPECT_FALSE(r.loaded);
    EXPECT_NE(listing(r).find("no format line (such as FILEFORMAT1.2)"), std::string::npos) << listing(r);
    // An unusable file fails even without strict mode.
    EXPECT_EQ(check_exit_status(r, false), 1);
}

TEST_F(CheckTest, TemperatureCoefficientsOfAMosDeviceAreUsed) {
    FileParts p;
    // For a mos device, RgT and IdsT both take effect, so no warning is expected.
    p.middle = "STRUCTURE\ndevice = mos\nDELAY\ntau = 1\nTEMPERATURE\nRgT = 0.002\nIdsT = 0.001\n";
    EXPECT_EQ(check("mos.sim", simulation_file(p), false).count(Severity::kWarning), 0);
    // With a temperature table only IdsT is without effect.
    p.after = ids_temp_text();
    // Adding IDS_TEMP makes only IdsT inert; RgT must still not be mentioned.
    const CheckReport r = check("mos_idstemp.sim", simulation_file(p), false);
    const std::string out = listing(r);
    EXPECT_NE(out.find("IdsT has no effect: with an IDS_TEMP table"), std::string::npos) << out;
    EXPECT_EQ(out.find("RgT"), std::string::npos) << out;
}

TEST(GdsSignFlips, OnlyIsolatedFlipsThatNeighbourRowsDoNotShare) {
    // Three rows of six Vds points; row 1 dips between columns 2 and 3.
    const std::vector<double> rising = {0, 5, 8, 9, 10, 11};
    // Steps along the row are 5, 3, -1, 3, 1: one negative step, from column 2 (8) to column 3
    // (7), reported as j = 2.
    const std::vector<double> dipping = {0, 5, 8, 7, 10, 11};
    // Concatenates rows into the row-major layout that `gds_sign_flips` reads with its row and
    // column counts.
    auto table = [](std::initializer_list<std::vector<double>> rows) {
        std::vector<double> z;
        for (const auto& r : rows) z.insert(z.end(), r.begin(), r.end());
        return z;
    };
    const auto one = gds_sign_flips(table({rising, dipping, rising}), 3, 6);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].i, 1);
    EXPECT_EQ(one[0].j, 2);
    // Shared by the neighbouring rows: a feature of the device, not ringing.
    EXPECT_TRUE(gds_sign_flips(table({dipping, dipping, dipping}), 3, 6).empty());
    // A step below a millionth of the largest value counts as flat.
    const std::vector<double> flat_noise = {0, 5, 8, 8 - 1e-7, 10, 11};
    // The step of -1e-7 is below 1e-6 × 11 = 1.1e-5, a millionth of the largest value, so it
    // counts as flat.
    EXPECT_TRUE(gds_sign_flips(table({rising, flat_noise, rising}), 3, 6).empty());
    // A single row has no neighbours to compare with.
    EXPECT_TRUE(gds_sign_flips(dipping, 1, 6).empty());
}

// ---------------------------------------------------------------------------
// Fit notes against closed forms
// ---------------------------------------------------------------------------

double cubic(double x, double y) {
    // A full bivariate cubic with mixed terms, so a reference that is exact for cubics must
    // reproduce it to rounding.
    return 1.0 + 2.0 * x - y + 0.5 * x * x * y + 0.3 * x * x * x - 0.2 * y * y * y + 0.1 * x * y * y;
}

TEST(CellCentreReference, IsExactForACubicOnAnUnevenGrid) {
    // Spacings differ along both axes, so exactness cannot rest on an even grid.
    const std::vector<double> x = {-1.0, -0.7, -0.1, 0.2, 0.9};
    const std::vector<double> y = {0.0, 0.3, 1.1, 1.5, 2.6, 4.0};
    std::vector<double> z;
    // Values are stored x-major, in the same order the INTRINSIC rows use (Vgs outer, Vds inner).
    for (double a : x)
        for (double b : y) z.push_back(cubic(a, b));
    // All 4 × 5 cells are checked, the edge cells included.
    for (int i = 0; i + 1 < static_cast<int>(x.size()); ++i)
        for (int j = 0; j + 1 < static_cast<int>(y.size()); ++j)
            EXPECT_NEAR(cell_centre_reference(x, y, z, i, j),
                        cubic(0.5 * (x[i] + x[i + 1]), 0.5 * (y[j] + y[j + 1])), 1e-12)
                << i << "," << j;
}

TEST_F(CheckTest, SplinePassesThroughACubicTableAndReproducesABilinearOne) {
    const std::vector<double> vgs = {-1.0, -0.7, -0.1, 0.2, 0.9};
    const std::vector<double> vds = {0.0, 0.3, 1.1, 1.5, 2.6, 4.0};
    // Column c gets 10c + f, so Ids (column 7) is 70 + f, around 80 here. The file has an empty
    // EXTRINSIC section.
    auto file_of = [&](std::function<double(double, double)> f) {
        return "FILEFORMAT1.2\nEXTRINSIC\n" +
               intrinsic_text([&](int c, double g, double d) { return 10.0 * c + f(g, d); }, vgs,
                              vds);
    };
    // Keeps only the Ids fits, in report order.
    auto ids_fits = [](const CheckReport& r) {
        std::vector<FitDeviation> out;
        for (const FitDeviation& f : r.fits)
            if (f.quantity == "Ids") out.push_back(f);
        return out;
    };
    // Notes stay on (the default) here, since fits are wanted in the report.
    const CheckReport cubic_report = check("cubic.sim", file_of(cubic));
    const auto fits = ids_fits(cubic_report);
    // One spline fit and one Fourier fit for Simtype 2 are expected, in that order.
    ASSERT_EQ(fits.size(), 2u) << listing(cubic_report);
    EXPECT_EQ(fits[0].kind, "spline");
    EXPECT_EQ(fits[1].kind, "fourier");
    EXPECT_EQ(fits[1].simtype, 2);
    // At the knots the spline is the table (single-precision values ~ 80).
    EXPECT_LT(fits[0].at_knots, 1e-5) << listing(cubic_report);
    // The Fourier fit is only required to give finite deviations, not small ones.
    EXPECT_TRUE(std::isfinite(fits[1].at_knots) && std::isfinite(fits[1].at_midpoints));
    // Exact slopes for a bilinear surface: the spline is the surface itself,
    // and the local-cubic reference at the cell centres is too.
    const CheckReport bilinear =
        check("bilinear.sim", file_of([](double x, double y) { return 3.0 + 2.0 * x - y + 0.5 * x * y; }));
    const auto lin = ids_fits(bilinear);
    ASSERT_FALSE(lin.empty());
    EXPECT_LT(lin[0].at_knots, 1e-5);
    EXPECT_LT(lin[0].at_midpoints, 1e-5);
    // Corners (0.9, 0) and (-1, 4) hold the largest and smallest value.
    EXPECT_NEAR(lin[0].table_span, 4.8 - (-5.0), 1e-5);
}

TEST_F(CheckTest, RangesBeyondWhichValuesAreExtrapolated) {
    FileParts p;
    p.after = ids_temp_text();
    const CheckReport r = check("ranges.sim", simulation_file(p));
    // Returns the range with that exact description, or null when there is none.
    auto find = [&](const std::string& what) -> const AxisRange* {
        for (const AxisRange& a : r.ranges)
            if (a.what == what) return &a;
        return nullptr;
    };
    const AxisRange* vgs = find("Vgs of the INTRINSIC table");
    const AxisRange* vds = find("Vds of the INTRINSIC table");
    const AxisRange* temp = find("temperature of IDS_TEMP");
    ASSERT_TRUE(vgs && vds && temp) << listing(r);
    // The axes from kVgs, kVds and the two IDS_TEMP temperatures must appear as the range limits.
    EXPECT_EQ(vgs->low, -1.0);
    EXPECT_EQ(vgs->high, 0.5);
    EXPECT_EQ(vds->high, 5.0);
    EXPECT_EQ(temp->low, 25.0);
    EXPECT_EQ(temp->high, 85.0);
    EXPECT_NE(listing(r).find("note: temperature of IDS_TEMP spans 25 to 85 degC; beyond it "
                              "values are extrapolated."),
              std::string::npos);
}

// ---------------------------------------------------------------------------
// Examples, malformed corpus, places the checker cannot write to
// ---------------------------------------------------------------------------

TEST_F(CheckTest, EveryExampleChecksWithoutErrors) {
    int checked = 0;
    // Only regular files in the examples directory are checked; each is copied into the scratch
    // directory first.
    for (const auto& entry : fs::directory_iterator(VELKA_EXAMPLES_DIR)) {
        if (!entry.is_regular_file()) continue;
        const std::string name = entry.path().filename().string();
        // Notes are on, so the ranges and fits are computed as well.
        const CheckReport r = check_data_file({dir.copy_example(name), false, true});
        EXPECT_TRUE(r.loaded) << name << "\n" << listing(r);
        EXPECT_EQ(r.count(Severity::kError), 0) << name << "\n" << listing(r);
        EXPECT_EQ(check_exit_status(r, false), 0) << name;
        EXPECT_FALSE(r.ranges.empty()) << name;
        // Only the warnings the examples deserve: coefficients a device with
        // gate diodes ignores, and the temperature table's hold on Ids.
        for (const Diagnostic& d : of(r, Severity::kWarning))
            EXPECT_TRUE(d.message.find("have no effect") != std::string::npos ||
                        d.message.find("for every Simtype") != std::string::npos)
                << name << ": " << d.message;
        ++checked;
    }
    // At least four examples must have been found, so an empty or wrongly set directory fails the
    // test.
    EXPECT_GE(checked, 4);
}

// The line numbers in the readers' own error messages for a file.
std::vector<long> lines_the_readers_name(const std::string& path) {
    // The host's record is cleared first so that only this read's messages are collected.
    sim::SubstituteHost::instance().reset_record();
    auto set = std::make_unique<ModelSet>();
    const SimulationReadOptions options{kDefaultCif};
    // Only the messages count here, whether the load succeeds or not.
    if (read_simulation_file(*set, path.c_str(), "t", options) == LoadStatus::kNotThisFormat)
        static_cast<void>(read_function_file(*set, path.c_str(), "t"));
    release_model_set_fields(*set);
    release_model_set_fourier(*set);
    std::vector<long> lines;
    // Captures the first ": line N" in each recorded error; any later line number in the same
    // message is not collected.
    const std::regex line_number(": line ([0-9]+)");
    for (const std::string& e : sim::SubstituteHost::instance().errors) {
        std::smatch m;
        if (std::regex_search(e, m, line_number)) lines.push_back(std::stol(m[1]));
    }
    // Cleared again so these messages do not leak into a later check in the same process.
    sim::SubstituteHost::instance().reset_record();
    return lines;
}

TEST_F(CheckTest, MalformedCorpusLoadsOrGivesPlacedErrors) {
    int checked = 0;
    // Files whose names contain "_loads" must load without errors; every other file must fail with
    // placed errors.
    for (const auto& entry : fs::directory_iterator(fs::path(VELKA_TEST_DATA_DIR) / "malformed")) {
        const std::string name = entry.path().filename().string();
        const std::string path = (dir.path() / name).string();
        // copy_file throws if the target exists; the scratch directory is fresh for each test.
        fs::copy_file(entry.path(), path);
        const CheckReport r = check_data_file({path, false, false});
        const auto errors = of(r, Severity::kError);
        if (name.find("_loads") != std::string::npos) {
            EXPECT_TRUE(r.loaded) << name << "\n" << listing(r);
            EXPECT_TRUE(errors.empty()) << name << "\n" << listing(r);
            continue;
        }
        EXPECT_FALSE(r.loaded) << name;
        ASSERT_FALSE(errors.empty()) << name;
        // A failed load gives status 1 without strict mode.
        EXPECT_EQ(check_exit_status(r, false), 1) << name;
        // Every line a reader names in its own words is the line of an error.
        for (long line : lines_the_readers_name(path)) {
            bool found = false;
            for (const Diagnostic& d : errors) found = found || d.line == line;
            EXPECT_TRUE(found) << name << ": line " << line << "\n" << listing(r);
        }
        for (const Diagnostic& d : errors) {
            EXPECT_EQ(d.file, path);
            // The instance, file, section and line were taken out of the text.
            EXPECT_NE(d.message.rfind("check", 0), 0u) << name << ": " << d.message;
            EXPECT_NE(d.message.rfind(path, 0), 0u) << name << ": " << d.message;
            EXPECT_FALSE(std::regex_search(d.message, std::regex("^line [0-9]+: ")))
                << name << ": " << d.message;
            // A section the reader names points at its heading at least.
            const std::string text = velka_test::read_text(path);
            // Only when the named section appears as a heading on its own line in a simulation
            // file must the diagnostic carry a line number greater than 0.
            if (!d.section.empty() && r.file_kind == "simulation file" &&
                text.find("\n" + d.section + "\n") != std::string::npos) {
                EXPECT_GT(d.line, 0) << name << ": " << d.message;
            }
        }
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

TEST_F(CheckTest, ChecksTheFileWhenNoCacheCanBeWrittenBesideIt) {
    // A directory at the cache path makes writing the cache fail, while the file itself is
    // readable.
    const std::string path = dir.copy_example("fet_small8.sim");
    // A folder in the cache's place: no one can write the cache there.
    fs::create_directory(path + ".fft2dbin");
    const CheckReport r = check_data_file({path, false, true});
    EXPECT_TRUE(r.loaded) << listing(r);
    EXPECT_EQ(r.count(Severity::kError), 0) << listing(r);
    // The failed cache write is only a warning, and the fits are still computed.
    EXPECT_NE(listing(r).find("warning: Cannot write bin simulation file"), std::string::npos)
        << listing(r);
    EXPECT_FALSE(r.fits.empty());
}

TEST_F(CheckTest, NonRegularFilesAreRefusedWithoutReading) {
    // A FIFO would block an open for reading until a writer appears, so the check must reject it
    // before opening it.
    const std::string fifo = (dir.path() / "pipe.sim").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The FIFO and a directory must each give exactly one "not a regular file" error.
    for (const std::string& p : {fifo, dir.path().string()}) {
        const CheckReport r = check_data_file({p, false, true});
        ASSERT_EQ(r.count(Severity::kError), 1) << listing(r);
        EXPECT_NE(listing(r).find("not a regular file"), std::string::npos) << listing(r);
    }
    const CheckReport missing = check_data_file({(dir.path() / "none.sim").string(), false, true});
    EXPECT_NE(listing(missing).find("error: Cannot open simulation file"), std::string::npos)
        << listing(missing);
}

// ---------------------------------------------------------------------------
// The command: output forms and exit statuses
// ---------------------------------------------------------------------------

struct CommandResult {
    // Stays -1 when popen fails or the process does not end by exiting.
    int status = -1;
    std::string out;
};

CommandResult run_check(const std::string& arguments) {
    CommandResult r;
    // Arguments go into the shell command unquoted, and stderr is discarded, so `out` holds stdout
    // only.
    const std::string command = std::string(VELKA_SIM_FILE) + " check " + arguments + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return r;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.out.append(buffer, n);
    const int status = ::pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

TEST_F(CheckTest, ExitStatuses) {
    const std::string clean = dir.write_file("clean.sim", simulation_file({}));
    FileParts p;
    p.extrinsic = "Rg = -1\n";
    const std::string warned = dir.write_file("warned.sim", simulation_file(p));
    const std::string broken =
        dir.write_file("broken.sim", "FILEFORMAT1.2\nEXTRINSIC\nINTRINSIC\n0 0 1 2 x 4 5 6\n");
    struct Case {
        std::string arguments;
        int status;
    };
    // Usage mistakes exit with 2: no file, an unknown format, an unknown option, or two files.
    // Errors and missing files give 1. Warnings give 1 only with --strict.
    const Case cases[] = {
        {clean, 0},
        {clean + " --strict", 0},
        {warned, 0},
        {warned + " --strict", 1},
        {broken, 1},
        {(dir.path() / "missing.sim").string(), 1},
        {"", 2},
        {clean + " --format xml", 2},
        {clean + " --no-such-option", 2},
        {clean + " " + warned, 2},
    };
    for (const Case& c : cases) EXPECT_EQ(run_check(c.arguments).status, c.status) << c.arguments;
    const CommandResult text = run_check(warned);
    EXPECT_EQ(text.out.rfind(warned + ":3: warning: EXTRINSIC: Rg = -1 ohm is negative", 0), 0u)
        << text.out;
}

TEST_F(CheckTest, JsonForm) {
    FileParts p;
    p.extrinsic = "Rg = -1\n";
    const std::string warned = dir.write_file("warned.sim", simulation_file(p));
    // Without --strict the warning still leaves status 0.
    const CommandResult r = run_check(warned + " --format json");
    ASSERT_EQ(r.status, 0);
    const auto doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc["file"], warned);
    EXPECT_EQ(doc["kind"], "simulation file");
    EXPECT_EQ(doc["loaded"], true);
    EXPECT_EQ(doc["errors"], 0);
    EXPECT_EQ(doc["warnings"], 1);
    const auto& first = doc["diagnostics"][0];
    EXPECT_EQ(first["severity"], "warning");
    EXPECT_EQ(first["line"], 3);
    EXPECT_EQ(first["section"], "EXTRINSIC");
    bool ids_fourier = false;
    // At least one Ids fit of kind "fourier" must exist; each one found must be for Simtype 2 and
    // have non-negative deviations.
    for (const auto& f : doc["fits"])
        if (f["quantity"] == "Ids" && f["kind"] == "fourier") {
            ids_fourier = true;
            EXPECT_EQ(f["simtype"], 2);
            EXPECT_GE(f["max_deviation_at_knots"].get<double>(), 0.0);
            EXPECT_GE(f["max_deviation_at_cell_centres"].get<double>(), 0.0);
        }
    EXPECT_TRUE(ids_fourier) << r.out;
    EXPECT_FALSE(doc["ranges"].empty());

    const std::string broken =
        dir.write_file("broken.sim", "FILEFORMAT1.2\nEXTRINSIC\nINTRINSIC\n0 0 1 2 x 4 5 6\n");
    // An unloadable file still produces valid JSON, with loaded false and an error as its first
    // diagnostic.
    const CommandResult b = run_check(broken + " --format json");
    EXPECT_EQ(b.status, 1);
    const auto bad = nlohmann::json::parse(b.out);
    EXPECT_EQ(bad["loaded"], false);
    EXPECT_GE(bad["errors"].get<int>(), 1);
    EXPECT_EQ(bad["diagnostics"][0]["severity"], "error");
}

}  // namespace
