// velka-sim as a user runs it: exit statuses, one-line messages, nothing
// half-written, and the instance naming of the trace command.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "bench/json_table.h"
#include "bench_fixture.h"

namespace sim::bench::testing {
namespace {

// status stays -1 when the process did not end through exit, for example when a signal stopped it.
struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Reads a whole file into one string. A file that cannot be opened yields an empty string, which
// is how a missing output looks to the tests.
std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs velka-sim through the shell with standard output and standard error redirected into two
// fixed files in the scratch folder, then reads both back. Each call overwrites both files, so a
// result must be read before the next run.
RunResult run(const std::string& args) {
    const auto out = scratch_dir() / "cli.out";
    const auto err = scratch_dir() / "cli.err";
    const std::string command = std::string(VELKA_SIM_FILE) + " " + args + " >" + out.string() +
                                " 2>" + err.string();
    const int raw = std::system(command.c_str());
    // WIFEXITED and WEXITSTATUS unpack the wait status that std::system returns into the program's
    // own exit code.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
}

// Status 2 marks a command line refused before any work, and 1 a failure during the work, here a
// Simtype the file cannot serve. Among the refusals: a step of 0 in -1:0:0, a sweep starting at 0
// Hz, a reference impedance of 0 or below, and a log sweep of a million points past the point
// limit.
TEST(CommandLine, BadInputGivesOneLineAndTheRightStatus) {
    const std::string dev = "File=" + example_copy("fet_full.sim");
    const std::string missing_csv = (scratch_dir() / "never.csv").string();
    struct Case { std::string args; int status; const char* says; };
    const Case cases[] = {
        {"op " + dev + " --bogus", 2, "--bogus"},
        {"dc " + dev + " --vg=-1:0:0 -o " + missing_csv, 2, "must not be 0"},
        {"dc " + dev + " --vd 0:6:x -o " + missing_csv, 2, "not a step"},
        {"sp " + dev + " --freq 0:1G:100M -o " + missing_csv, 2, "> 0 Hz"},
        {"sp " + dev + " --freq=-1G -o " + missing_csv, 2, "> 0 Hz"},
        {"sp " + dev + " --z0 0 -o " + missing_csv, 2, "reference impedance"},
        {"sp " + dev + " --z0=-50 -o " + missing_csv, 2, "reference impedance"},
        {"op File=/nonexistent/dev.sim", 2, "does not exist"},
        {"op Simtype=1", 2, "File=path"},
        {"op " + dev + " Bogus=1", 2, "unknown parameter"},
        {"sp " + dev + " --touchstone-format xy", 2, "xy"},
        {"op " + dev + " Simtype=3", 1, "could not be set up"},
        {"sp " + dev + " --freq 1e-300 -o " + missing_csv, 2, "lies outside 0.001 to 1e+13 Hz"},
        {"sp " + dev + " --z0 1e300 -o " + missing_csv, 2, "lies outside 1e-06 to 1e+09 ohm"},
        {"sp " + dev + " --freq 1G:40G --log 1000000 -o " + missing_csv, 2, "--max-points"},
    };
    for (const Case& c : cases) {
        const RunResult r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << "\n" << r.err;
        // missing_csv is the output of most cases. Its absence shows that a refused command leaves
        // no file, partial or empty.
        EXPECT_FALSE(std::filesystem::exists(missing_csv)) << c.args;
    }
}

// Each command builds only its own options when the command line names it
// alone: its help and its refusal of another command's option are those of
// the command the name belongs to.
TEST(CommandLine, EachCommandParsesItsOwnOptions) {
    // For each command, --help must exit 0 and show that command's usage line and one option only
    // that command has.
    struct Case { const char* name; const char* own_option; };
    const Case cases[] = {{"op", "--vg"},        {"dc", "--vd"},      {"sp", "--touchstone"},
                          {"hb", "--pin"},       {"tran", "--max-step"}, {"trace", "--analysis"},
                          {"check", "--strict"}, {"extract", "--cold-pinched"}};
    for (const Case& c : cases) {
        const RunResult help = run(std::string(c.name) + " --help");
        EXPECT_EQ(help.status, 0) << c.name;
        EXPECT_NE(help.out.find(std::string("Usage: velka-sim ") + c.name + " "), std::string::npos)
            << c.name << "\n" << help.out;
        EXPECT_NE(help.out.find(c.own_option), std::string::npos) << c.name << "\n" << help.out;
    }
    // op must refuse an option that belongs to sp, with the usage status 2.
    EXPECT_EQ(run("op --touchstone x.s2p").status, 2);
}

// Outputs that would destroy something are refused before any work, with
// exit status 2: the data file itself, two outputs on one file, a plot folder
// that is a file; numbers in any but the decimal form; a parameter given twice.
TEST(CommandLine, DangerousOrAmbiguousArgumentsAreRefusedBeforeAnyWork) {
    // The input file sits in its own folder. Two more spellings of it, one through a "." component
    // and one through a symlink, must also be recognized as the input.
    const auto dir = scratch_dir() / "refusals";
    std::filesystem::create_directories(dir);
    const std::string data = (dir / "dev.sim").string();
    std::filesystem::copy_file(example_copy("fet_full.sim"), data,
                               std::filesystem::copy_options::overwrite_existing);
    const std::string before = slurp(data);
    const std::string dev = "File=" + data + " --vg=-0.3 --vd 3 ";
    const std::string a = (dir / "a.csv").string();
    const std::string plot_file = (dir / "plots").string();
    // A plain file named plots makes the --plot target something that is not a folder.
    std::ofstream(plot_file) << "a file, not a folder\n";
    std::filesystem::create_symlink(data, dir / "link.sim");
    struct Case { std::string args; const char* says; };
    const Case cases[] = {
        {"sp " + dev + "-o " + data, "names the input File="},
        {"sp " + dev + "-o " + (dir / "." / "dev.sim").string(), "names the input File="},
        {"tran " + dev + "--stop 10p -o " + (dir / "link.sim").string(), "names the input File="},
        {"sp " + dev + "-o " + a + " --touchstone " + a, "both name"},
        {"dc File=" + data + " --vg=-0.3 --vd 0:1:1 -o " + a + " --plot " + plot_file, "is not a folder"},
        {"op File=" + data + " --vg 0x10 --vd 3", "0x10"},
        {"op File=" + data + " --vg=-0.3 --vd inf", "inf"},
        {"op File=" + data + " N=0x2 --vg=-0.3 --vd 3", "not a number"},
        {"op " + dev + "File=" + data, "given more than once"},
        {"op " + dev + "N=2 N=4", "given more than once"},
    };
    for (const Case& c : cases) {
        const RunResult r = run(c.args);
        EXPECT_EQ(r.status, 2) << c.args << "\n" << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << "\n" << r.err;
        // Several cases name a.csv as an output, and none of them may create it.
        EXPECT_FALSE(std::filesystem::exists(a)) << c.args;
    }
    // After all the refusals, the input is still byte-for-byte what it was before them.
    EXPECT_EQ(slurp(data), before);
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.sim"));
}

// "-" is standard output, not a file named "-"; a symlink is followed and
// stays a symlink; /dev/null-like outputs may be named twice.
TEST(CommandLine, OutputsGoWhereTheyPoint) {
    const auto dir = scratch_dir() / "outputs";
    std::filesystem::create_directories(dir);
    const std::string dev = "File=" + example_copy("fet_full.sim") + " --vg=-0.3 --vd 3 ";
    const std::filesystem::path cwd = std::filesystem::current_path();
    // The working folder is switched so that a file named "-" would land in dir. It is restored
    // right after the run.
    std::filesystem::current_path(dir);
    const RunResult to_stdout = run("sp " + dev + "--freq 1G:2G:1G -o -");
    std::filesystem::current_path(cwd);
    EXPECT_EQ(to_stdout.status, 0) << to_stdout.err;
    // The table reached standard output, as its S21_re column shows, and no file named "-" was
    // made.
    EXPECT_NE(to_stdout.out.find("S21_re"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "-"));

    // target.csv starts with old text. The run writes through via_link.csv, so the new table must
    // land in target.csv while via_link.csv stays a symlink.
    const auto target = dir / "target.csv";
    std::ofstream(target) << "old\n";
    std::filesystem::create_symlink(target, dir / "via_link.csv");
    const RunResult linked = run("sp " + dev + "--freq 1G -o " + (dir / "via_link.csv").string());
    EXPECT_EQ(linked.status, 0) << linked.err;
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "via_link.csv"));
    EXPECT_NE(slurp(target).find("S21_re"), std::string::npos);
}

