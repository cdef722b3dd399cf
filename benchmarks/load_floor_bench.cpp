// A warm load of the full example (caches beside the file) against the bare
// parse floor: reading every number of the same file without building
// anything. Each is run in a fresh child process, as a simulator loads the
// device once at start-up, so that the memory it touches costs what it
// costs there (first-touch page faults included), and each child reports the
// processor time (user and system) of the work alone. The two run in turn and
// each is reported by its median: the machine is shared, and a median is not
// pulled up by the few runs that another process slowed down.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "datafile/model_set.h"
#include "datafile/model_set_defaults.h"
#include "datafile/simulation_file_reader.h"
#include "substitute_host.h"

using namespace velka;

namespace {

namespace fs = std::filesystem;

constexpr SimulationReadOptions kFloorRead{kDefaultCif};

double process_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Runs `work` in a child process and gives the processor time it took there,
// or a negative value when the child failed.
template <typename Work>
double child_seconds(Work work) {
    int fds[2];
    if (pipe(fds) != 0) return -1.0;
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return -1.0;
    }
    if (pid == 0) {
        close(fds[0]);
        const double start = process_seconds();
        const bool ok = work();
        const double took = ok ? process_seconds() - start : -1.0;
        const ssize_t written = write(fds[1], &took, sizeof took);
        _exit(written == static_cast<ssize_t>(sizeof took) ? 0 : 1);
    }
    close(fds[1]);
    double took = -1.0;
    if (read(fds[0], &took, sizeof took) != static_cast<ssize_t>(sizeof took)) took = -1.0;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took : -1.0;
}

// The floor: the file read into memory and every number on it converted.
bool parse_numbers(const std::string& file) {
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return false;
    std::vector<char> text(fs::file_size(file));
    const bool read_all = std::fread(text.data(), 1, text.size(), f) == text.size();
    std::fclose(f);
    if (!read_all) return false;
    const char* p = text.data();
    const char* end = p + text.size();
    double sum = 0.0;
    long numbers = 0;
    while (p < end) {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
        const char* start = p;
        while (p < end && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') ++p;
        double v = 0.0;
        if (start < p && std::from_chars(start, p, v).ec == std::errc()) {
            sum += v;
            ++numbers;
        }
    }
    volatile double keep = sum;
    (void)keep;
    return numbers > 0;
}

double median(std::vector<double> values) {
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    if (values.size() % 2) return *middle;
    return 0.5 * (*middle + *std::max_element(values.begin(), middle));
}

bool load_once(const std::string& file) {
    auto set = std::make_unique<ModelSet>();
    return read_simulation_file(*set, file.c_str(), "bench", kFloorRead) == LoadStatus::kLoaded;
}

void BM_WarmLoadOverParse(benchmark::State& state) {
    std::string pattern = (fs::temp_directory_path() / "velka-floor-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const fs::path dir = pattern;
    const std::string file = (dir / "fet_full.sim").string();
    fs::copy_file(fs::path(VELKA_EXAMPLES_DIR) / "fet_full.sim", file);
    // The first load writes the caches the timed loads then find.
    if (child_seconds([&] { return load_once(file); }) < 0.0)
        state.SkipWithError("first load failed");
    std::vector<double> warm, parse;
    for (auto _ : state) {
        const double w = child_seconds([&] { return load_once(file); });
        const double p = child_seconds([&] { return parse_numbers(file); });
        if (w < 0.0 || p < 0.0) {
            state.SkipWithError("a timed child failed");
            break;
        }
        warm.push_back(w);
        parse.push_back(p);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (warm.empty()) return;
    const double warm_median = median(warm), parse_median = median(parse);
    state.counters["warm_cpu_ms"] = 1e3 * warm_median;
    state.counters["parse_cpu_ms"] = 1e3 * parse_median;
    state.counters["warm_over_parse"] = parse_median > 0.0 ? warm_median / parse_median : 0.0;
}

}  // namespace

BENCHMARK(BM_WarmLoadOverParse)->Unit(benchmark::kMillisecond)->Iterations(30);
