// Binary coefficient caches written beside a data file: the nine Fourier fits
// of the table (".fft2dbin") and the three-dimensional drain-current splines
// ("3dsplbin", "3doptsplbin"). Plain little-endian fields without a header;
// a file whose length does not match its own counts is treated as absent.
// A cache is used only when it is not older than its data file and what it
// stores (counts, ranges, knots) agrees with what the data file gives;
// otherwise it is recomputed and replaced, with one information line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "datafile/load_report.h"
#include "datafile/load_status.h"
#include "datafile/model_set.h"
#include "support/tracked_alloc.h"

namespace velka {
inline constexpr const char* kFourierCacheSuffix = ".fft2dbin";
inline constexpr const char* kSpline3dCacheSuffix = "3dsplbin";
inline constexpr const char* kSpline3dOptCacheSuffix = "3doptsplbin";
// The surface splines of the INTRINSIC table, in the evaluators' packed
// form. Unlike the two above it carries a header (a tag and a version) and
// is checked against the table itself: its knots must be the table's and
// every node's constant coefficient the table's value there.
inline constexpr const char* kSurfaceCacheSuffix = ".spl2dbin";

// Cache name: the data-file name exactly as given, followed by the suffix.
std::string cache_name(const char* data_file, const char* suffix);

// Reads the nine Fourier records; true when the file exists and is valid (the
// records are then filled, index checking on). False leaves every record
// empty. The records must be empty on entry.
[[nodiscard]] bool read_fourier_cache(const std::string& name,
                                      Fourier2D (&records)[kNumTableQuantities]);
// Writes the nine records through a temporary file in the same folder and a
// rename, so a reader never sees a half-written cache. False when it failed
// (nothing is left behind); `error` then holds the reason (an errno value).
// The written file takes the modification time `stamp` when one is given.
[[nodiscard]] bool write_fourier_cache(
    const std::string& name, const Fourier2D (&records)[kNumTableQuantities], int* error = nullptr,
    std::optional<std::filesystem::file_time_type> stamp = std::nullopt);

// Reads a three-dimensional spline; true when the file exists and is valid
// (the record then holds its coefficients in the packed block alone, `c`
// stays empty). False leaves the record empty.
//
// Where a read places its blocks: what the model keeps (knots, packed
// coefficients) on `kept`, read buffers on `working`; null places them as
// usual.
struct CacheReadPages {
    const SharedLargePages* kept = nullptr;
    const SharedLargePages* working = nullptr;
};
[[nodiscard]] bool read_spline3d_cache(const std::string& name, Spline3D& spline,
                                       const CacheReadPages& pages = {});
// Working storage that reading the spline cache of a grid with these last
// knot indices takes (its read buffer), for sizing a working reservation.
std::size_t spline3d_cache_read_bytes(int nx, int ny, int nz);
[[nodiscard]] bool write_spline3d_cache(
    const std::string& name, const Spline3D& spline, int* error = nullptr,
    std::optional<std::filesystem::file_time_type> stamp = std::nullopt);

// What one Fourier record of the present data file's fit holds besides its
// coefficients: the harmonic counts, the table's range (the first and last
// knots), the sampled range and the base frequencies.
struct FourierHeader {
    std::int32_t N1 = 0, N2 = 0;
    double xmin = 0.0, xmax = 0.0, ymin = 0.0, ymax = 0.0;
    double x0 = 0.0, x1 = 0.0, y0 = 0.0, y1 = 0.0;
    double fx = 0.0, fy = 0.0;
};

// The first field in which cached records disagree with the headers the data
// file gives ("Ids N1", "Cgs Vgs range", ...), or "" when they agree. Counts
// and ranges (copies of the knots) must be equal; the sampled range and the
// frequencies, which follow from them by arithmetic, must agree to within
// rounding.
std::string fourier_cache_difference(const Fourier2D (&records)[kNumTableQuantities],
                                     const FourierHeader (&expected)[kNumTableQuantities]);
// The first field in which a cached spline disagrees with the grid it stands
// for ("Vds count", "temperature range", "Vgs knots", ...), or "" when it
// agrees. Counts, ranges and knots are copies of the grid's and must be equal.
std::string spline3d_cache_difference(const Spline3D& spline, const Grid3D& grid);

// The surface cache: written through a temporary file and a rename, read
// only when every field agrees with `tables`. The splines' packed blocks are
// then laid in one allocation, given in `block` (the caller releases it with
// g_free after the splines). False leaves every spline empty and `block`
// null.
[[nodiscard]] bool write_surface_cache(
    const std::string& name, const Spline2D (&splines)[kNumTableQuantities], int* error = nullptr,
    std::optional<std::filesystem::file_time_type> stamp = std::nullopt);
[[nodiscard]] bool read_surface_cache(const std::string& name,
                                      const Grid2D (&tables)[kNumTableQuantities],
                                      Spline2D (&splines)[kNumTableQuantities], double*& block);

// The data file a cache belongs to, for the checks and the messages.
struct CacheOwner {
    const char* instance;  // instance name, first in every message
    const char* data_file;
    // Modification time of the data file as it was read; none when unknown
    // (a cache is then never taken for fresh).
    std::optional<std::filesystem::file_time_type> data_time;
};

// Modification time of the data file (after following links); none when it
// cannot be learnt.
std::optional<std::filesystem::file_time_type> data_file_time(const char* data_file);

// Reads the Fourier cache when it exists, is valid, is not older than the
// data file and agrees with `expected`; true then. Otherwise the records stay
// empty and, when a cache file was there, one information line tells why it
// is recomputed.
[[nodiscard]] bool use_fourier_cache(const CacheOwner& owner, const std::string& name,
                                     const FourierHeader (&expected)[kNumTableQuantities],
                                     Fourier2D (&records)[kNumTableQuantities]);
// Writes the Fourier cache, stamped with the data file's time. A cache that
// cannot be written is reported with its reason on the error channel; the
// load goes on with the fits in memory.
void save_fourier_cache(const CacheOwner& owner, const std::string& name,
                        const Fourier2D (&records)[kNumTableQuantities]);

// The surface cache when it exists, is not older than the data file and
// agrees with the tables (true then); otherwise the splines stay empty. It is
// an accelerator only, so a cache that is not used, or cannot be written
// (save_surface_cache), is recomputed or left out without a message. `block`
// as for read_surface_cache.
// The block and the knots are placed on `kept` when one is given.
[[nodiscard]] bool use_surface_cache(const CacheOwner& owner, const std::string& name,
                                     const Grid2D (&tables)[kNumTableQuantities],
                                     Spline2D (&splines)[kNumTableQuantities], double*& block,
                                     const SharedLargePages* kept = nullptr);
void save_surface_cache(const CacheOwner& owner, const std::string& name,
                        const Spline2D (&splines)[kNumTableQuantities]);

// The three-dimensional spline through its cache: read it when a cache exists
// that is valid, fresh and agrees with the grid, otherwise fit it from the
// grid and write the cache (a cache that cannot be written is reported and
// the load goes on). Either way the spline is then held in its packed block
// alone. kLoaded: the spline is filled; kFailed: the fit itself
// failed (reported, source_kind 0, the spline left empty).
// `pages` as for read_spline3d_cache (a fit places its blocks as usual).
LoadStatus build_spline3d_through_cache(const CacheOwner& owner, Spline3D& spline,
                                        const Grid3D& grid, DeviceConfig& config,
                                        const char* suffix, const char* progress_text,
                                        const CacheReadPages& pages = {});

}  // namespace velka