// The plugin's information and error lines reach the user on standard
// error, each once, whatever the command: here the lines about a key and a
// heading the plugin ignores (so the run uses defaults the user did not mean).
TEST(CommandLine, PluginMessagesReachStandardErrorOnceEach) {
    const auto path = scratch_dir() / "misspelt.sim";
    std::string text = slurp(example_copy("fet_full.sim"));
    // The key loses its spaces around "=", and the DELAY heading becomes "delay". The plugin
    // ignores both, each with one message.
    text.replace(text.find("\nRg = 1.2"), 10, "\nRg=1.2");
    text.replace(text.find("\nDELAY"), 6, "\ndelay");
    std::ofstream(path) << text;
    const std::string out = " -o " + (scratch_dir() / "msgs.csv").string();
    // op writes to standard output without -o, while sp and dc write their tables to msgs.csv.
    for (const std::string& command : {std::string("op --vd 3"), "sp --vd 3 --freq 1G" + out, "dc --vd 1:3:1" + out}) {
        const RunResult r = run(command + " File=" + path.string() + " --vg=-0.3");
        EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
        for (const char* line : {"unknown key \"Rg=1.2\" ignored", "unknown section heading \"delay\" ignored"}) {
            const auto first = r.err.find(line);
            EXPECT_NE(first, std::string::npos) << command << ": " << line << "\n" << r.err;
            // Searching again from just past the first match proves the line appears only once.
            EXPECT_EQ(r.err.find(line, first + 1), std::string::npos) << command << ": shown twice";
        }
    }
}

