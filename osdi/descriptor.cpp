// The descriptor of the device VELKA that velka.osdi exports: its unknowns,
// its Jacobian pattern, its parameters (the plugin's own table, settable on
// the model card and on the instance) and its functions.
#include <cstddef>

#include "osdi/entry_points.h"
#include "osdi/noise_sources.h"
#include "osdi/velka_osdi.h"

// Gives the exported descriptor symbols C linkage and default visibility, so the simulator can
// find them by name in velka.osdi.
#define VELKA_OSDI_EXPORT extern "C" __attribute__((visibility("default")))

namespace velka_osdi {
namespace {

using osdi::kNone;

// Names of the unknowns, in descriptor order.
constexpr const char* kUnknownNames[kUnknowns] = {
    "t",    "tref", "g",   "d",   "s",    "gi",   "di",   "si",   "g1",   "d1",   "ri",
    "qgs",  "qgd",  "qds", "disp", "rgd", "dl",   "s1",   "igs",  "igd",  "ids",  "br1",
    "br2",  "br3",  "br4", "br5",  "br6", "br7",  "br8",  "br9",  "br10", "br11", "br12",
    "br13", "z1",   "z2",  "z3",   "z4",  "vc",
};

// Byte offset of one unknown's slot in a double array member of InstanceData. For example, unknown
// 3 in an array at offset 64 gives 64 + 3 * 8 = 88.
constexpr std::uint32_t residual_offset(std::size_t array_offset, int unknown) {
    return static_cast<std::uint32_t>(array_offset + sizeof(double) * static_cast<std::size_t>(unknown));
}

// Branch currents are the unknowns from kFirstBranch up to the first all-pass state. Every unknown
// except the all-pass output has a reactive residual, because stamp_delay_line writes no charge in
// the output row.
constexpr bool is_branch(int u) { return u >= kFirstBranch && u < kFirstDelayState; }
constexpr bool has_charge(int u) { return u != kDelayOutput; }

struct NodeTable {
    OsdiNode node[kUnknowns];
};

// One node per unknown in descriptor order. Residual offsets point into InstanceData, so the
// simulator reads each residual where eval wrote it. Branch unknowns are marked as currents.
NodeTable make_nodes() {
    NodeTable t{};
    for (int u = 0; u < kUnknowns; ++u) {
        const bool branch = is_branch(u);
        t.node[u] = OsdiNode{
            kUnknownNames[u],
            branch ? "A" : "V",
            "A",
            residual_offset(offsetof(InstanceData, resist_residual), u),
            has_charge(u) ? residual_offset(offsetof(InstanceData, react_residual), u) : kNone,
            kNone,
            kNone,
            branch,
        };
    }
    return t;
}

// The descriptor keeps a pointer to this array, so the table must live for the whole process.
const NodeTable kNodeTable = make_nodes();

// Which (row, column) pairs can be non-zero: the plugin's full 21 x 21
// block, each branch current with every plugin node, the all-pass chain,
// and the delayed control voltage in every plugin row.
bool in_pattern(int r, int c) {
    const bool plugin_r = r < kPluginNodes, plugin_c = c < kPluginNodes;
    const int z0 = kFirstDelayState, last = kFirstDelayState + kDelayOrder - 1;
    // Every pair of plugin nodes is allowed, because the plugin may stamp any of them.
    if (plugin_r && plugin_c) return true;
    // A branch row holds its terminal voltages and its own current, as stamp_network writes them.
    if (is_branch(r) && (plugin_c || c == r)) return true;
    if (is_branch(c) && plugin_r) return true;
    // Each all-pass state except the last depends only on itself and the next state, as in
    // stamp_delay_line's first loop.
    if (r >= z0 && r < last) return c == r || c == r + 1;
    // The last state and the output read the control voltage from plugin columns, all states, and
    // themselves.
    if (r == last || r == kDelayOutput)
        return plugin_c || (c >= z0 && c <= last) || c == r;
    // Any other plugin row gets only the all-pass output column, where
    // move_delayed_transconductance adds the delayed gain.
    return plugin_r && c == kDelayOutput;
}

// Entries are scanned row by row, so entry index e is the slot e used by make_entries; count
// cannot exceed kUnknowns squared.
JacobianPattern make_pattern() {
    JacobianPattern p;
    for (int r = 0; r < kUnknowns; ++r)
        for (int c = 0; c < kUnknowns; ++c)
            if (in_pattern(r, c)) p.entry[p.count++] = OsdiNodePair{static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c)};
    return p;
}

struct EntryTable {
    OsdiJacobianEntry entry[kUnknowns * kUnknowns];
};

// Entry e finds its reactive value through the e-th pointer in InstanceData::jacobian_ptr_react.
// Every entry is flagged as both resistive and reactive.
EntryTable make_entries(const JacobianPattern& p) {
    EntryTable t{};
    for (int e = 0; e < p.count; ++e) {
        const std::uint32_t react = static_cast<std::uint32_t>(
            offsetof(InstanceData, jacobian_ptr_react) + sizeof(double*) * static_cast<std::size_t>(e));
        t.entry[e] = OsdiJacobianEntry{p.entry[e], react, osdi::kJacobianResist | osdi::kJacobianReact};
    }
    return t;
}

// This runs during static initialisation. jacobian_pattern builds its table on first call, so the
// order in which globals are initialised does not matter.
const EntryTable kEntryTable = make_entries(jacobian_pattern());

// The delay unknowns collapse to ground when the device has no delay.
struct CollapsibleTable {
    OsdiNodePair pair[kCollapsible];
};
// Each of the kCollapsible unknowns from kFirstDelayState on is paired with kNone; the descriptor
// gives the offset of the instance's collapsed flags.
constexpr CollapsibleTable make_collapsible() {
    CollapsibleTable t{};
    for (int k = 0; k < kCollapsible; ++k)
        t.pair[k] = OsdiNodePair{static_cast<std::uint32_t>(kFirstDelayState + k), kNone};
    return t;
}
constexpr CollapsibleTable kCollapsibleTable = make_collapsible();

// Parameters: the plugin's table as instance parameters (ids 0..17), then
// the same names as model parameters (ids 18..35), the model card's values
// being the defaults of its instances.
struct ParamNames {
    const char* name[kNumParams][1];
};
// Each parameter has exactly one name, shared by its instance id and its model id.
constexpr ParamNames make_param_names() {
    ParamNames n{};
    for (int i = 0; i < kNumParams; ++i) n.name[i][0] = velka::kParamInfo[i].name;
    return n;
}
constexpr ParamNames kParamNames = make_param_names();

struct ParamTable {
    OsdiParamOpvar param[2 * kNumParams];
};
// Ids k and k + kNumParams map to the same table entry i. For example, k = kNumParams + 2 gives i
// = 2 as a model parameter. String parameters are typed string and all others real.
ParamTable make_params() {
    ParamTable t{};
    for (int k = 0; k < 2 * kNumParams; ++k) {
        const int i = k % kNumParams;
        const velka::ParamInfo& info = velka::kParamInfo[i];
        const std::uint32_t type =
            info.type == kParamString ? osdi::kParamTypeString : osdi::kParamTypeReal;
        const std::uint32_t kind = k < kNumParams ? osdi::kParamKindInstance : osdi::kParamKindModel;
        t.param[k] = OsdiParamOpvar{kParamNames.name[i], 0, info.meaning, info.unit, type | kind, 0};
    }
    return t;
}
const ParamTable kParamTable = make_params();

}  // namespace

