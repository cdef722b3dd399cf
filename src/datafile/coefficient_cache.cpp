#include "datafile/coefficient_cache.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <random>
#include <vector>

#include "fourier/fourier_eval.h"
#include "spline/spline2d.h"
#include "spline/spline3d.h"
#include "support/array_fields.h"
#include "support/diagnostics.h"
#include "support/tracked_alloc.h"

namespace velka {
static_assert(std::endian::native == std::endian::little,
              "the cache files are little-endian, as the machines that read them");

namespace {

// ---------------------------------------------------------------------------
// Reading: a bounded byte source that never reads past the file's length.
// ---------------------------------------------------------------------------

class CacheSource {
public:
    explicit CacheSource(const std::string& name) {
        std::error_code ec;
        const auto status = std::filesystem::status(name, ec);
        if (ec || !std::filesystem::is_regular_file(status)) return;
        const auto size = std::filesystem::file_size(name, ec);
        if (ec) return;
        file_ = std::fopen(name.c_str(), "rb");
        remaining_ = static_cast<std::uint64_t>(size);
    }
    ~CacheSource() {
        if (file_) std::fclose(file_);
    }
    CacheSource(const CacheSource&) = delete;
    CacheSource& operator=(const CacheSource&) = delete;

    bool open() const { return file_ != nullptr; }
    std::uint64_t remaining() const { return remaining_; }