// A sweep whose frequencies all lie below 1 kHz runs, with a warning that
// the unit looks forgotten.
TEST(CommandLine, SpWarnsOfAForgottenFrequencyUnit) {
    const std::string dev = "File=" + example_copy("fet_full.sim") + " --vg=-0.3 --vd 3 ";
    // 1:40:1 gives 1 to 40 Hz, all below 1000 Hz, so the run warns but still exits 0. The same
    // sweep with the G suffix gives no warning.
    const RunResult r = run("sp " + dev + "--freq 1:40:1 -o " + (scratch_dir() / "hz.csv").string());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("every frequency is below 1000 Hz"), std::string::npos) << r.err;
    const RunResult ghz = run("sp " + dev + "--freq 1G:40G:1G -o " + (scratch_dir() / "ghz.csv").string());
    EXPECT_EQ(ghz.err.find("every frequency"), std::string::npos) << ghz.err;
}

// --json writes each command's table with the CSV's own column names and the
// same values.
TEST(CommandLine, JsonTablesKeepTheCsvColumnsAndValues) {
    const std::string dev = "File=" + example_copy("fet_full.sim") + " --vg=-0.3 ";
    const std::string commands[] = {
        "dc " + dev + "--vd 1:3:1", "sp " + dev + "--vd 3 --freq 1G:3G:1G",
        "hb " + dev + "--vd 3 --freq 2G --pin=-10:0:5 --harmonics 3",
        "tran " + dev + "--vd 3 --stop 50p --freq 10G --pav 0"};
    // Each command runs twice, once to CSV and once with --json. The column names and the last
    // row's values must agree.
    for (const std::string& command : commands) {
        const auto csv_path = scratch_dir() / "table.csv";
        const auto json_path = scratch_dir() / "table.json";
        ASSERT_EQ(run(command + " -o " + csv_path.string()).status, 0) << command;
        ASSERT_EQ(run(command + " --json -o " + json_path.string()).status, 0) << command;
        std::vector<std::vector<std::string>> table;
        std::stringstream csv(slurp(csv_path));
        for (std::string line; std::getline(csv, line);) {
            // Blank lines and comment lines starting with '#' are skipped, so the first row kept
            // is the header.
            if (line.empty() || line[0] == '#') continue;
            std::vector<std::string> cells;
            std::stringstream row(line);
            for (std::string cell; std::getline(row, cell, ',');) cells.push_back(cell);
            // getline with ',' yields no empty field after a trailing comma: "1,2," gives "1" and
            // "2". The empty third cell is added here so the row stays as wide as the header.
            if (line.back() == ',') cells.emplace_back();  // an empty last cell
            table.push_back(cells);
        }
        const nlohmann::json doc = nlohmann::json::parse(slurp(json_path));
        ASSERT_EQ(doc["columns"].size(), table.front().size()) << command;
        // The CSV table counts its header as a row; the JSON rows do not include one.
        ASSERT_EQ(doc["rows"].size(), table.size() - 1) << command;
        ASSERT_EQ(table.back().size(), table.front().size()) << command << ": " << table.back().back();
        EXPECT_FALSE(doc["comments"].empty());
        for (std::size_t c = 0; c < table.front().size(); ++c) {
            const std::string& name = table.front()[c];
            EXPECT_EQ(doc["columns"][c], name);
            const nlohmann::json& cell = doc["rows"].back()[name];
            const std::string& text = table.back()[c];
            // Numbers compare as doubles, a JSON null stands for a CSV cell reading "nan", and any
            // other cell must be the same text.
            if (cell.is_number()) EXPECT_DOUBLE_EQ(cell.get<double>(), std::stod(text)) << name;
            else if (cell.is_null()) EXPECT_EQ(text, "nan") << name;
            else EXPECT_EQ(cell.get<std::string>(), text) << name;
        }
    }
}

