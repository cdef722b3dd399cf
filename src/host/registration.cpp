#include "host/registration.h"

#include <array>
#include <cstring>

#include "host/callbacks.h"
#include "host/host_messages.h"
#include "host/instance_query.h"
#include "host/parameter_table.h"

#define VELKA_EXPORT __attribute__((visibility("default")))

namespace velka {
namespace {

// The parameter definitions the host reads, in parameter-table order, built
// at compile time from the one parameter table.
constexpr std::array<HostParamDef, kNumParams> host_param_defs() {
    std::array<HostParamDef, kNumParams> defs{};
    for (int i = 0; i < kNumParams; ++i) defs[i] = {kParamInfo[i].name, kParamInfo[i].type};
    return defs;
}

constinit const std::array<HostParamDef, kNumParams> kParamTable = host_param_defs();

const HostNonlinearDef kNonlinearDef = {
    kInternalNodes, velka_linear, velka_harmonic_balance, velka_ac, nullptr, velka_noise,
};

const HostTransientDef kTransientDef = {
    kInternalNodes, kTransientCapacitors, kTransientInductors, 0, 0, velka_transient,
    nullptr,        nullptr,
};

HostElementDef g_element_def = {
    kDeviceName,  kExternalNodes, kNumParams, kParamTable.data(), velka_pre_analysis,
    nullptr,      nullptr,        velka_post_analysis,        &kNonlinearDef,
    nullptr,      &kTransientDef, nullptr,        nullptr,
};

const char* g_device_names[] = {kDeviceName, nullptr};

bool g_booted = false;

}  // namespace

HostElementDef* velka_element_definition() { return &g_element_def; }

int velka_boot_once() {
    if (g_booted) return 0;
    g_booted = true;
    return boot_senior_VELKA() ? 0 : 1;
}

const char* const* device_names() { return g_device_names; }

}  // namespace velka

extern "C" {

VELKA_EXPORT DeviceInstaller VELKA_device(velka::kDeviceName, velka::velka_boot_once, 1);

// Every way of booting (the installer's boot-once function, a host calling
// this entry or cui_multifile directly) passes here: the model's messages
// reach the host's windows from then on.
VELKA_EXPORT int boot_senior_VELKA() {
    velka::install_host_reporting();
    return load_elements2(velka::velka_element_definition(), 1);
}

VELKA_EXPORT int cui_multifile() { return boot_senior_VELKA(); }

VELKA_EXPORT int multifile() { return 1; }

VELKA_EXPORT int sim_query_info(const char* key, void** out) {
    *out = nullptr;
    if (key && std::strcmp(key, "deviceNames") == 0) {
        *out = const_cast<void*>(static_cast<const void*>(velka::device_names()));
        return 0;
    }
    return 1;
}

// The query channel (host/instance_query.h): an entry of this library's own
// beside the host interface.
VELKA_EXPORT int velka_query_instance(HostInstance* inst, VelkaInstanceFacts* out,
                                      VelkaQueryLine line, void* context) {
    return velka::query_instance(inst, out, line, context);
}

}  // extern "C"