// A function-local static, so the table is built on first use, including first use from another
// global's initialiser.
const JacobianPattern& jacobian_pattern() {
    static const JacobianPattern pattern = make_pattern();
    return pattern;
}

// Ids in the first half go to the instance card only when the caller asks for instance access.
// Otherwise they, and every id in the second half, go to the model card. Out-of-range ids and
// missing objects give null.
void* access(void* inst, void* model, std::uint32_t id, std::uint32_t flags) {
    if (id >= 2 * kNumParams) return nullptr;
    const bool instance_card = (flags & osdi::kAccessInstance) && id < kNumParams;
    ParamCard* card = instance_card ? (inst ? &static_cast<InstanceData*>(inst)->card : nullptr)
                                    : (model ? &static_cast<ModelData*>(model)->card : nullptr);
    if (!card) return nullptr;
    const int i = static_cast<int>(id % kNumParams);
    // A write marks the parameter as given, so set-up can tell a set value from its default.
    if (flags & osdi::kAccessSet) card->given[i] = true;
    return &card->value[i].value;
}

}  // namespace velka_osdi

using namespace velka_osdi;

VELKA_OSDI_EXPORT const std::uint32_t OSDI_VERSION_MAJOR = osdi::kVersionMajor;
VELKA_OSDI_EXPORT const std::uint32_t OSDI_VERSION_MINOR = osdi::kVersionMinor;
// One device per library: only OSDI_DESCRIPTORS[0] exists.
VELKA_OSDI_EXPORT const std::uint32_t OSDI_NUM_DESCRIPTORS = 1;

// The device has no operating variables and no states, and it uses no step bound. The same
// load_limit_rhs fills both the resistive and the reactive limit slots. Terminals are the plugin
// nodes minus its internal nodes.
VELKA_OSDI_EXPORT const OsdiDescriptor OSDI_DESCRIPTORS[1] = {{
    velka::kDeviceName,
    kUnknowns,
    static_cast<std::uint32_t>(kPluginNodes - velka::kInternalNodes),
    kNodeTable.node,
    static_cast<std::uint32_t>(jacobian_pattern().count),
    kEntryTable.entry,
    kCollapsible,
    kCollapsibleTable.pair,
    offsetof(InstanceData, collapsed),
    kNoiseSourceTable.source,
    kNoiseSources,
    2 * kNumParams,
    kNumParams,
    0,
    kParamTable.param,
    offsetof(InstanceData, node_mapping),
    offsetof(InstanceData, jacobian_ptr_resist),
    0,
    0,
    osdi::kNone,
    sizeof(InstanceData),
    sizeof(ModelData),
    access,
    setup_model,
    setup_instance,
    eval,
    load_noise,
    load_residual_resist,
    load_residual_react,
    load_limit_rhs,
    load_limit_rhs,
    load_spice_rhs_dc,
    load_spice_rhs_tran,
    load_jacobian_resist,
    load_jacobian_react,
    load_jacobian_tran,
}};