// Every shipped example converges at every point of its table's range with
// self-heating, through every interpolant the file provides (the
// function-coefficient file once failed at every non-zero bias).
TEST(CommandLine, ExamplesConvergeOverTheirTablesWithSelfHeating) {
    struct Case {
        const char* file;
        int simtype;
        const char* vg;
    };
    // Without --isothermal, each dc sweep runs with self-heating. Vg -2:0:0.1 gives 21 gate values
    // and Vd 0:6:0.2 gives 31 drain values, 651 points in all. The function file's gate range runs
    // to 0.4 V, giving 25 × 31 = 775 points.
    const Case cases[] = {
        {"fet_full.sim", 1, "-2:0:0.1"},      {"fet_full.sim", 2, "-2:0:0.1"},
        {"fet_sections.sim", 3, "-2:0:0.1"},  {"fet_sections.sim", 4, "-2:0:0.1"},
        {"fet_small8.sim", 1, "-2:0:0.1"},    {"fet_functions.fcf", 0, "-2:0.4:0.1"},
        {"fet_functions.fcf", 1, "-2:0.4:0.1"},
    };
    for (const Case& c : cases) {
        const std::string args = std::string("dc File=") + example_copy(c.file) +
                                 " Simtype=" + std::to_string(c.simtype) + " --vg=" + c.vg +
                                 " --vd 0:6:0.2 -o " + (scratch_dir() / "examples_dc.csv").string();
        const RunResult r = run(args);
        EXPECT_EQ(r.status, 0) << args << "\n" << r.err;
        // Exit status 0 is not enough on its own; standard error must also contain no "did not
        // converge" message.
        EXPECT_EQ(r.err.find("did not converge"), std::string::npos) << args << "\n" << r.err;
    }
}

