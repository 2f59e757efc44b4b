// Thread-local instances: one 64-bit value per thread under a key, without system TLS slots.
//
// A key is the address of a process-wide uint64_t whose content is the default. The registry is
// a list of blocks of 32 thread slots guarded by one critical mutex; each slot owns a chain of
// tables of 32 instances. A thread's tables are changed only by that thread, without the mutex;
// the mutex guards the block list and the slot fields, and no table is freed while its slot is
// reachable from the list. Readers on other threads (enumeration) take the mutex and read table
// entries through a sequence counter, so they see either the old or the new entry, never a mix.
// The thread keeps a pointer to its own chain, so a read costs no lock. Relies on the critical
// mutex, the allocator, the error records and the thread-exit key of the platform layer.
#include "tlsinst.h"

#include "kit_error.h"
#include "plat/cpu.h"
#include "plat/lifecycle.h"
#include "plat/sys.h"
#include "qavkit.h"

KIT_MODULE("tlsinst")

namespace kit {
namespace {

constexpr int kSlots = 32;
constexpr int kEntries = 32;

struct InstanceTable {
    uint32_t sequence;  // odd while the owner rewrites entries
    int16_t count;      // entries 0 .. count-1 are in use
    uint64_t* keys[kEntries];
    uint64_t values[kEntries];
    PFN_TLSRelease release[kEntries];
    InstanceTable* next;
};

struct RegistryBlock {
    int16_t high_water;  // 1 + index of the last used slot
    int16_t occupied;
    uint8_t used[kSlots];
    uint32_t thread_ids[kSlots];
    InstanceTable* tables[kSlots];
    RegistryBlock* next;
};

constexpr int32_t kClosed = -1;
constexpr int32_t kUnopened = 0;
constexpr int32_t kOpen = 1;
constexpr int32_t kOpening = 2;

struct Registry {
    RegistryBlock* blocks;
    tagCRITMUTEX mutex;
    int32_t state;
};

Registry g_registry;

// The calling thread's chain (null: no slot), and whether the registry was searched for a slot
// left under this thread's id when the chain is null.
__attribute__((tls_model("initial-exec"))) thread_local InstanceTable* t_chain = nullptr;
__attribute__((tls_model("initial-exec"))) thread_local bool t_searched = false;

const PFN_TLSRelease kMemFreeRelease = QAV_TLS_RELEASE_MEMFREE;

int32_t registry_state() { return __atomic_load_n(&g_registry.state, __ATOMIC_ACQUIRE); }

bool open_registry() {
    for (;;) {
        int32_t state = registry_state();
        if (state == kOpen) return true;
        if (state == kClosed) return false;
        if (state == kUnopened && __atomic_compare_exchange_n(&g_registry.state, &state, kOpening, false,
                                                              __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
            const bool created = T_CreateCritMutex(&g_registry.mutex, 1) != 0;
            __atomic_store_n(&g_registry.state, created ? kOpen : kUnopened, __ATOMIC_RELEASE);
            return created;
        }
        plat::cpu_relax();
    }
}

// Registry refuses: 17453. Returns false so callers can write return refuse().
bool refuse() {
    KIT_BARE_SET_ERROR(17453, nullptr);
    return false;
}

class RegistryHold {
  public:
    RegistryHold() { T_HoldCritMutex(&g_registry.mutex); }
    ~RegistryHold() { T_ReleaseCritMutex(&g_registry.mutex); }
    RegistryHold(const RegistryHold&) = delete;
    RegistryHold& operator=(const RegistryHold&) = delete;
};

void release_value(uint64_t value, PFN_TLSRelease release) {
    if (release == nullptr) return;
    if (release == kMemFreeRelease) {
        T_MemFree(reinterpret_cast<void*>(value));
        return;
    }
    if (value != 0) release(value, 0);
}

// Writes to a table by its owner, seen consistently by readers on other threads: entry stores
// are release stores, so a reader that sees one also sees the odd sequence before it.
void begin_write(InstanceTable* table) {
    __atomic_store_n(&table->sequence, table->sequence + 1, __ATOMIC_RELAXED);
}
void end_write(InstanceTable* table) {
    __atomic_store_n(&table->sequence, table->sequence + 1, __ATOMIC_RELEASE);
}

void put_entry(InstanceTable* table, int index, uint64_t* key, uint64_t value, PFN_TLSRelease release) {
    __atomic_store_n(&table->keys[index], key, __ATOMIC_RELEASE);
    __atomic_store_n(&table->values[index], value, __ATOMIC_RELEASE);
    __atomic_store_n(&table->release[index], release, __ATOMIC_RELEASE);
}

// A reader on another thread: the key's value in a table, if there.
bool read_foreign(const InstanceTable* table, const uint64_t* key, uint64_t* value) {
    for (;;) {
        const uint32_t before = __atomic_load_n(&table->sequence, __ATOMIC_ACQUIRE);
        if ((before & 1u) != 0) {
            plat::cpu_relax();
            continue;
        }
        bool found = false;
        uint64_t seen = 0;
        // Acquire loads keep the second sequence read after the entry reads.
        const int count = __atomic_load_n(&table->count, __ATOMIC_ACQUIRE);
        for (int i = 0; i < count && i < kEntries; ++i) {
            if (__atomic_load_n(&table->keys[i], __ATOMIC_ACQUIRE) == key) {
                seen = __atomic_load_n(&table->values[i], __ATOMIC_ACQUIRE);
                found = true;
                break;
            }
        }
        if (__atomic_load_n(&table->sequence, __ATOMIC_RELAXED) != before) continue;
        if (found) *value = seen;
        return found;
    }
}

InstanceTable* new_table(uint64_t* key, uint64_t value, PFN_TLSRelease release) {
    auto* table = static_cast<InstanceTable*>(T_MemAlloc(sizeof(InstanceTable), 1));
    if (table == nullptr) return nullptr;
    table->keys[0] = key;
    table->values[0] = value;
    table->release[0] = release;
    table->count = 1;
    return table;
}

// Under the registry mutex: the slot of the calling thread, or false.
bool find_slot_locked(uint32_t tid, RegistryBlock** block_out, int* index_out) {
    for (RegistryBlock* b = g_registry.blocks; b != nullptr; b = b->next) {
        for (int i = 0; i < b->high_water; ++i) {
            if (b->used[i] != 0 && b->thread_ids[i] == tid) {
                *block_out = b;
                *index_out = i;
                return true;
            }
        }
    }
    return false;
}

// The calling thread's chain. A slot is only ever created by its own thread, which then keeps the
// chain, so the registry is searched once per thread, for a slot left under a reused thread id.
__attribute__((noinline)) InstanceTable* search_own_chain() {
    if (registry_state() == kUnopened) return nullptr;
    InstanceTable* chain = nullptr;
    {
        RegistryHold hold;
        RegistryBlock* block;
        int index;
        if (find_slot_locked(plat::thread_id(), &block, &index)) chain = block->tables[index];
    }
    t_chain = chain;
    t_searched = true;
    if (chain != nullptr) plat::arm_thread_exit();
    return chain;
}

inline InstanceTable* own_chain() {
    InstanceTable* chain = t_chain;
    if (__builtin_expect(chain != nullptr || t_searched, 1)) return chain;
    return search_own_chain();
}

// Takes a slot for the calling thread with its first table.
bool take_slot(InstanceTable* table) {
    const uint32_t tid = plat::thread_id();
    RegistryHold hold;
    for (RegistryBlock* b = g_registry.blocks; b != nullptr; b = b->next) {
        if (b->occupied >= kSlots) continue;
        for (int i = 0; i < kSlots; ++i) {
            if (b->used[i] != 0) continue;
            b->used[i] = 1;
            b->thread_ids[i] = tid;
            b->tables[i] = table;
            if (i + 1 > b->high_water) b->high_water = static_cast<int16_t>(i + 1);
            ++b->occupied;
            return true;
        }
    }
    auto* block = static_cast<RegistryBlock*>(T_MemAlloc(sizeof(RegistryBlock), 1));
    if (block == nullptr) return false;
    block->used[0] = 1;
    block->thread_ids[0] = tid;
    block->tables[0] = table;
    block->high_water = 1;
    block->occupied = 1;
    block->next = g_registry.blocks;
    g_registry.blocks = block;
    return true;
}

// Under the registry mutex: gives the slot that holds chain back, freeing an emptied block.
void drop_slot_locked(const InstanceTable* chain) {
    RegistryBlock* previous = nullptr;
    for (RegistryBlock* b = g_registry.blocks; b != nullptr; previous = b, b = b->next) {
        for (int i = 0; i < b->high_water; ++i) {
            if (b->used[i] == 0 || b->tables[i] != chain) continue;
            b->used[i] = 0;
            b->thread_ids[i] = 0;
            b->tables[i] = nullptr;
            int16_t high = b->high_water;
            while (high > 0 && b->used[high - 1] == 0) --high;
            b->high_water = high;
            if (--b->occupied == 0) {
                if (previous != nullptr)
                    previous->next = b->next;
                else
                    g_registry.blocks = b->next;
                T_MemFree(b);
            }
            return;
        }
    }
}

// Releases every instance of the calling thread table by table from the front of the chain (the
// newest table), each from its last entry to its first: the reverse of the order of setting, as
// long as nothing was removed. Then gives the slot back and frees the tables. A release function
// may still read the thread's other instances; one that sets a new instance makes the walk start
// again from the front, so nothing is left behind.
void release_thread() {
    if (own_chain() == nullptr) return;
    for (bool released = true; released;) {
        released = false;
        for (InstanceTable* table = t_chain; table != nullptr; table = table->next) {
            while (table->count > 0) {
                const int last = table->count - 1;
                const uint64_t value = table->values[last];
                const PFN_TLSRelease release = table->release[last];
                begin_write(table);
                __atomic_store_n(&table->count, static_cast<int16_t>(last), __ATOMIC_RELEASE);
                end_write(table);
                release_value(value, release);
                released = true;
            }
        }
    }
    InstanceTable* chain = t_chain;
    {
        RegistryHold hold;
        drop_slot_locked(chain);
    }
    t_chain = nullptr;
    t_searched = true;
    while (chain != nullptr) {
        InstanceTable* next = chain->next;
        T_MemFree(chain);
        chain = next;
    }
}

// Finds the key in the calling thread's chain.
bool find_entry(InstanceTable* chain, const uint64_t* key, InstanceTable** table_out, int* index_out) {
    for (InstanceTable* table = chain; table != nullptr; table = table->next) {
        for (int i = 0; i < table->count; ++i) {
            if (table->keys[i] == key) {
                *table_out = table;
                *index_out = i;
                return true;
            }
        }
    }
    return false;
}

// Under the registry mutex: the slot whose chain begins with old now begins with head.
void replace_head_locked(const InstanceTable* old, InstanceTable* head) {
    for (RegistryBlock* b = g_registry.blocks; b != nullptr; b = b->next) {
        for (int i = 0; i < b->high_water; ++i) {
            if (b->used[i] != 0 && b->tables[i] == old) {
                b->tables[i] = head;
                return;
            }
        }
    }
}

int add_entry(InstanceTable* chain, uint64_t* key, uint64_t value, PFN_TLSRelease release) {
    for (InstanceTable* table = chain; table != nullptr; table = table->next) {
        if (table->count >= kEntries) continue;
        const int index = table->count;
        begin_write(table);
        put_entry(table, index, key, value, release);
        __atomic_store_n(&table->count, static_cast<int16_t>(index + 1), __ATOMIC_RELEASE);
        end_write(table);
        return 1;
    }
    // Every table is full: a new one goes at the front, so that the newest instances are the
    // first released at thread end.
    InstanceTable* table = new_table(key, value, release);
    if (table == nullptr) return 0;
    table->next = chain;
    {
        RegistryHold hold;
        replace_head_locked(chain, table);
    }
    t_chain = table;
    return 1;
}

int set_instance(uint64_t* key, uint64_t value, PFN_TLSRelease release) {
    InstanceTable* chain = own_chain();
    if (chain == nullptr) {
        InstanceTable* table = new_table(key, value, release);
        if (table == nullptr) return 0;
        if (!take_slot(table)) {
            T_MemFree(table);
            return 0;
        }
        t_chain = table;
        plat::arm_thread_exit();
        return 1;
    }
    InstanceTable* table;
    int index;
    if (!find_entry(chain, key, &table, &index)) return add_entry(chain, key, value, release);
    const uint64_t old_value = table->values[index];
    const PFN_TLSRelease old_release = table->release[index];
    if (old_release != nullptr && old_value == value) return 1;
    begin_write(table);
    __atomic_store_n(&table->values[index], value, __ATOMIC_RELEASE);
    __atomic_store_n(&table->release[index], release, __ATOMIC_RELEASE);
    end_write(table);
    // Released after the new value is in place, so a release function that reads the key sees it.
    release_value(old_value, old_release);
    return 1;
}

void remove_instance(const uint64_t* key) {
    InstanceTable* table;
    int index;
    if (!find_entry(own_chain(), key, &table, &index)) return;
    const uint64_t value = table->values[index];
    const PFN_TLSRelease release = table->release[index];
    const int last = table->count - 1;
    begin_write(table);
    put_entry(table, index, table->keys[last], table->values[last], table->release[last]);
    __atomic_store_n(&table->count, static_cast<int16_t>(last), __ATOMIC_RELEASE);
    end_write(table);
    release_value(value, release);
}

// Visits the key's instance of every thread, block by block and slot by slot. The values are
// collected under the registry mutex and visited after it is released, so a visitor may use the
// library freely; when no memory is left for the list, visitors run under the mutex.
void enumerate(const uint64_t* key, PFN_TLSVisit visitor) {
    uint64_t* values = nullptr;
    int found = 0;
    {
        RegistryHold hold;
        int slots = 0;
        for (RegistryBlock* b = g_registry.blocks; b != nullptr; b = b->next) slots += b->occupied;
        if (slots == 0) return;
        {
            ErrorLockup quiet;
            values = static_cast<uint64_t*>(T_MemAlloc(static_cast<uint64_t>(slots) * sizeof(uint64_t), 0));
        }
        for (RegistryBlock* b = g_registry.blocks; b != nullptr; b = b->next) {
            for (int i = 0; i < b->high_water; ++i) {
                if (b->used[i] == 0) continue;
                for (const InstanceTable* t = b->tables[i]; t != nullptr;
                     t = __atomic_load_n(&t->next, __ATOMIC_ACQUIRE)) {
                    uint64_t value;
                    if (!read_foreign(t, key, &value)) continue;
                    if (values == nullptr) {
                        if (visitor(value) != 0) return;
                    } else {
                        values[found++] = value;
                    }
                    break;
                }
            }
        }
    }
    for (int i = 0; i < found; ++i)
        if (visitor(values[i]) != 0) break;
    T_MemFree(values);
}

}  // namespace

void tls_process_attach() { open_registry(); }

void tls_thread_detach() { release_thread(); }

// Threads may still run at process end: the registry refuses new instances from now on and the
// ending thread's instances are released; other threads' tables stay untouched, since their
// owners may be using them, and each is released by its own thread if it ends. The mutex is
// protected so that those threads can still give their slots back.
void tls_process_detach() {
    int32_t state = kUnopened;
    if (__atomic_compare_exchange_n(&g_registry.state, &state, kClosed, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE))
        return;
    if (state != kOpen) return;
    T_ProtectCritMutex(&g_registry.mutex);
    {
        RegistryHold hold;
        __atomic_store_n(&g_registry.state, kClosed, __ATOMIC_RELEASE);
    }
    release_thread();
}

}  // namespace kit

using namespace kit;

extern "C" {

QAV_API int T_SetTLSInst(uint64_t* key, uint64_t value, PFN_TLSRelease release) {
    if (key == nullptr) {
        KIT_BARE_MARK_ERROR(17496, 50);
        return 0;
    }
    if (!open_registry()) return refuse();
    return set_instance(key, value, release);
}

QAV_API int T_GetTLSInst(uint64_t* key, uint64_t* value) {
    if (__builtin_expect(key == nullptr || value == nullptr, 0)) {
        KIT_BARE_MARK_ERROR(17496, 51);
        return 0;
    }
    if (__builtin_expect(registry_state() != kOpen, 0) && !open_registry()) return refuse();
    for (const InstanceTable* table = own_chain(); table != nullptr; table = table->next) {
        for (int i = 0; i < table->count; ++i) {
            if (table->keys[i] == key) {
                *value = table->values[i];
                return 1;
            }
        }
    }
    *value = __atomic_load_n(key, __ATOMIC_RELAXED);
    return 1;
}

QAV_API void* T_GetTLSInstPtr(uint64_t* key) {
    void* const failed = reinterpret_cast<void*>(~uintptr_t{0});
    if (key == nullptr) {
        KIT_BARE_MARK_ERROR(17496, 52);
        return failed;
    }
    uint64_t value;
    if (T_GetTLSInst(key, &value) == 0) return failed;
    return reinterpret_cast<void*>(static_cast<uintptr_t>(value));
}

QAV_API void T_EnumTLSInst(uint64_t* key, PFN_TLSVisit visitor) {
    if (key == nullptr || visitor == nullptr || registry_state() != kOpen) return;
    enumerate(key, visitor);
}

QAV_API void T_FreeTLSInst(uint64_t* key, uint32_t* thread_id) {
    if (thread_id != nullptr) *thread_id = plat::thread_id();
    if (own_chain() == nullptr) return;
    if (key == nullptr)
        release_thread();
    else
        remove_instance(key);
}

}  // extern "C"
