// Device registration: the element definition of VELKA and the entry points a
// host uses to find and boot the library.
#pragma once

#include "host/host_interface.h"
#include "host/instance_query.h"

namespace velka {

inline constexpr const char* kDeviceName = "VELKA";
inline constexpr int kExternalNodes = 5;
inline constexpr int kInternalNodes = 16;
inline constexpr int kTransientCapacitors = 7;
inline constexpr int kTransientInductors = 6;

// The element definition handed to load_elements2.
HostElementDef* velka_element_definition();

// The boot-once function registered by VELKA_device.
int velka_boot_once();

}  // namespace velka

// The library's C entry points.
extern "C" {
int boot_senior_VELKA();
int cui_multifile();
int multifile();
int sim_query_info(const char* key, void** out);
int velka_query_instance(HostInstance* inst, VelkaInstanceFacts* out, VelkaQueryLine line,
                         void* context);
}