// The table of fet_full.sim spans Vgs -2..0 V, Vds 0..6 V and -40..125 degC.
// Every command says once on standard error which points leave it, by how
// much and which interpolant extrapolates, and marks them in its column.
TEST(CommandLine, EveryCommandReportsPointsOutsideTheData) {
    const std::string dev = "File=" + example_copy("fet_full.sim") + " ";
    const std::string csv = (scratch_dir() / "range.csv").string();
    struct Case {
        std::string args;
        const char* says;         // in the warning on standard error
        const char* marked_cell;  // some row's extrapolated cell starts so ("" for op)
    };
    // For each command, the warning must appear exactly once and mention extrapolation. For dc, Vg
    // -2:0.5:0.5 gives six gate values and Vd 0:8:2 five drain values, 30 rows: those with Vg 0.5
    // are marked "Vgs +", and the rest with Vg at most 0 and Vd at most 6 stay inside the table.
    const Case cases[] = {
        {"op " + dev + "--vg 2 --vd 30 --json", "intrinsic Vds reaches", ""},
        {"op " + dev + "--vg=-0.3 --vd 3 --temp 400 --json", "channel temperature reaches", ""},
        {"dc " + dev + "--vg=-2:0.5:0.5 --vd 0:8:2 -o " + csv, "lie outside", "Vgs +"},
        {"sp " + dev + "--vg=-0.3 --vd 8 --freq 1G:3G:1G -o " + csv, "bias point lies outside",
         "Vds +"},
        {"hb " + dev + "--vg=-0.3 --vd 8 --freq 2G --pin=-10:0:10 --harmonics 3 -o " + csv,
         "input powers lie outside", "Vds +"},
        {"tran " + dev + "--vg=-0.3 --vd 8 --stop 50p --freq 10G --pav 0 -o " + csv,
         "time points lie outside", "Vds +"},
    };
    for (const Case& c : cases) {
        // The CSV is removed before each case, so a run that writes nothing cannot pass on the
        // previous case's file.
        std::filesystem::remove(csv);
        const RunResult r = run(c.args);
        EXPECT_EQ(r.status, 0) << c.args << "\n" << r.err;
        const auto first = r.err.find(c.says);
        EXPECT_NE(first, std::string::npos) << c.args << "\n" << r.err;
        EXPECT_EQ(r.err.find(c.says, first + 1), std::string::npos) << c.args << ": said twice";
        EXPECT_NE(r.err.find("extrapolate"), std::string::npos) << c.args;
        // An empty marked_cell marks the op cases, which print JSON on standard output and carry
        // the mark in its extrapolated field.
        if (std::string(c.marked_cell).empty()) {
            const nlohmann::json doc = nlohmann::json::parse(r.out);
            EXPECT_FALSE(doc["extrapolated"].get<std::string>().empty()) << c.args;
            continue;
        }
        // The CSV rows are read through csv_to_json and looked up by column name. A row counts as
        // marked when its cell starts with the expected prefix and as clean when the cell is
        // empty.
        const nlohmann::json rows = nlohmann::json::parse(csv_to_json(slurp(csv)))["rows"];
        int marked = 0, clean = 0;
        for (const auto& row : rows) {
            const std::string cell = row["extrapolated"].get<std::string>();
            marked += cell.rfind(c.marked_cell, 0) == 0;
            clean += cell.empty();
        }
        EXPECT_GT(marked, 0) << c.args;
        // The dc sweep also has points inside the table.
        if (c.args.rfind("dc", 0) == 0) {
            EXPECT_GT(clean, 0) << c.args;
        }
    }
    // A point well inside says nothing.
    const RunResult inside = run("op " + dev + "--vg=-0.5 --vd 3 --isothermal");
    EXPECT_EQ(inside.err.find("outside"), std::string::npos) << inside.err;
}

// op, dc and sp give the unit warnings of check, once each, for a table
// whose capacitances are written in farads.
TEST(CommandLine, UnitWarningsOfTablesWrittenInFarads) {
    // Builds a copy of fet_small8.sim in which each INTRINSIC row has its three capacitance
    // columns scaled by 1e-15, so a value of 120 becomes 1.2e-13.
    const auto path = scratch_dir() / "farads.sim";
    std::string text;
    bool intrinsic = false;
    std::istringstream lines(slurp(example_copy("fet_small8.sim")));
    for (std::string line; std::getline(lines, line);) {
        // Only a line that is exactly INTRINSIC, with or without a carriage return, opens the
        // section. Any other line starting with INTRINSIC closes it.
        if (line.rfind("INTRINSIC", 0) == 0) intrinsic = line == "INTRINSIC" || line == "INTRINSIC\r";
        else if (intrinsic && !line.empty() && (std::isdigit(static_cast<unsigned char>(line[0])) || line[0] == '-')) {
            std::istringstream in(line);
            std::vector<double> v;
            for (double x; in >> x;) v.push_back(x);
            for (int c : {2, 3, 4}) v[c] *= 1e-15;  // Cgs, Cgd, Cds in F
            line.clear();
            for (double x : v) {
                char buf[40];
                // Values are rewritten space-separated with %.9g, so each scaled capacitance keeps
                // nine significant digits.
                std::snprintf(buf, sizeof buf, "%s%.9g", line.empty() ? "" : " ", x);
                line += buf;
            }
        } else if (intrinsic && !line.empty() && std::isalpha(static_cast<unsigned char>(line[0]))) {
            intrinsic = false;
        }
        text += line + "\n";
    }
    std::ofstream(path) << text;
    const std::string out = " -o " + (scratch_dir() / "farads.csv").string();
    for (const std::string& command :
         {std::string("op --vd 3"), "dc --vd 1:3:1" + out, "sp --vd 3 --freq 1G" + out}) {
        const RunResult r = run(command + " File=" + path.string() + " --vg=-0.3 --isothermal");
        EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
        // Each of the three commands must warn once per capacitance and say that the table looks
        // like farads.
        for (const char* name : {"|Cgs| is", "|Cgd| is", "|Cds| is"}) {
            const auto first = r.err.find(name);
            EXPECT_NE(first, std::string::npos) << command << ": " << name << "\n" << r.err;
            EXPECT_EQ(r.err.find(name, first + 1), std::string::npos) << command << ": twice";
        }
        EXPECT_NE(r.err.find("looks like farads"), std::string::npos) << r.err;
    }
}

