// The instance parameters of one device, decoded once per callback from the
// host's instance record into typed fields. Everything below the host layer
// reads an instance through this record.
#pragma once

namespace velka {
// Which interpolant serves the bias-dependent quantities (the Simtype
// parameter truncated toward zero).
enum class Interpolation : int {
    kAnalytic = 0,         // analytic functions of a function-coefficient file
    kSplines = 1,          // 2-D splines of the bias tables
    kFourier = 2,          // 2-D Fourier series fitted to the tables
    kSmoothedSplines = 3,  // smoothed 2-D splines given in the file
    kFileFourier = 4,      // 2-D Fourier series given in the file
    kUnknown = -1,         // any other Simtype: no element values
};

inline bool uses_fourier(Interpolation k) {
    return k == Interpolation::kFourier || k == Interpolation::kFileFourier;
}
inline bool has_element_values(Interpolation k) { return k != Interpolation::kUnknown; }

// Multipliers of the intrinsic quantities (1 leaves the data as given).
struct DeltaMultipliers {
    double Cgs = 1.0, Cgd = 1.0, Cds = 1.0, Ids = 1.0, Ri = 1.0, G = 1.0;
};

// The instance's geometry; -1 stands for the data file's own value.
struct Geometry {
    double fingers = -1.0;  // N
    double width = -1.0;    // W
};

// Gate-diode and breakdown settings.
struct DiodeSettings {
    double saturation_current = 0.0;  // A (Diode_Is)
    double ideality = 1.0;            // Diode_n, also the breakdown slope factor
};

// Reach of the saturating continuation beyond the tables along Vgs and Vds;
// it applies only when both are positive.
struct SaturationWidths {
    double dx = 0.0;
    double dy = 0.0;
    bool active() const { return dx > 0.0 && dy > 0.0; }
};

struct InstanceConfig {
    const char* name = "";         // instance name, for messages
    const char* file = nullptr;    // data-file path; null when the user gave none
    Interpolation interpolation = Interpolation::kUnknown;
    double simtype = 0.0;          // Simtype as given, for messages
    bool use_rgd = false;          // gate-drain resistance column of the table
    bool use_delay_branch = false; // delay branch: Tauif column and Cif
    bool use_rd = false;           // bias-dependent Rd column of the table
    double default_cif = 0.0;      // F, delay capacitance for files that give none
    DeltaMultipliers delta;
    Geometry geometry;
    DiodeSettings diode;
    SaturationWidths saturation;
};

}  // namespace velka
