// Binary coefficient caches written beside a data file: the nine Fourier fits
// of the table (".fft2dbin") and the three-dimensional drain-current splines
// ("3dsplbin", "3doptsplbin"). Plain little-endian fields without a header;
// a file whose length does not match its own counts is treated as absent.
#pragma once

#include <string>

#include "datafile/load_report.h"
#include "datafile/model_set.h"

inline constexpr const char* kFourierCacheSuffix = ".fft2dbin";
inline constexpr const char* kSpline3dCacheSuffix = "3dsplbin";
inline constexpr const char* kSpline3dOptCacheSuffix = "3doptsplbin";

// Cache name: the data-file name exactly as given, followed by the suffix.
std::string cache_name(const char* data_file, const char* suffix);

// Reads the nine Fourier records; true when the file exists and is valid (the
// records are then filled, index checking on). False leaves every record
// empty. The records must be empty on entry.
bool read_fourier_cache(const std::string& name, Fourier2D (&records)[kNumTableQuantities]);
// Writes the nine records through a temporary file in the same folder and a
// rename, so a reader never sees a half-written cache. False when it failed
// (nothing is left behind).
bool write_fourier_cache(const std::string& name,
                         const Fourier2D (&records)[kNumTableQuantities]);

// Reads a three-dimensional spline; true when the file exists and is valid
// (the record is then filled and packed). False leaves the record empty.
bool read_spline3d_cache(const std::string& name, Spline3D& spline);
bool write_spline3d_cache(const std::string& name, const Spline3D& spline);

// The three-dimensional spline through its cache: read it when a valid cache
// exists, otherwise fit it from the grid and write the cache. 1 = the spline
// is filled; 0 = the cache could not be written (reported, source_kind 0).
int build_spline3d_through_cache(const char* data_file, Spline3D& spline, const Grid3D& grid,
                                 DeviceConfig& config, const char* suffix,
                                 const char* progress_text, const char* instance_name);
