// The registry of loaded model sets.
//
// One ModelSet per distinct data-file name, addressed by a 1-based index;
// slot 0 of the table exists and is never used. The table of sets grows by one
// entry for every new file and is emptied by the release after an analysis.
// All storage here comes from non-throwing allocation, so a shortage is
// reported to the host instead of unwinding through it.
#include "host/model_set_registry.h"

#include <cstring>
#include <new>

#include "host/process_state.h"
#include "host/registry_storage.h"
#include "spline/spline_records.h"

namespace velka {
namespace {

ModelSetRegistry& registry() { return process_state().registry; }

// Returned when no set is current, so that a stray reader sees neutral data
// instead of a dangling reference.
ModelSet& empty_model_set() {
    static ModelSet empty;
    return empty;
}

char* copy_text(const char* text) {
    const std::size_t length = std::strlen(text);
    char* copy = new (std::nothrow) char[length + 1];
    if (copy) std::memcpy(copy, text, length + 1);
    return copy;
}

// Grows the table to hold indices 0..last. False when memory is short; the
// table is then unchanged.
bool reserve_slots(int last) {
    if (last < registry().slots) return true;
    const int slots = last + 1;
    ModelSet** grown = new (std::nothrow) ModelSet*[slots];
    if (!grown) return false;
    for (int i = 0; i < slots; ++i) grown[i] = i < registry().slots ? registry().sets[i] : nullptr;
    delete[] registry().sets;
    registry().sets = grown;
    registry().slots = slots;
    return true;
}

// Whatever storage a set still holds after the release routines ran (a reader
// that failed half-way may leave fields that no load flag announces).
void release_remaining_fields(ModelSet& set) {
    for (int q = 0; q < kNumTableQuantities; ++q) {
        release_spline2d(set.spline[q]);
        release_spline2d(set.spline_smooth[q]);
    }
    release_spline3d(set.idsT_spline);
    release_spline3d(set.idsT_spline_opt);
    for (int k = 0; k < kNumScaleTables; ++k) {
        release_spline1d(set.params.scale_n[k]);
        release_spline1d(set.params.scale_w[k]);
        release_grid1d(set.params.table_n_input[k]);
        release_grid1d(set.params.table_w_input[k]);
    }
}

void destroy_set(ModelSet* set) {
    if (!set) return;
    release_remaining_fields(*set);
    delete[] const_cast<char*>(set->file_name);
    delete set;  // the Fourier records free any coefficient field left
}

}  // namespace

// ---------------------------------------------------------------------------
// Queries
// ---------------------------------------------------------------------------

int model_set_count() { return registry().count; }

ModelSet& model_set_at(int index) {
    if (index < 1 || index > registry().count) return empty_model_set();
    return *registry().sets[index];
}

int current_model_set_index() { return registry().current; }

ModelSet& current_model_set() { return model_set_at(registry().current); }

void set_current_model_set_index(int index) { registry().current = index; }

int find_model_set(const char* file) {
    if (!file) return 0;
    for (int i = 1; i <= registry().count; ++i)
        if (std::strcmp(registry().sets[i]->file_name, file) == 0) return i;
    return 0;
}

// ---------------------------------------------------------------------------
// Registration of a new set
// ---------------------------------------------------------------------------

int add_model_set(const char* file) {
    const int index = registry().count + 1;
    if (!reserve_slots(index)) return 0;
    ModelSet* set = new (std::nothrow) ModelSet();
    char* name = set ? copy_text(file) : nullptr;
    if (!name) {
        delete set;
        return 0;
    }
    set->file_name = name;
    registry().sets[index] = set;
    registry().count = index;
    return index;
}

void drop_last_model_set() {
    if (registry().count < 1) return;
    ModelSet*& last = registry().sets[registry().count];
    release_model_set_fields(*last);
    release_model_set_fourier(*last);
    destroy_set(last);
    last = nullptr;
    --registry().count;
    if (registry().current > registry().count) registry().current = registry().count;
}

void mark_model_data_loaded() { registry().loaded = true; }
bool model_data_loaded() { return registry().loaded; }

// ---------------------------------------------------------------------------
// Emptying the registry
// ---------------------------------------------------------------------------

void free_registry_storage() {
    for (int i = registry().count; i >= 1; --i) release_model_set_fields(*registry().sets[i]);
    for (int i = registry().count; i >= 1; --i) release_model_set_fourier(*registry().sets[i]);
    for (int i = 0; i < registry().slots; ++i) destroy_set(registry().sets[i]);
    delete[] registry().sets;
    registry().sets = nullptr;
    registry().slots = 0;
}

}  // namespace velka
