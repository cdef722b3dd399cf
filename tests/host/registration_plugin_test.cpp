// The built plugin as a host sees it: loaded with dlopen, booted through its
// registration object, queried through its exported C entry points.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "test_support.h"

namespace {

using velka_test::loaded_plugin;
using velka_test::plugin;

// Checks the definition record the plugin hands the host: its name, 5 external nodes, 18
// parameters, and which callback slots are filled or left null.
TEST(Registration, ElementDefinitionAsTabled) {
    const HostElementDef& def = plugin();
    EXPECT_STREQ(def.name, "VELKA");
    EXPECT_EQ(def.num_external_nodes, 5);
    EXPECT_EQ(def.num_params, 18);
    ASSERT_NE(def.pre_analysis, nullptr);
    EXPECT_EQ(def.callback_slot_a, nullptr);
    EXPECT_EQ(def.callback_slot_b, nullptr);
    ASSERT_NE(def.post_analysis, nullptr);
    EXPECT_EQ(def.slot_c, nullptr);
    EXPECT_EQ(def.slot_d, nullptr);
    // The host reads thirteen fields; the record ends with two empty slots.
    EXPECT_EQ(def.slot_e, nullptr);
    // slot_e is the last member, since its offset plus one pointer equals the record's size. It
    // also follows slot_d directly.
    EXPECT_EQ(offsetof(HostElementDef, slot_e) + sizeof(void*), sizeof(HostElementDef));
    EXPECT_EQ(offsetof(HostElementDef, slot_e), offsetof(HostElementDef, slot_d) + sizeof(void*));

    // The nonlinear table declares 16 internal nodes. Linear, harmonic-balance, AC and noise
    // callbacks are set, and one slot is null.
    const HostNonlinearDef* nl = def.nonlinear;
    ASSERT_NE(nl, nullptr);
    EXPECT_EQ(nl->num_internal_nodes, 16);
    EXPECT_NE(nl->linear, nullptr);
    EXPECT_NE(nl->harmonic_balance, nullptr);
    EXPECT_NE(nl->ac, nullptr);
    EXPECT_EQ(nl->unused_slot, nullptr);
    EXPECT_NE(nl->noise, nullptr);

    // The transient table repeats the 16 internal nodes and declares 7 capacitors and 6 inductors,
    // with its reserved counts at 0.
    const HostTransientDef* tr = def.transient;
    ASSERT_NE(tr, nullptr);
    EXPECT_EQ(tr->num_internal_nodes, 16);
    EXPECT_EQ(tr->num_capacitors, 7);
    EXPECT_EQ(tr->num_inductors, 6);
    EXPECT_EQ(tr->reserved_a, 0);
    EXPECT_EQ(tr->reserved_b, 0);
    EXPECT_NE(tr->transient, nullptr);
    EXPECT_EQ(tr->unused_slot_a, nullptr);
    EXPECT_EQ(tr->unused_slot_b, nullptr);
}

TEST(Registration, ParameterTable) {
    const char* names[] = {"File",     "Simtype",  "Use_Rgd",  "Use_tauif", "CIF_val", "Use_Rd",
                           "DeltaCgs", "DeltaCgd", "DeltaCds", "DeltaIds",  "DeltaRi", "DeltaG",
                           "N",        "W",        "Diode_Is", "Diode_n",   "Conv_dx", "Conv_dy"};
    const HostElementDef& def = plugin();
    // The names must appear in exactly this order. Only File, at index 0, has type 3, and every
    // other parameter has type 0.
    for (int i = 0; i < 18; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_STREQ(def.params[i].name, names[i]);
        EXPECT_EQ(def.params[i].type, i == 0 ? 3 : 0);
    }
}

TEST(Registration, BootOnceRegisteredAtLoadBootsOnlyOnce) {
    plugin();  // loading booted it once through the installer
    sim::SubstituteHost& host = sim::SubstituteHost::instance();
    // Loading the plugin recorded an installer in the substitute host. Calling its boot again
    // returns 0 and adds no element definition.
    ASSERT_FALSE(host.installers.empty());
    const auto& installer = host.installers.back();
    EXPECT_EQ(installer.device_name, "VELKA");
    EXPECT_EQ(installer.flags, 1);
    const std::size_t defs = host.element_defs.size();
    EXPECT_EQ(installer.boot(), 0);  // already booted
    EXPECT_EQ(host.element_defs.size(), defs);
}

TEST(Registration, ExportedEntryPoints) {
    sim::LoadedPlugin& p = loaded_plugin();
    plugin();
    for (const char* name : {"boot_senior_VELKA", "cui_multifile", "multifile", "sim_query_info",
                             "VELKA_device", "velka_query_instance"}) {
        EXPECT_NE(p.symbol(name), nullptr) << name;
    }
    // Each name must resolve to a symbol. multifile answers 1.
    auto multifile = reinterpret_cast<int (*)()>(p.symbol("multifile"));
    EXPECT_EQ(multifile(), 1);

    // The exported boot entries are not guarded: each hands the definition again.
    sim::SubstituteHost& host = sim::SubstituteHost::instance();
    const std::size_t defs = host.element_defs.size();
    auto boot = reinterpret_cast<int (*)()>(p.symbol("boot_senior_VELKA"));
    auto cui = reinterpret_cast<int (*)()>(p.symbol("cui_multifile"));
    EXPECT_EQ(boot(), 1);
    EXPECT_EQ(cui(), 1);
    // Each of the two unguarded boot calls adds one definition.
    EXPECT_EQ(host.element_defs.size(), defs + 2);
}

TEST(Registration, DeviceNamesQuery) {
    sim::LoadedPlugin& p = loaded_plugin();
    plugin();
    auto query = reinterpret_cast<int (*)(const char*, void**)>(p.symbol("sim_query_info"));
    // out is preset to a non-null value, so the checks show that the query itself writes the
    // result or null.
    void* out = reinterpret_cast<void*>(0x1);
    // "deviceNames" returns 0 and a null-terminated list holding only VELKA.
    EXPECT_EQ(query("deviceNames", &out), 0);
    ASSERT_NE(out, nullptr);
    auto names = static_cast<const char* const*>(out);
    EXPECT_STREQ(names[0], "VELKA");
    EXPECT_EQ(names[1], nullptr);

    out = reinterpret_cast<void*>(0x1);
    // The key is matched case-sensitively: "devicenames" and any other key return 1 with out set
    // to null.
    EXPECT_EQ(query("devicenames", &out), 1);
    EXPECT_EQ(out, nullptr);
    out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(query("other", &out), 1);
    EXPECT_EQ(out, nullptr);
}

// The plugin defines none of the host's functions: each stays undefined in
// its dynamic symbol table and is resolved from the host process.
TEST(Registration, PluginLeavesHostFunctionsUndefined) {
    // nm -D --defined-only lists only the symbols the plugin's dynamic table defines. Each line is
    // read as address, type and name.
    const std::string cmd = std::string("nm -D --defined-only ") + VELKA_PLUGIN_FILE;
    FILE* pipe = popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> defined;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        char addr[64], type[8], name[400];
        // Lines that do not split into three fields are skipped.
        if (std::sscanf(line, "%63s %7s %399s", addr, type, name) == 3) defined.insert(name);
    }
    // A non-zero pclose status means nm failed, so the sets below would not be meaningful.
    ASSERT_EQ(pclose(pipe), 0);
    for (const char* exported : {"boot_senior_VELKA", "cui_multifile", "multifile",
                                 "sim_query_info", "VELKA_device"})
        EXPECT_TRUE(defined.count(exported)) << exported;
    for (const char* host_fn :
         {"load_elements2", "first_iteration", "first_frequency", "add_lin_y", "add_lin_n",
          "add_nl_iq", "add_nl_gc", "add_tr_iq", "add_tr_gc", "add_tr_resistor",
          "add_tr_inductor", "add_tr_capacitor", "get_delay_v", "send_error_to_scn",
          "send_info_to_scn"})
        EXPECT_FALSE(defined.count(host_fn)) << host_fn;
    // No defined symbol name may contain DeviceInstallerC.
    for (const auto& name : defined)
        EXPECT_EQ(name.find("DeviceInstallerC"), std::string::npos) << name;
}

}  // namespace