    // Reads `bytes` bytes; false when the file holds fewer.
    bool read(void* out, std::uint64_t bytes) {
        if (!file_ || bytes > remaining_) return false;
        if (bytes && std::fread(out, 1, bytes, file_) != bytes) return false;
        remaining_ -= bytes;
        return true;
    }
    template <typename T>
    bool read_value(T& out) {
        return read(&out, sizeof out);
    }
    // True when every byte has been read and the file really ends there.
    bool exhausted() {
        return file_ && remaining_ == 0 && std::fgetc(file_) == EOF;
    }

private:
    std::FILE* file_ = nullptr;
    std::uint64_t remaining_ = 0;
};

bool all_finite(const double* v, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

bool all_finite(const float* v, std::int64_t n) { return coefficients_finite(v, n); }

// Fixed part of one Fourier record: N1, N2 and ten doubles.
constexpr std::uint64_t kFourierHeadBytes = 2 * 4 + 10 * 8;

bool read_fourier_record(CacheSource& in, Fourier2D& r) {
    std::int32_t counts[2];
    double d[10];
    if (!in.read(counts, sizeof counts) || !in.read(d, sizeof d)) return false;
    // The evaluation needs at least one harmonic on each axis.
    if (counts[0] < 1 || counts[1] < 1 || !all_finite(d, 10)) return false;
    const std::uint64_t cells =
        static_cast<std::uint64_t>(counts[0] + 1ULL) * static_cast<std::uint64_t>(counts[1] + 1ULL);
    if (cells > in.remaining() / 8) return false;
    const std::int32_t lo[2] = {0, 0}, hi[2] = {counts[0], counts[1]};
    if (array_field_detail::double_field_size(2, lo, hi) == 0) return false;
    if (!r.coefficients.initmem(0, counts[0], 0, counts[1])) return false;
    r.N1 = counts[0];
    r.N2 = counts[1];
    r.xmin = d[0], r.xmax = d[1], r.ymin = d[2], r.ymax = d[3];
    r.x0 = d[4], r.x1 = d[5], r.y0 = d[6], r.y1 = d[7];
    r.fx = d[8], r.fy = d[9];
    double* first = r.coefficients.begin_data();
    const auto n = static_cast<std::int64_t>(cells);
    if (!in.read(first, cells * 8)) return false;
    for (std::int64_t i = 0; i < n; ++i)
        if (!std::isfinite(first[i])) return false;
    return true;
}

// ---------------------------------------------------------------------------
// Writing: a temporary file beside the cache, renamed into place at the end.
// ---------------------------------------------------------------------------

// A short name in the cache's own folder (so the final rename stays within
// one file system and a long data-file name cannot push it past the limit of
// a file name).
std::string temporary_name(const std::string& name) {
    static std::uint64_t counter = 0;
    static std::mt19937_64 engine{std::random_device{}()};
    char tag[64];
    std::snprintf(tag, sizeof tag, ".velka-cache-%016llx-%llu.tmp",
                  static_cast<unsigned long long>(engine()),
                  static_cast<unsigned long long>(++counter));
    return (std::filesystem::path(name).parent_path() / tag).string();
}

class CacheSink {
public:
    explicit CacheSink(const std::string& name) : name_(name), temp_(temporary_name(name)) {
        file_ = std::fopen(temp_.c_str(), "wbx");
        if (!file_) note_failure();
    }
    ~CacheSink() {
        if (file_) {
            std::fclose(file_);
            std::remove(temp_.c_str());
        }
    }
    CacheSink(const CacheSink&) = delete;
    CacheSink& operator=(const CacheSink&) = delete;

    bool open() const { return file_ != nullptr; }
    // The errno value of the first failure (0 while there is none).
    int error() const { return error_; }
    void write(const void* data, std::size_t bytes) {
        if (ok_ && bytes && std::fwrite(data, 1, bytes, file_) != bytes) {
            ok_ = false;
            note_failure();
        }
    }
    template <typename T>
    void write_value(const T& v) {
        write(&v, sizeof v);
    }
    // Closes, gives the file the modification time `stamp` (when there is
    // one) and renames it into place; false (and no file left) on any
    // failure.
    bool commit(std::optional<std::filesystem::file_time_type> stamp) {
        if (!file_) return false;
        bool ok = ok_ && std::fflush(file_) == 0 && !std::ferror(file_);
        if (ok_ && !ok) note_failure();
        const bool closed = std::fclose(file_) == 0;
        if (ok && !closed) note_failure();
        ok = ok && closed;
        file_ = nullptr;
        if (ok && stamp) {
            // Best effort: a cache left with the time of its writing is only
            // newer than its data file, never wrongly taken for fresh.
            std::error_code ec;
            std::filesystem::last_write_time(temp_, *stamp, ec);
        }
        if (ok && std::rename(temp_.c_str(), name_.c_str()) != 0) {
            note_failure();
            ok = false;
        }
        if (!ok) std::remove(temp_.c_str());
        return ok;
    }

private:
    void note_failure() {
        if (error_ == 0) error_ = errno != 0 ? errno : EIO;
    }

    std::string name_;
    std::string temp_;
    std::FILE* file_ = nullptr;
    bool ok_ = true;
    int error_ = 0;
};

void write_fourier_record(CacheSink& out, const Fourier2D& r) {
    out.write_value(r.N1);
    out.write_value(r.N2);
    const double d[10] = {r.xmin, r.xmax, r.ymin, r.ymax, r.x0, r.x1, r.y0, r.y1, r.fx, r.fy};
    out.write(d, sizeof d);
    const std::int64_t cells = static_cast<std::int64_t>(r.N1 + 1) * (r.N2 + 1);
    if (r.coefficients.allocated() && r.coefficients.count() == cells) {
        out.write(r.coefficients.begin_data(), static_cast<std::size_t>(cells) * 8);
    } else {
        // A record without its coefficients still occupies its place.
        const double zero = 0.0;
        for (std::int64_t i = 0; i < cells; ++i) out.write_value(zero);
    }
}

// A read buffer, on the working reservation when there is one.
void* allocate_read_buffer(int bytes, const SharedLargePages* working) {
    const SharedPagePlacement placement(working);
    return g_malloc(bytes);
}

struct TrackedRelease {
    void operator()(float* p) const { (void)g_free(p); }
};

// Fixed part of the three-dimensional spline file: 3 counts, 6 bounds,
// 6 lower and 6 upper field bounds, the size word.
constexpr int kSpline3dRank = 6;
// Coefficient terms read, checked and packed at a time: two passes over the
// packed block, each filling half of every cell's run; the buffer (from the
// tracked allocator) is large enough to go on large pages where the system
// offers them, so that it costs a fault or two instead of one every 4 KiB.
constexpr int kTermsPerPiece = 32;

std::uint64_t spline3d_piece_bytes(std::uint64_t nodes) { return 4 * nodes * kTermsPerPiece; }

bool read_spline3d_body(CacheSource& in, Spline3D& s, const CacheReadPages& pages) {
    std::int32_t n[3];
    double bounds[6];
    std::int32_t lo[kSpline3dRank], hi[kSpline3dRank], size_word;
    if (!in.read(n, sizeof n) || !in.read(bounds, sizeof bounds) || !in.read(lo, sizeof lo) ||
        !in.read(hi, sizeof hi) || !in.read_value(size_word))
        return false;
    if (n[0] < 1 || n[1] < 1 || n[2] < 1 || !all_finite(bounds, 6)) return false;
    // The evaluation addresses c[k][l][m][i][j][n] with powers 0..3 and every
    // knot, so the field must have exactly that shape.
    const std::int32_t want_hi[kSpline3dRank] = {3, 3, 3, n[0], n[1], n[2]};
    for (int d = 0; d < kSpline3dRank; ++d)
        if (lo[d] != 0 || hi[d] != want_hi[d]) return false;
    const std::int64_t expected_word = float_field_size_word(kSpline3dRank, lo, hi);
    if (expected_word <= 0 || size_word != expected_word) return false;
    std::uint64_t knots = 0;
    for (int a = 0; a < 3; ++a) knots += static_cast<std::uint64_t>(n[a]) + 1;
    std::uint64_t count = 1;
    for (int d = 0; d < kSpline3dRank; ++d) count *= static_cast<std::uint64_t>(hi[d]) + 1;
    if (in.remaining() != 4 * (knots + count)) return false;

    const SharedPagePlacement kept(pages.kept);
    s.nx = n[0], s.ny = n[1], s.nz = n[2];
    s.xmin = bounds[0], s.xmax = bounds[1], s.ymin = bounds[2];
    s.ymax = bounds[3], s.zmin = bounds[4], s.zmax = bounds[5];
    initmem_f1(s.x, 0, s.nx, 0.0);
    initmem_f1(s.y, 0, s.ny, 0.0);
    initmem_f1(s.z, 0, s.nz, 0.0);
    if (s.x.empty() || s.y.empty() || s.z.empty()) return false;
    FloatField1* axes[3] = {&s.x, &s.y, &s.z};
    for (int a = 0; a < 3; ++a) {
        FloatField1& k = *axes[a];
        if (!in.read(k.data(), 4 * static_cast<std::uint64_t>(k.count()))) return false;
        if (!all_finite(k.data(), k.count())) return false;
        for (std::int64_t i = 1; i < k.count(); ++i)
            if (!(k.data()[i] > k.data()[i - 1])) return false;
    }
    // The coefficients go straight into the evaluation's packed block, a few
    // terms at a time through one small buffer: the spline is held once, in
    // the layout the evaluators read.
    if (!spline3d_allocate_packed(s)) return false;
    const std::uint64_t plane = count / kTricubicTerms;
    // Not value-initialised: every element is read from the file before use.
    const std::uint64_t piece_bytes = spline3d_piece_bytes(plane);
    if (piece_bytes > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return false;
    const std::unique_ptr<float, TrackedRelease> piece(
        static_cast<float*>(allocate_read_buffer(static_cast<int>(piece_bytes), pages.working)));
    if (!piece) return false;
    for (int t = 0; t < kTricubicTerms; t += kTermsPerPiece) {
        const int terms = std::min(kTermsPerPiece, kTricubicTerms - t);
        if (!in.read(piece.get(), 4 * plane * static_cast<std::uint64_t>(terms))) return false;
        if (!all_finite(piece.get(), static_cast<std::int64_t>(plane) * terms)) return false;
        spline3d_pack_terms(s, t, terms, piece.get());
    }
    return in.exhausted();
}

}  // namespace

std::string cache_name(const char* data_file, const char* suffix) {
    return std::string(data_file ? data_file : "") + suffix;
}

bool read_fourier_cache(const std::string& name, Fourier2D (&records)[kNumTableQuantities]) {
    CacheSource in(name);
    if (!in.open()) return false;
    bool ok = true;
    for (Fourier2D& r : records) {
        if (in.remaining() < kFourierHeadBytes || !read_fourier_record(in, r)) {
            ok = false;
            break;
        }
    }
    if (ok) ok = in.exhausted();
    if (!ok)
        for (Fourier2D& r : records) release_fourier2d(r);
    return ok;
}

bool write_fourier_cache(const std::string& name,
                         const Fourier2D (&records)[kNumTableQuantities], int* error,
                         std::optional<std::filesystem::file_time_type> stamp) {
    CacheSink out(name);
    bool ok = out.open();
    if (ok) {
        for (const Fourier2D& r : records) write_fourier_record(out, r);
        ok = out.commit(stamp);
    }
    if (error) *error = ok ? 0 : out.error();
    return ok;
}

std::size_t spline3d_cache_read_bytes(int nx, int ny, int nz) {
    if (nx < 0 || ny < 0 || nz < 0) return 0;
    const std::uint64_t nodes = (static_cast<std::uint64_t>(nx) + 1) * (static_cast<std::uint64_t>(ny) + 1) *
                                (static_cast<std::uint64_t>(nz) + 1);
    return static_cast<std::size_t>(spline3d_piece_bytes(nodes));
}

bool read_spline3d_cache(const std::string& name, Spline3D& spline, const CacheReadPages& pages) {
    CacheSource in(name);
    if (!in.open()) return false;
    if (!read_spline3d_body(in, spline, pages)) {
        release_spline3d(spline);
        spline = Spline3D{};
        return false;
    }
    return true;
}

bool write_spline3d_cache(const std::string& name, const Spline3D& s, int* error,
                          std::optional<std::filesystem::file_time_type> stamp) {
    if (s.c.empty() || s.x.empty() || s.y.empty() || s.z.empty()) {
        if (error) *error = EINVAL;
        return false;
    }
    CacheSink out(name);
    if (!out.open()) {
        if (error) *error = out.error();
        return false;
    }
    const std::int32_t n[3] = {s.nx, s.ny, s.nz};
    const double bounds[6] = {s.xmin, s.xmax, s.ymin, s.ymax, s.zmin, s.zmax};
    std::int32_t lo[kSpline3dRank], hi[kSpline3dRank];
    for (int d = 0; d < kSpline3dRank; ++d) lo[d] = s.c.lo(d), hi[d] = s.c.hi(d);
    const std::int32_t size_word = s.c.size_word();
    out.write(n, sizeof n);
    out.write(bounds, sizeof bounds);
    out.write(lo, sizeof lo);
    out.write(hi, sizeof hi);
    out.write_value(size_word);
    out.write(s.x.data(), 4 * static_cast<std::size_t>(s.x.count()));
    out.write(s.y.data(), 4 * static_cast<std::size_t>(s.y.count()));
    out.write(s.z.data(), 4 * static_cast<std::size_t>(s.z.count()));
    out.write(s.c.data(), 4 * static_cast<std::size_t>(s.c.count()));
    const bool ok = out.commit(stamp);
    if (error) *error = ok ? 0 : out.error();
    return ok;
}

// ---------------------------------------------------------------------------
// The surface cache: a tag and a version, the record count, then per record
// nx, ny (int32), the knots (float32) and every node's sixteen coefficients
// (float32), as the packed block holds them.
// ---------------------------------------------------------------------------
namespace {

constexpr char kSurfaceTag[8] = {'V', 'E', 'L', 'K', 'A', 'S', '2', 'D'};
constexpr std::int32_t kSurfaceVersion = 1;
constexpr int kSurfaceTerms2d = 16;
// Coefficients read and checked at a time (64 KiB).
constexpr std::int64_t kFiniteCheckPiece = 16384;

std::uint64_t surface_record_bytes(const Grid2D& g) {
    const std::uint64_t nodes = static_cast<std::uint64_t>(g.nx + 1) * (g.ny + 1);
    return 8 + 4 * (static_cast<std::uint64_t>(g.nx) + 1 + g.ny + 1) + 4 * kSurfaceTerms2d * nodes;
}

bool knots_equal(CacheSource& in, const FloatField1& knots, int n, std::vector<float>& buffer) {
    buffer.resize(static_cast<std::size_t>(n) + 1);
    if (!in.read(buffer.data(), 4 * buffer.size())) return false;
    return std::memcmp(buffer.data(), &knots(0), 4 * buffer.size()) == 0;
}

// One record into `s` (empty): its counts and knots must be the table's, its
// coefficients finite, and each node's constant coefficient the table value.
bool read_surface_record(CacheSource& in, const Grid2D& table, const Spline2D& s,
                         std::vector<float>& buffer) {
    std::int32_t n[2];
    if (!in.read(n, sizeof n) || n[0] != table.nx || n[1] != table.ny) return false;
    if (!knots_equal(in, table.x, table.nx, buffer) || !knots_equal(in, table.y, table.ny, buffer))
        return false;
    float* nodes = spline2d_packed_nodes(s);
    const std::int64_t count = static_cast<std::int64_t>(table.nx + 1) * (table.ny + 1);
    // Read in pieces, each checked while it is still in cache.
    const std::int64_t values = kSurfaceTerms2d * count;
    for (std::int64_t done = 0; done < values;) {
        const std::int64_t piece = std::min(values - done, kFiniteCheckPiece);
        if (!in.read(nodes + done, 4 * static_cast<std::uint64_t>(piece))) return false;
        if (!all_finite(nodes + done, piece)) return false;
        done += piece;
    }
    for (int i = 0; i <= table.nx; ++i)
        for (int j = 0; j <= table.ny; ++j)
            if (nodes[kSurfaceTerms2d * (static_cast<std::int64_t>(i) * (table.ny + 1) + j)] !=
                table.z(i, j))
                return false;
    return true;
}

}  // namespace

bool write_surface_cache(const std::string& name,
                         const Spline2D (&splines)[kNumTableQuantities], int* error,
                         std::optional<std::filesystem::file_time_type> stamp) {
    for (const Spline2D& s : splines) {
        if (!s.packed || s.x.empty() || s.y.empty()) {
            if (error) *error = EINVAL;
            return false;
        }
    }
    CacheSink out(name);
    bool ok = out.open();
    if (ok) {
        out.write(kSurfaceTag, sizeof kSurfaceTag);
        out.write_value(kSurfaceVersion);
        out.write_value(static_cast<std::int32_t>(kNumTableQuantities));
        for (const Spline2D& s : splines) {
            const std::int32_t n[2] = {s.nx, s.ny};
            out.write(n, sizeof n);
            out.write(s.x.data(), 4 * static_cast<std::size_t>(s.x.count()));
            out.write(s.y.data(), 4 * static_cast<std::size_t>(s.y.count()));
            const CoefficientSpan c = spline2d_coefficient_span(s);
            out.write(c.data, 4 * static_cast<std::size_t>(c.count));
        }
        ok = out.commit(stamp);
    }
    if (error) *error = ok ? 0 : out.error();
    return ok;
}

bool read_surface_cache(const std::string& name, const Grid2D (&tables)[kNumTableQuantities],
                        Spline2D (&splines)[kNumTableQuantities], double*& block) {
    block = nullptr;
    CacheSource in(name);
    if (!in.open()) return false;
    char tag[sizeof kSurfaceTag];
    std::int32_t version = 0, records = 0;
    if (!in.read(tag, sizeof tag) || std::memcmp(tag, kSurfaceTag, sizeof tag) != 0 ||
        !in.read_value(version) || version != kSurfaceVersion || !in.read_value(records) ||
        records != kNumTableQuantities)
        return false;
    std::uint64_t expected = 0;
    for (const Grid2D& g : tables) expected += surface_record_bytes(g);
    if (in.remaining() != expected) return false;
    block = spline2d_prepare_packed_together(tables, splines, kNumTableQuantities);
    if (!block) return false;
    std::vector<float> buffer;
    bool ok = true;
    for (int q = 0; q < kNumTableQuantities && ok; ++q)
        ok = read_surface_record(in, tables[q], splines[q], buffer);
    if (ok) ok = in.exhausted();
    if (!ok) {
        for (Spline2D& s : splines) release_spline2d(s);
        g_free(block);
        block = nullptr;
    }
    return ok;
}

// ---------------------------------------------------------------------------
// Does a cache belong to the data file as it is now?
// ---------------------------------------------------------------------------

namespace {

constexpr const char* kQuantityNames[kNumTableQuantities] = {
    "Cgs", "Cgd", "Cds", "Ids", "Ri", "G", "Rgd", "Tauif", "Rd"};

// Values that the fit derives from the knots by a few operations agree to
// within this fraction of their scale when the knots are the same; a changed
// table moves them by far more.
constexpr double kDerivedTolerance = 1e-9;

bool agrees_to_rounding(double stored, double expected, double scale) {
    return std::fabs(stored - expected) <= kDerivedTolerance * std::fabs(scale);
}

std::string field_of(int quantity, const char* field) {
    return std::string(kQuantityNames[quantity]) + " " + field;
}

// "" when the record agrees with the header, else the field that differs.
std::string fourier_record_difference(int q, const Fourier2D& r, const FourierHeader& e) {
    if (r.N1 != e.N1) return field_of(q, "N1");
    if (r.N2 != e.N2) return field_of(q, "N2");
    if (r.xmin != e.xmin || r.xmax != e.xmax) return field_of(q, "Vgs range");
    if (r.ymin != e.ymin || r.ymax != e.ymax) return field_of(q, "Vds range");
    const double x_period = e.x1 - e.x0, y_period = e.y1 - e.y0;
    if (!agrees_to_rounding(r.x0, e.x0, x_period) || !agrees_to_rounding(r.x1, e.x1, x_period))
        return field_of(q, "sampled Vgs range");
    if (!agrees_to_rounding(r.y0, e.y0, y_period) || !agrees_to_rounding(r.y1, e.y1, y_period))
        return field_of(q, "sampled Vds range");
    if (!agrees_to_rounding(r.fx, e.fx, e.fx)) return field_of(q, "Vgs frequency");
    if (!agrees_to_rounding(r.fy, e.fy, e.fy)) return field_of(q, "Vds frequency");
    return "";
}

bool same_knots(const FloatField1& cached, const FloatField1& given) {
    if (cached.count() != given.count()) return false;
    for (std::int64_t i = 0; i < given.count(); ++i)
        if (cached.data()[i] != given.data()[i]) return false;
    return true;
}

// Not older than the data file: equal times count as fresh (a file system
// with coarse times cannot tell more).
bool cache_is_fresh(const std::string& name, const CacheOwner& owner) {
    if (!owner.data_time) return false;
    std::error_code ec;
    const auto cache_time = std::filesystem::last_write_time(name, ec);
    return !ec && cache_time >= *owner.data_time;
}

// The time a new cache is given: that of the data file as it was read, so
// that an edit made while the fit ran leaves the cache older than its file.
// A data file dated in the future is not copied (the cache keeps the time of
// its writing and is recomputed until the clock passes the file).
std::optional<std::filesystem::file_time_type> stamp_for(const CacheOwner& owner) {
    if (!owner.data_time) return std::nullopt;
    if (*owner.data_time > std::filesystem::file_time_type::clock::now()) return std::nullopt;
    return owner.data_time;
}

bool cache_present(const std::string& name) {
    std::error_code ec;
    return std::filesystem::exists(name, ec);
}

void report_older(const CacheOwner& owner, const std::string& name) {
    send_info_message("%s: %s: cache is older than %s; recomputed.\n", owner.instance,
                      name.c_str(), owner.data_file);
}

void report_unreadable(const CacheOwner& owner, const std::string& name) {
    send_info_message("%s: %s: cache is damaged or of another format; recomputed.\n",
                      owner.instance, name.c_str());
}

void report_mismatch(const CacheOwner& owner, const std::string& name, const std::string& field) {
    send_info_message("%s: %s: cache does not match %s (%s differs); recomputed.\n",
                      owner.instance, name.c_str(), owner.data_file, field.c_str());
}

// The write failure keeps its message; the reason and the consequence follow.
void report_unwritten(const CacheOwner& owner, const std::string& name, int error) {
    send_error_message(
        "%s: Cannot write bin simulation file: %s. %s; the fit is used without a cache.\n",
        owner.instance, name.c_str(), std::strerror(error != 0 ? error : EIO));
}

}  // namespace

std::string fourier_cache_difference(const Fourier2D (&records)[kNumTableQuantities],
                                     const FourierHeader (&expected)[kNumTableQuantities]) {
    for (int q = 0; q < kNumTableQuantities; ++q) {
        std::string field = fourier_record_difference(q, records[q], expected[q]);
        if (!field.empty()) return field;
    }
    return "";
}

std::string spline3d_cache_difference(const Spline3D& s, const Grid3D& g) {
    if (s.nx != g.nx) return "Vgs count";
    if (s.ny != g.ny) return "Vds count";
    if (s.nz != g.nz) return "temperature count";
    // The ranges are the grid's end knots, widened from single precision.
    if (s.xmin != g.x(0) || s.xmax != g.x(g.nx)) return "Vgs range";
    if (s.ymin != g.y(0) || s.ymax != g.y(g.ny)) return "Vds range";
    if (s.zmin != g.z(0) || s.zmax != g.z(g.nz)) return "temperature range";
    if (!same_knots(s.x, g.x)) return "Vgs knots";
    if (!same_knots(s.y, g.y)) return "Vds knots";
    if (!same_knots(s.z, g.z)) return "temperature knots";
    return "";
}

std::optional<std::filesystem::file_time_type> data_file_time(const char* data_file) {
    if (!data_file || !*data_file) return std::nullopt;
    std::error_code ec;
    const auto t = std::filesystem::last_write_time(data_file, ec);
    if (ec) return std::nullopt;
    return t;
}

bool use_fourier_cache(const CacheOwner& owner, const std::string& name,
                       const FourierHeader (&expected)[kNumTableQuantities],
                       Fourier2D (&records)[kNumTableQuantities]) {
    if (!cache_present(name)) return false;
    if (!cache_is_fresh(name, owner)) {
        report_older(owner, name);
        return false;
    }
    if (!read_fourier_cache(name, records)) {
        report_unreadable(owner, name);
        return false;
    }
    const std::string field = fourier_cache_difference(records, expected);
    if (field.empty()) return true;
    for (Fourier2D& r : records) release_fourier2d(r);
    report_mismatch(owner, name, field);
    return false;
}

void save_fourier_cache(const CacheOwner& owner, const std::string& name,
                        const Fourier2D (&records)[kNumTableQuantities]) {
    int error = 0;
    if (!write_fourier_cache(name, records, &error, stamp_for(owner)))
        report_unwritten(owner, name, error);
}

bool use_surface_cache(const CacheOwner& owner, const std::string& name,
                       const Grid2D (&tables)[kNumTableQuantities],
                       Spline2D (&splines)[kNumTableQuantities], double*& block,
                       const SharedLargePages* kept) {
    block = nullptr;
    if (!cache_present(name) || !cache_is_fresh(name, owner)) return false;
    const SharedPagePlacement placement(kept);
    return read_surface_cache(name, tables, splines, block);
}

void save_surface_cache(const CacheOwner& owner, const std::string& name,
                        const Spline2D (&splines)[kNumTableQuantities]) {
    (void)write_surface_cache(name, splines, nullptr, stamp_for(owner));
}

namespace {

bool use_spline3d_cache(const CacheOwner& owner, const std::string& name, const Grid3D& grid,
                        Spline3D& spline, const CacheReadPages& pages) {
    if (!cache_present(name)) return false;
    if (!cache_is_fresh(name, owner)) {
        report_older(owner, name);
        return false;
    }
    if (!read_spline3d_cache(name, spline, pages)) {
        report_unreadable(owner, name);
        return false;
    }
    const std::string field = spline3d_cache_difference(spline, grid);
    if (field.empty()) return true;
    release_spline3d(spline);
    spline = Spline3D{};
    report_mismatch(owner, name, field);
    return false;
}

}  // namespace

LoadStatus build_spline3d_through_cache(const CacheOwner& owner, Spline3D& spline,
                                        const Grid3D& grid, DeviceConfig& config,
                                        const char* suffix, const char* progress_text,
                                        const CacheReadPages& pages) {
    const std::string name = cache_name(owner.data_file, suffix);
    if (use_spline3d_cache(owner, name, grid, spline, pages)) return LoadStatus::kLoaded;

    send_info_message("%s: %s", owner.instance, progress_text);
    if (!spline3d_coefficients(grid, spline)) {
        // A field that could not be created, or a cell whose conditions have
        // no solution: a partly solved spline must not be evaluated.
        release_spline3d(spline);
        spline = Spline3D{};
        send_error_message("%s: %s: the three-dimensional spline could not be created.\n",
                           owner.instance, owner.data_file);
        config.source_kind = kSourceUnusable;
        return LoadStatus::kFailed;
    }
    int error = 0;
    if (!write_spline3d_cache(name, spline, &error, stamp_for(owner)))
        report_unwritten(owner, name, error);
    spline3d_keep_packed_only(spline);
    return LoadStatus::kLoaded;
}

}  // namespace velka