TEST(CommandLine, UnwritableOutputFailsWithoutLeavingAPartialFile) {
    const std::string dev = "File=" + example_copy("fet_full.sim");
    // A folder that cannot exist: its parent is a plain file.
    const auto blocker = scratch_dir() / "blocker";
    std::ofstream(blocker) << "not a folder\n";
    const auto dir = scratch_dir() / "out";
    std::filesystem::create_directories(dir);
    const RunResult r =
        run("dc " + dev + " --vg=-0.5 --vd 0:1:0.5 -o " + (blocker / "dc.csv").string());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("cannot create"), std::string::npos) << r.err;
    // A good run leaves exactly the one file.
    const RunResult ok = run("dc " + dev + " --vg=-0.5 --vd 0:1:0.5 -o " + (dir / "dc.csv").string());
    EXPECT_EQ(ok.status, 0) << ok.err;
    int files = 0;
    // Counting regular files in the fresh folder shows that the good run left only its output and
    // no side file.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) files += entry.is_regular_file();
    EXPECT_EQ(files, 1);
}

TEST(CommandLine, DcWritesUnitsProvenanceAndOneRowPerPoint) {
    const std::string file = example_copy("fet_full.sim");
    const auto csv = scratch_dir() / "dc.csv";
    // Vg -1:-0.5:0.25 gives -1, -0.75 and -0.5, and Vd 0:2:1 gives 0, 1 and 2, so the file must
    // hold 3 × 3 = 9 data rows.
    const RunResult r = run("dc File=" + file + " --vg=-1:-0.5:0.25 --vd 0:2:1 -o " + csv.string());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = slurp(csv);
    // The comment block must record the data file and its SHA-256, the instance parameters at
    // their defaults, the plugin, the fixture and the ambient temperature, followed by the header
    // with units.
    for (const char* key : {"# data file: ", "# data file SHA-256: ", "Simtype=1", "N=-1",
                            "# plugin: VELKA V ", "# fixture: ", "# ambient temperature: 25 degC",
                            "Vg (V),Vd (V),Id (A),Ig (A)"})
        EXPECT_NE(text.find(key), std::string::npos) << key;
    int rows = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] != '#' && line[0] != 'V') ++rows;
    EXPECT_EQ(rows, 9);
}

TEST(CommandLine, SpWritesTouchstoneWithNoiseBlock) {
    const std::string file = example_copy("fet_full.sim");
    const auto s2p = scratch_dir() / "dev.s2p";
    const RunResult r = run("sp File=" + file + " --vg=-0.3 --vd 3 --freq 1G:10G:dec3 --touchstone " +
                            s2p.string() + " --touchstone-format db --z0 25");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = slurp(s2p);
    // With --touchstone-format db and --z0 25, the option line must read "# Hz S DB R 25". The
    // text "290 K" is the noise block's sign that the test looks for.
    EXPECT_NE(text.find("# Hz S DB R 25"), std::string::npos) << text.substr(0, 400);
    EXPECT_NE(text.find("290 K"), std::string::npos);
}

// The README's example: -i takes one name, and the assignment that follows
// scales that instance instead of naming a third one.
TEST(CommandLine, InstanceOptionTakesOneNameEach) {
    const std::string file = example_copy("fet_full.sim");
    // No command word comes first here. The two -i options name T1 and T2, and T2.N=8 sets N on
    // T2, which prints T2's scaling message. The instance entries on standard output must include
    // T2 and never the assignment text.
    const RunResult r = run("File=" + file + " -i T1 -i T2 T2.N=8 -a pre -a hb");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("T2: Scaling with N!"), std::string::npos);
    EXPECT_EQ(r.out.find("\"instance\": \"T2.N=8\""), std::string::npos);
    EXPECT_NE(r.out.find("\"instance\": \"T2\""), std::string::npos);
}

}  // namespace
}  // namespace sim::bench::testing
