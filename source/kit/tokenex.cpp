// Tokens: named locks and counted resources shared by every thread of every process attached to
// one token service. A token (group, id) can be held exclusively, by one of its N units, or by
// all N units at once; holds are counted per thread and nest in levels that close together. The
// holds themselves are named semaphores; the service's table of open tokens lives in a shared
// segment guarded by a named mutex, and a second named mutex guards the segment directory. A
// service that no living process holds any more is wiped and made afresh by the next start, a
// mutex left by a dead process is taken over, a dead process's holds are given back by the
// semaphores' per-process account (the owned waits and releases), and a thread's tokens are
// closed when it ends.
// Relies on the error records, the critical mutex, the named objects and shared memory.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "kit_error.h"
#include "plat/clock.h"
#include "plat/handle.h"
#include "plat/lifecycle.h"
#include "plat/named.h"
#include "plat/sys.h"
#include "qavkit.h"
#include "shareex.h"
#include "tokenex.h"

// Takes, counts and gives back token holds for a thread, with semaphores doing the blocking and a
// record per thread and token doing the counting. The public functions check the ids and pass on
// to open_token, hold_token, release_token and close_token, which find the caller's ThreadRecord
// under g_token_lock. Only a thread's first open and its last close change the reference count in
// the shared table; levels in between stay in the record. Where both locks are needed,
// g_token_lock is taken before the table mutex. A token must be opened before it can be held, and
// a service must be started before either.
KIT_MODULE("tokenex")

namespace {

constexpr uint32_t kFullAccess = 0x1F0001;
constexpr uint32_t kLockTimeout = 120000;
constexpr uint32_t kWaitStep = 60000;
// Sizes the per-level arrays in ThreadRecord, so depth may reach 64 but the highest level index is
// 63.
constexpr int32_t kMaxDepth = 64;
// The per-level counters are unsigned char, so a 256th hold on one level would wrap to 0 and be
// forgotten when the level closes.
constexpr int32_t kMaxLevelHolds = 255;
// The header takes the first units of the segment: 28 bytes of numbers, 128 of program name and 12
// reserved make 168, which is 7 units of 24 bytes. Record 0 therefore lies at unit 7.
constexpr int32_t kFirstRecord = 7;
constexpr int32_t kTableGrowth = 64;
// The largest multiple of 64 that fits an int32_t. A table of 0x7FFFFF80 slots can still grow by
// 64 and land exactly here; one more step would overflow.
constexpr int32_t kTableLimit = 0x7FFFFFC0;
constexpr uint64_t kUnitBytes = 24;

// Lies in shared memory and is read by every attached process, so its layout must not change while
// a service lives. slots is the number of records the segment has room for, and in_use is one past
// the last record to scan, holes included. Changes to the counts are made under the table mutex.
struct TableHeader {
    int32_t attached;
    int32_t capacity;
    int32_t slots;
    int32_t first;
    int32_t in_use;
    int32_t broken;
    uint32_t process_id;
    char program[128];
    unsigned char reserved[12];
};
static_assert(sizeof(TableHeader) == 7 * kUnitBytes);

// One open token. A record with references 0 is a free hole, whatever its other fields hold, so
// each search tests references before it compares the keys.
struct TableRecord {
    uint32_t group;
    uint32_t id;
    uint32_t key_group;
    uint32_t key_id;
    uint32_t writer;
    uint32_t references;
};
static_assert(sizeof(TableRecord) == kUnitBytes);

// What one thread has open and holds of one token. Each of the three totals is the sum of its
// per-level array over the open levels, which lets a closing level give back just its own share.
// The semaphores are waited on only when a total leaves 0, so nested holds cost no wait.
struct ThreadRecord {
    uint32_t group, id, key_group, key_id;
    uint32_t owner;
    plat::Handle* exclusive;
    plat::Handle* units;
    plat::Handle* gate;
    int32_t gate_mode;
    int32_t capacity;
    int32_t depth;
    int32_t exclusive_count, all_count, one_count;
    unsigned char exclusive_level[kMaxDepth];
    unsigned char all_level[kMaxDepth];
    unsigned char one_level[kMaxDepth];
    uint64_t sum;
    int32_t broken;
};

// The service in this process.
uint32_t g_key = 0;
int32_t g_capacity = 0;
tagCRITMUTEX g_token_lock{};
tagCRITMUTEX g_dir_owner_lock{};
void* g_table_mutex = nullptr;
void* g_dir_mutex = nullptr;
// Owner and depth make the table mutex re-entrant within this process. Only the thread that holds
// the mutex changes the depth.
uint32_t g_table_owner = 0;
int32_t g_table_depth = 0;
uint32_t g_dir_owner = 0;
int32_t g_dir_depth = 0;
tagHTSHARE* g_table = nullptr;
ThreadRecord** g_records = nullptr;
int32_t g_record_slots = 0;
int32_t g_record_used = 0;
// Number and last id of the releases and closes that found no record, kept until
// T_FreeLeakedTokens reports them.
int32_t g_stray_count = 0;
uint32_t g_stray_group = 0;
uint32_t g_stray_id = 0;
// Set once a mutex or semaphore operation fails or a damaged record is met. Long semaphore waits
// look at it between steps, so they end instead of waiting on a broken service.
int g_broken = 0;
int g_broken_reported = 0;
int g_start_attempted = 0;
// While this is set, token_directory_lock succeeds without a mutex, because wiping and outside
// access work on the segments at times when no directory mutex is open.
int g_wipe_or_export = 0;

uint32_t self_thread() { return plat::thread_id(); }

// The process-local token lock; false (with the table lock's report) while no service runs.
bool hold_token_lock() {
    // A zero state means the mutex was not created or was cleared by close_critical_mutexes.
    // Testing it first avoids waiting on a mutex that does not exist; the error is reported only
    // if no start was ever tried.
    if (__atomic_load_n(&g_token_lock.state, __ATOMIC_ACQUIRE) == 0) {
        if (__atomic_load_n(&g_start_attempted, __ATOMIC_RELAXED) == 0) KIT_SET_ERROR(17439, "case#1");
        return false;
    }
    return T_HoldCritMutex(&g_token_lock) != 0;
}

void mark_broken() { __atomic_store_n(&g_broken, 1, __ATOMIC_RELAXED); }
bool broken() { return __atomic_load_n(&g_broken, __ATOMIC_RELAXED) != 0; }

void object_name(char* out, size_t size, const char* kind, uint32_t a, uint32_t b) {
    // Numbers are written in hexadecimal: kind T0MU with 0x10 and 0x12 gives the prefix followed
    // by T0MU.10.12. Each process must build the same text, since the name is the only link
    // between them.
    std::snprintf(out, size, "%s%s.%lX.%lX", T_GetSynobjectPrefix(), kind, static_cast<unsigned long>(a),
                  static_cast<unsigned long>(b));
}

void semaphore_name(char* out, size_t size, const char* kind, uint32_t group, uint32_t id) {
    // The service key is part of the name, so equal tokens of two services do not share a
    // semaphore: key 0x10, group 2, id 255 under T1SE ends in T1SE.10.2.FF.
    std::snprintf(out, size, "%s%s.%lX.%lX.%lX", T_GetSynobjectPrefix(), kind,
                  static_cast<unsigned long>(g_key), static_cast<unsigned long>(group),
                  static_cast<unsigned long>(id));
}

// Takes the handle by reference and clears it, so closing twice or closing a half-built set does
// no harm.
void close_handle(void*& handle) {
    if (handle != nullptr) plat::handle_close(static_cast<plat::Handle*>(handle));
    handle = nullptr;
}

// ---- The two named mutexes, re-entrant per thread ----

bool take_mutex(void* mutex) {
    // An abandoned mutex belongs to the waiter just as a signalled one does; treating it as a
    // failure would leave it locked by this thread. Any other result, a timeout included, marks
    // the service broken.
    const plat::WaitResult r = plat::handle_wait(static_cast<plat::Handle*>(mutex), kLockTimeout);
    if (r == plat::WaitResult::Signalled || r == plat::WaitResult::Abandoned) return true;
    KIT_SET_CORE_ERROR(17917, nullptr);
    mark_broken();
    return false;
}

void give_mutex(void* mutex) {
    if (!plat::mutex_release(static_cast<plat::Handle*>(mutex))) mark_broken();
}

// Returns true with the mutex held, and every true needs one table_unlock. A nested call by the
// owner only raises the depth, so functions that lock may call others that lock too.
bool table_lock() {
    if (g_key == 0 || g_table_mutex == nullptr) {
        if (__atomic_load_n(&g_start_attempted, __ATOMIC_RELAXED) == 0) KIT_SET_ERROR(17439, "case#1");
        return false;
    }
    const uint32_t self = self_thread();
    // No lock is needed for this test: a thread stores only its own id here, so the value can
    // equal self only if this thread stored it and has not cleared it.
    if (__atomic_load_n(&g_table_owner, __ATOMIC_RELAXED) == self) {
        ++g_table_depth;
        return true;
    }
    if (!take_mutex(g_table_mutex)) return false;
    __atomic_store_n(&g_table_owner, self, __ATOMIC_RELAXED);
    g_table_depth = 1;
    return true;
}

// Does nothing for a thread that is not the owner. With depth 2 the first call leaves 1 and keeps
// the mutex, and the second gives it back.
void table_unlock() {
    if (__atomic_load_n(&g_table_owner, __ATOMIC_RELAXED) != self_thread()) return;
    if (--g_table_depth > 0) return;
    // The owner is cleared while the mutex is still held. Done afterwards, the store could wipe
    // out the id of the thread that took the mutex next.
    __atomic_store_n(&g_table_owner, 0u, __ATOMIC_RELAXED);
    give_mutex(g_table_mutex);
}

// ---- The table in its segment ----

TableHeader* header() {
    if (g_table == nullptr) return nullptr;
    return static_cast<TableHeader*>(T_MemShareSeek(g_table, 0));
}

// The header when its fields are sound for the table as mapped.
TableHeader* checked_header() {
    TableHeader* h = header();
    if (h == nullptr) return nullptr;
    // Bounds that the loops over records rely on: in_use between 0 and slots, and the records
    // starting right behind the header. A segment that fails them is reported and not touched.
    if (h->first != kFirstRecord || h->slots < 0 || h->in_use < 0 || h->in_use > h->slots) {
        KIT_SET_CORE_ERROR(17432, "token#1");
        return nullptr;
    }
    return h;
}

// Turns a record index into a unit of the segment: index 0 is unit 7, index 64 is unit 71. Gives
// null when the seek fails, which callers must test.
TableRecord* table_record(int32_t index) {
    return static_cast<TableRecord*>(
        T_MemShareSeek(g_table, static_cast<uint64_t>(kFirstRecord) + static_cast<uint64_t>(index)));
}

// ---- Thread records ----

uint64_t integrity(const ThreadRecord* r) {
    // Covers the fields that stay fixed from opening to closing, so counts and depth can change
    // without a new sum. It must be computed after exclusive, owner and both keys are set.
    return reinterpret_cast<uintptr_t>(r->exclusive) + r->owner + static_cast<uint64_t>(r->key_group) +
           r->key_id;
}

// The caller holds g_token_lock, as the array can move when it grows. With any_owner the owner
// argument is ignored and the first record of the token is returned, whichever thread it belongs
// to.
ThreadRecord* find_record(uint32_t group, uint32_t id, uint32_t owner, bool any_owner) {
    for (int32_t i = 0; i < g_record_used; ++i) {
        ThreadRecord* r = g_records[i];
        if (r == nullptr || r->key_group != group || r->key_id != id) continue;
        if (!any_owner && r->owner != owner) continue;
        // A record whose sum no longer fits, or that is all zero, is flagged but still returned.
        // Callers must therefore test broken before they use its handles or counts.
        if (r->sum != integrity(r) || (r->sum == 0 && r->id == 0)) {
            r->broken = 1;
            mark_broken();
        }
        return r;
    }
    return nullptr;
}

// Waits without an overall limit, but in steps of kWaitStep: after each timeout it goes on only
// while the service is not marked broken. A holder may thus keep a token for hours, while a waiter
// on a broken service gives up after the current step.
bool wait_semaphore(plat::Handle* semaphore) {
    for (;;) {
        // Clears the old system error so that the last_error test below sees only what this wait
        // left.
        kit::clear_system_error();
        const plat::WaitResult r = plat::semaphore_wait_owned(semaphore, kWaitStep);
        if (r == plat::WaitResult::Signalled) return true;
        if (r == plat::WaitResult::Timeout) {
            if (!broken()) continue;
            KIT_SET_CORE_ERROR(17917, nullptr);
            return false;
        }
        if (plat::last_error() == plat::err::kInvalidHandle) mark_broken();
        KIT_CAPTURE_ERROR(17444, "token#0");
        return false;
    }
}

void give_semaphore(plat::Handle* semaphore, int32_t count) {
    // A count of 0 or less is skipped, so settle can pass a difference without testing it first.
    if (count > 0 && !plat::semaphore_release_owned(semaphore, count)) mark_broken();
}

// Units a record holds: all of them while an all-units hold lasts, else one for one-unit holds.
int32_t units_held(const ThreadRecord* r, int32_t all_count, int32_t one_count) {
    // With capacity 5, one all-units hold and two one-unit holds occupy 5 units, not 7; two
    // one-unit holds alone occupy 1. One-unit holds nested in one thread share a single unit.
    if (all_count > 0) return r->capacity;
    return one_count > 0 ? 1 : 0;
}

// Gives back what the record holds beyond the counts it goes to.
void settle(ThreadRecord* r, int32_t exclusive_count, int32_t all_count, int32_t one_count) {
    // The exclusive semaphore is given back only when the count falls to 0. For units the
    // difference counts: with capacity 5, going from one all hold and one single hold to the
    // single hold alone returns 5 - 1 = 4 and keeps one.
    if (r->exclusive_count > 0 && exclusive_count == 0) give_semaphore(r->exclusive, 1);
    give_semaphore(r->units, units_held(r, r->all_count, r->one_count) - units_held(r, all_count, one_count));
    // Stored last, because units_held above needs the old totals to know what the thread really
    // occupies.
    r->exclusive_count = exclusive_count;
    r->all_count = all_count;
    r->one_count = one_count;
}

// Gives back all holds but leaves depth alone: the token stays open at the same number of levels.
// The level counts must be cleared with the totals, or a later close would subtract holds that are
// already gone.
void reset_record(ThreadRecord* r) {
    settle(r, 0, 0, 0);
    std::memset(r->exclusive_level, 0, sizeof r->exclusive_level);
    std::memset(r->all_level, 0, sizeof r->all_level);
    std::memset(r->one_level, 0, sizeof r->one_level);
}

// Closes handles and memory only. Holds must be settled before this, as the handles are needed to
// give them back.
void free_record(ThreadRecord* r) {
    close_handle(reinterpret_cast<void*&>(r->exclusive));
    close_handle(reinterpret_cast<void*&>(r->units));
    close_handle(reinterpret_cast<void*&>(r->gate));
    T_MemFree(r);
}

// Takes one reference from the token's table record; the caller holds the table lock.
void drop_reference(uint32_t group, uint32_t id) {
    TableHeader* h = checked_header();
    if (h == nullptr) return;
    const int32_t in_use = h->in_use;
    for (int32_t i = 0; i < in_use; ++i) {
        TableRecord* t = table_record(i);
        if (t == nullptr) return;
        if (t->references == 0 || t->key_group != group || t->key_id != id) continue;
        // The last reference clears the record. in_use shrinks only if it was the final one: with
        // 3 in use, freeing index 1 leaves a hole, and freeing index 2 later lowers in_use to 2
        // with the hole still inside, ready for reuse.
        if (--t->references == 0) {
            std::memset(t, 0, sizeof *t);
            h = header();
            if (h != nullptr && i == h->in_use - 1) --h->in_use;
        }
        return;
    }
}

// Leaves a null hole instead of moving other records up, so loops that close records while walking
// g_records by index skip none.
void unlist_record(ThreadRecord* r) {
    for (int32_t i = 0; i < g_record_used; ++i) {
        if (g_records[i] != r) continue;
        g_records[i] = nullptr;
        if (i == g_record_used - 1) --g_record_used;
        return;
    }
}

// Closes a record fully: gives everything back, frees it and takes its table reference.
void close_fully(ThreadRecord* r) {
    // The caller holds both g_token_lock and the table lock. A broken record is not settled, since
    // its handles and counts can't be relied on.
    r->depth = 0;
    if (r->broken == 0) settle(r, 0, 0, 0);
    // The keys are copied because the record is freed before its table reference is dropped.
    const uint32_t group = r->key_group;
    const uint32_t id = r->key_id;
    unlist_record(r);
    free_record(r);
    drop_reference(group, id);
}

// Fills the first hole, else appends, growing the array by 64 pointers when it is full. A false
// return leaves the record with the caller, who must free it.
bool list_record(ThreadRecord* r) {
    for (int32_t i = 0; i < g_record_used; ++i) {
        if (g_records[i] == nullptr) {
            g_records[i] = r;
            return true;
        }
    }
    if (g_record_used == g_record_slots) {
        if (g_record_slots >= kTableLimit) {
            KIT_SET_CORE_ERROR(17448, "#3");
            return false;
        }
        // An array of record pointers: sizeof of a pointer type is meant.
        // NOLINTBEGIN(bugprone-sizeof-expression)
        const uint64_t bytes = sizeof(ThreadRecord*) * static_cast<uint64_t>(g_record_slots + 64);
        auto* grown = static_cast<ThreadRecord**>(T_MemRealloc(g_records, bytes));
        if (grown == nullptr) return false;
        std::memset(grown + g_record_slots, 0, sizeof(ThreadRecord*) * 64);
        // NOLINTEND(bugprone-sizeof-expression)
        g_records = grown;
        g_record_slots += 64;
    }
    g_records[g_record_used++] = r;
    return true;
}

// Frees the records without settling them or touching the table, for use when the table is out of
// reach or being wiped. A second call finds a count of 0 and frees no record.
void free_all_records() {
    for (int32_t i = 0; i < g_record_used; ++i)
        if (g_records[i] != nullptr) free_record(g_records[i]);
    T_MemFree(g_records);
    g_records = nullptr;
    g_record_slots = 0;
    g_record_used = 0;
}

// renew is passed for the table's first reference, when no other thread or process has the token
// open; the semaphore is then created with its full count. Otherwise the existing one is opened,
// and created only if the system says there is none, so that other failures, such as denied
// access, come back as null.
plat::Handle* token_semaphore(const char* kind, uint32_t group, uint32_t id, int32_t count, bool renew) {
    char name[96];
    semaphore_name(name, sizeof name, kind, group, id);
    if (renew) return static_cast<plat::Handle*>(T_CreateSemaphore(name, count, count, 1));
    void* h = T_OpenSemaphore(name, kFullAccess);
    if (h == nullptr && T_GetLastError() == plat::err::kFileNotFound)
        h = T_CreateSemaphore(name, count, count, 0);
    return static_cast<plat::Handle*>(h);
}

// Finds or makes the table record of the token; the caller holds the table lock.
TableRecord* reference_token(uint32_t group, uint32_t id) {
    TableHeader* h = checked_header();
    if (h == nullptr) return nullptr;
    const int32_t in_use = h->in_use;
    int32_t free_index = -1;
    for (int32_t i = 0; i < in_use; ++i) {
        TableRecord* t = table_record(i);
        if (t == nullptr) return nullptr;
        // An existing record only gains a reference, so the caller can tell a new token by
        // references being 1.
        if (t->references != 0 && t->key_group == group && t->key_id == id) {
            ++t->references;
            return t;
        }
        if (t->references == 0 && free_index < 0) free_index = i;
    }
    if (free_index < 0) {
        if (in_use == h->slots) {
            if (h->slots >= kTableLimit) {
                KIT_SET_CORE_ERROR(17448, "#2");
                return nullptr;
            }
            // The segment grows by 64 units before slots does, so slots never promises room that
            // is not there. The header is looked up again because a pointer taken before the
            // append is not relied on after it.
            if (T_MemShareAppend(g_table, kTableGrowth) == 0) return nullptr;
            h = header();
            if (h == nullptr) return nullptr;
            h->slots += kTableGrowth;
        }
        // Takes the old in_use as index: with 5 in use the new record is index 5 and in_use
        // becomes 6.
        free_index = h->in_use++;
    }
    TableRecord* t = table_record(free_index);
    if (t == nullptr) return nullptr;
    t->group = group;
    t->id = id;
    t->key_group = group;
    t->key_id = id;
    t->writer = 0;
    t->references = 1;
    return t;
}

int open_token(uint32_t group, uint32_t id) {
    if (!hold_token_lock()) return 0;
    const uint32_t self = self_thread();
    int result = 0;
    // The thread has the token open already: only a new level with empty counts is pushed. Neither
    // the shared table nor the semaphores are touched, so each process-wide reference stands for
    // one thread, not for one open.
    if (ThreadRecord* r = find_record(group, id, self, false)) {
        if (r->depth >= kMaxDepth) {
            KIT_BARE_MARK_ERROR(17445, 5);
        } else {
            r->exclusive_level[r->depth] = 0;
            r->all_level[r->depth] = 0;
            r->one_level[r->depth] = 0;
            ++r->depth;
            result = 1;
        }
        T_ReleaseCritMutex(&g_token_lock);
        return result;
    }
    if (!table_lock()) {
        T_ReleaseCritMutex(&g_token_lock);
        return 0;
    }
    TableRecord* t = reference_token(group, id);
    if (t != nullptr) {
        // Read while the table lock is held, so two threads can't both see themselves as first and
        // renew the semaphores.
        const bool first = t->references == 1;
        const uint32_t writer = t->writer;
        auto* r = static_cast<ThreadRecord*>(T_MemAlloc(sizeof(ThreadRecord), 1));
        bool ok = r != nullptr;
        if (ok) {
            r->group = t->group;
            r->id = t->id;
            r->key_group = group;
            r->key_id = id;
            r->owner = self;
            r->capacity = g_capacity;
            r->exclusive = token_semaphore("T0SE", group, id, 1, first);
            // Each semaphore is made only if the one before it worked, so testing gate alone shows
            // that all three are there.
            r->units = r->exclusive ? token_semaphore("T1SE", group, id, g_capacity, first) : nullptr;
            r->gate = r->units ? token_semaphore("T2SE", group, id, 1, first) : nullptr;
            ok = r->gate != nullptr;
            // Mode 1 means an all-units hold was gathering units when this record was made. The
            // value stays for the life of the record and sends its one-unit holds through the
            // gate.
            r->gate_mode = writer != 0 ? 1 : -1;
            r->depth = 1;
            r->sum = integrity(r);
            if (ok) ok = list_record(r);
            if (!ok) free_record(r);
        }
        if (ok) {
            // The thread's end closes its tokens.
            plat::arm_thread_exit();
            result = 1;
        } else {
            kit::ErrorLockup quiet;
            // Undoes reference_token; without it the token would count as open with no record
            // behind it.
            drop_reference(group, id);
        }
    }
    table_unlock();
    T_ReleaseCritMutex(&g_token_lock);
    return result;
}

enum class Kind { Exclusive, All, One };

// Takes a hold for the given thread's record, or the caller's when thread is 0. Semaphores are
// waited on only for the first hold of a kind, and the counts rise only after every wait has
// succeeded, so a failed call leaves the record as it was.
int hold_token(uint32_t thread, uint32_t group, uint32_t id, Kind kind) {
    if (!hold_token_lock()) {
        KIT_SET_ERROR(17443, nullptr);
        return 0;
    }
    ThreadRecord* r = find_record(group, id, thread != 0 ? thread : self_thread(), false);
    // Released before any waiting. Kept longer, it would block every other thread of the process,
    // including the one whose release would end the wait.
    T_ReleaseCritMutex(&g_token_lock);
    if (r == nullptr) {
        KIT_SET_ERROR(17443, nullptr);
        return 0;
    }
    if (r->broken != 0 || r->depth < 1) {
        KIT_SET_CORE_ERROR(17916, nullptr);
        return 0;
    }
    // Holds are booked on the innermost open level, so closing that level gives them back.
    const int32_t level = r->depth - 1;
    int32_t* count = kind == Kind::Exclusive ? &r->exclusive_count
                     : kind == Kind::All     ? &r->all_count
                                             : &r->one_count;
    unsigned char* levels = kind == Kind::Exclusive ? r->exclusive_level
                            : kind == Kind::All     ? r->all_level
                                                    : r->one_level;
    if (*count == 0x7FFFFFFF) {
        KIT_BARE_MARK_ERROR(17445, 1);
        return 0;
    }
    if (levels[level] == kMaxLevelHolds) {
        KIT_BARE_MARK_ERROR(17445, kind == Kind::Exclusive ? 2u : kind == Kind::One ? 3u : 4u);
        return 0;
    }
    if (kind == Kind::Exclusive && *count == 0 && !wait_semaphore(r->exclusive)) return 0;
    if (kind == Kind::All && *count == 0) {
        const int32_t n = r->capacity;
        // A unit the thread already has counts towards the whole: with capacity 4 and one-unit
        // holds in place, 3 more are needed. Asking for 4 would wait for the thread's own unit.
        const int32_t need = r->one_count != 0 ? n - 1 : n;
        // Makes an all-units hold wait until another thread's exclusive hold ends. It is skipped
        // when this thread is the exclusive holder, as a second wait would block on itself.
        const bool take_exclusive = n >= 2 && r->exclusive_count == 0;
        if (take_exclusive && !wait_semaphore(r->exclusive)) return 0;
        int32_t taken = 0;
        // The gate lets one thread at a time gather units. Two threads that each had half of them
        // would wait for each other for good.
        if (wait_semaphore(r->gate)) {
            if (table_lock()) {
                if (TableHeader* h = checked_header()) {
                    for (int32_t i = 0; i < h->in_use; ++i) {
                        TableRecord* t = table_record(i);
                        if (t == nullptr) break;
                        if (t->references != 0 && t->key_group == group && t->key_id == id) {
                            // Tells threads that open the token from now on to queue at the gate
                            // with their one-unit holds, so they don't keep taking the units being
                            // gathered. It is cleared below once gathering ends, whether it
                            // succeeded or not.
                            t->writer = 1;
                            break;
                        }
                    }
                }
                table_unlock();
            }
            while (taken < need && wait_semaphore(r->units)) ++taken;
            if (table_lock()) {
                if (TableHeader* h = checked_header()) {
                    for (int32_t i = 0; i < h->in_use; ++i) {
                        TableRecord* t = table_record(i);
                        if (t == nullptr) break;
                        if (t->references != 0 && t->key_group == group && t->key_id == id) {
                            t->writer = 0;
                            break;
                        }
                    }
                }
                table_unlock();
            }
            give_semaphore(r->gate, 1);
        }
        // The exclusive semaphore and the gate only order the gathering. Once it is over, the
        // units themselves keep others out.
        if (take_exclusive) give_semaphore(r->exclusive, 1);
        // Part of the units is of no use, so those taken are returned before failing. With need 4
        // and taken 2, two go back.
        if (taken < need) {
            give_semaphore(r->units, taken);
            KIT_CAPTURE_ERROR(17444, "token#2");
            return 0;
        }
    }
    // Under an all-units hold, or with a one-unit hold in place, the thread has its unit already
    // and only the count rises.
    if (kind == Kind::One && r->all_count == 0 && r->one_count == 0) {
        const bool pass_gate = r->gate_mode == 1;
        // Waits at the gate while an all-units hold gathers, takes its unit, then gives the gate
        // back even if the unit was not obtained.
        if (pass_gate && !wait_semaphore(r->gate)) return 0;
        const bool got = wait_semaphore(r->units);
        if (pass_gate) give_semaphore(r->gate, 1);
        if (!got) return 0;
    }
    ++*count;
    ++levels[level];
    return 1;
}

void release_token(uint32_t thread, uint32_t group, uint32_t id, Kind kind) {
    if (!hold_token_lock()) return;
    ThreadRecord* r = find_record(group, id, thread != 0 ? thread : self_thread(), false);
    if (r == nullptr) {
        // A release without an open token is not reported as an error here; it is counted for
        // T_FreeLeakedTokens.
        ++g_stray_count;
        g_stray_group = group;
        g_stray_id = id;
    }
    T_ReleaseCritMutex(&g_token_lock);
    if (r == nullptr || r->broken != 0) return;
    int32_t* count = kind == Kind::Exclusive ? &r->exclusive_count
                     : kind == Kind::All     ? &r->all_count
                                             : &r->one_count;
    unsigned char* levels = kind == Kind::Exclusive ? r->exclusive_level
                            : kind == Kind::All     ? r->all_level
                                                    : r->one_level;
    // Without a hold of this kind nothing may be given back, or the semaphore would gain a unit
    // nobody took.
    if (*count == 0) return;
    // The hold may have been taken on an outer level. With counts 2, 0, 0 on three open levels,
    // the walk from the top passes two empty levels and leaves 1, 0, 0, so the levels still add up
    // to the total.
    for (int32_t level = r->depth - 1; level >= 0; --level) {
        if (levels[level] != 0) {
            --levels[level];
            break;
        }
    }
    int32_t exclusive = r->exclusive_count;
    int32_t all = r->all_count;
    int32_t one = r->one_count;
    if (kind == Kind::Exclusive) --exclusive;
    if (kind == Kind::All) --all;
    if (kind == Kind::One) --one;
    settle(r, exclusive, all, one);
}

// Group 1 is kept for the Lite functions, which pass it themselves; callers of the full functions
// can't reach those tokens.
bool valid_token(uint32_t group, uint32_t id) { return group > 1 && id != 0; }

// Closes one level of the caller's record, or the whole record at depth 1.
void close_token(uint32_t group, uint32_t id) {
    if (!hold_token_lock()) return;
    kit::ErrorLockup quiet;
    // Needed for the last level, where close_fully drops the table reference.
    if (table_lock()) {
        ThreadRecord* r = find_record(group, id, self_thread(), false);
        if (r == nullptr) {
            ++g_stray_count;
            g_stray_group = group;
            g_stray_id = id;
        } else if (r->depth >= 2) {
            // The lowered depth is also the index of the level being closed. If the outer level
            // has 2 one-unit holds and this one has 1, the total goes from 3 to 2 and the unit
            // stays taken; it is given back only when the total reaches 0.
            const int32_t level = --r->depth;
            if (r->broken == 0)
                settle(r, r->exclusive_count - r->exclusive_level[level], r->all_count - r->all_level[level],
                       r->one_count - r->one_level[level]);
            // Cleared so that the sums hold for the levels that remain.
            r->exclusive_level[level] = 0;
            r->all_level[level] = 0;
            r->one_level[level] = 0;
        } else {
            close_fully(r);
        }
        table_unlock();
    }
    T_ReleaseCritMutex(&g_token_lock);
}

// Drops the caller's holds on all levels while the token stays open; as many closes are still due
// as before.
void reset_token(uint32_t group, uint32_t id) {
    if (!hold_token_lock()) return;
    kit::ErrorLockup quiet;
    if (table_lock()) {
        ThreadRecord* r = find_record(group, id, self_thread(), false);
        if (r != nullptr && r->broken == 0) reset_record(r);
        table_unlock();
    }
    T_ReleaseCritMutex(&g_token_lock);
}

// Returns 1 if any thread of any attached process has the token open, 0 if none has, and -1 if
// that can't be found out. A record in this process settles the matter without the shared table.
int check_token(uint32_t group, uint32_t id) {
    if (!hold_token_lock()) return -1;
    int result = -1;
    if (find_record(group, id, 0, true) != nullptr) {
        result = 1;
    } else if (table_lock()) {
        TableHeader* h = checked_header();
        if (h != nullptr) {
            result = 0;
            for (int32_t i = 0; i < h->in_use; ++i) {
                TableRecord* t = table_record(i);
                if (t == nullptr) {
                    result = -1;
                    break;
                }
                if (t->references != 0 && t->key_group == group && t->key_id == id) {
                    result = 1;
                    break;
                }
            }
        }
        table_unlock();
    }
    T_ReleaseCritMutex(&g_token_lock);
    return result;
}

void close_named_mutexes() {
    close_handle(g_table_mutex);
    close_handle(g_dir_mutex);
    g_table_owner = 0;
    g_table_depth = 0;
    g_dir_owner = 0;
    g_dir_depth = 0;
}

// Opens or creates both mutexes or neither: if the second fails, the first is closed again, so
// callers need not handle half a pair.
bool open_named_mutexes(uint32_t key, bool create) {
    char table_name[64], dir_name[64];
    object_name(table_name, sizeof table_name, "T0MU", key, key + 2);
    object_name(dir_name, sizeof dir_name, "T1MU", key, key + 2);
    if (create) {
        g_table_mutex = T_CreateMutex(table_name, 1);
        g_dir_mutex = g_table_mutex ? T_CreateMutex(dir_name, 1) : nullptr;
    } else {
        g_table_mutex = T_OpenMutex(table_name, kFullAccess);
        g_dir_mutex = g_table_mutex ? T_OpenMutex(dir_name, kFullAccess) : nullptr;
    }
    if (g_dir_mutex != nullptr) return true;
    close_named_mutexes();
    return false;
}

void close_critical_mutexes() {
    T_CloseCritMutex(&g_token_lock);
    T_CloseCritMutex(&g_dir_owner_lock);
    // The zeroed state is what hold_token_lock tests to see that no service runs.
    std::memset(&g_token_lock, 0, sizeof g_token_lock);
    std::memset(&g_dir_owner_lock, 0, sizeof g_dir_owner_lock);
}

// Attaches to a living service (step 4 of starting); the named mutexes are open.
bool attach(uint32_t key, int32_t capacity) {
    // Held throughout, so the attach count can't change between checking the header and joining.
    if (!table_lock()) return false;
    bool ok = kit::share_registry_start(key, false) != 0;
    if (ok) {
        g_table = T_MemShareOpen(key + 1, kUnitBytes);
        ok = g_table != nullptr;
    }
    TableHeader* h = ok ? checked_header() : nullptr;
    ok = h != nullptr;
    // The semaphores were made for the capacity of the running service; a process that counted on
    // another would wait for units that don't exist or take too few for an all-units hold.
    if (ok && h->capacity != capacity) {
        KIT_SET_ERROR(17442, nullptr);
        ok = false;
    }
    if (ok) {
        ++h->attached;
        g_capacity = capacity;
    }
    table_unlock();
    if (!ok) {
        kit::ErrorLockup quiet;
        if (g_table != nullptr) T_MemShareClose(g_table);
        g_table = nullptr;
        // Passes false because the service belongs to others: only this process's part is undone.
        kit::share_registry_stop(key, false);
    }
    return ok;
}

bool create_service(uint32_t key, int32_t capacity) {
    // Clears segments left by a service that ended without cleanup. It also closes this process's
    // named mutexes when the key is its own, so it has to run before they are created.
    T_RemoveTokenService(key);
    if (!open_named_mutexes(key, true)) return false;
    if (!table_lock()) return false;
    bool ok = kit::share_registry_start(key, true) != 0;
    if (ok) {
        // Room for the header and the first 64 records: 7 + 64 = 71 units of 24 bytes, in the
        // segment numbered key + 1.
        g_table = T_MemShareCreate(key + 1, kFirstRecord + kTableGrowth, kUnitBytes);
        ok = g_table != nullptr;
    }
    TableHeader* h = ok ? header() : nullptr;
    if (h != nullptr) {
        // in_use becomes 0 here, so no record is read before reference_token has written it.
        std::memset(h, 0, sizeof *h);
        h->attached = 1;
        h->capacity = capacity;
        h->slots = kTableGrowth;
        h->first = kFirstRecord;
        g_capacity = capacity;
    }
    ok = h != nullptr;
    table_unlock();
    if (!ok) {
        kit::ErrorLockup quiet;
        if (g_table != nullptr) T_MemShareClose(g_table);
        g_table = nullptr;
        kit::share_registry_stop(key, true);
    }
    return ok;
}

// The program name is compared as well as the id, because the system may give the id of an ended
// process to a different program. The calling process never matches, so it can't end up waiting
// for itself.
bool process_matches(uint32_t pid, const char* program) {
    if (pid == 0 || pid == plat::process_id() || T_CheckProcessActive(pid) != 1) return false;
    char now[128];
    T_GetProcessProgram(pid, now, sizeof now);
    return TSTRCMPI(now, program) == 0;
}

}  // namespace

namespace kit {

bool token_directory_lock() {
    if (__atomic_load_n(&g_wipe_or_export, __ATOMIC_RELAXED) != 0) return true;
    if (g_key == 0 || g_dir_mutex == nullptr) {
        if (__atomic_load_n(&g_start_attempted, __ATOMIC_RELAXED) == 0) KIT_SET_ERROR(17439, "case#2");
        return false;
    }
    const uint32_t self = self_thread();
    // The critical mutex guards only owner and depth. It is given back before the wait on the
    // named mutex, or the thread that holds the directory could not get in to unlock it.
    T_HoldCritMutex(&g_dir_owner_lock);
    if (g_dir_owner == self) {
        ++g_dir_depth;
        T_ReleaseCritMutex(&g_dir_owner_lock);
        return true;
    }
    T_ReleaseCritMutex(&g_dir_owner_lock);
    if (!take_mutex(g_dir_mutex)) return false;
    T_HoldCritMutex(&g_dir_owner_lock);
    g_dir_owner = self;
    g_dir_depth = 1;
    T_ReleaseCritMutex(&g_dir_owner_lock);
    return true;
}

void token_directory_unlock() {
    // Matches the shortcut in token_directory_lock, which took nothing while the flag was set. A
    // thread that took the mutex before the flag went up is still its owner and goes on to give it
    // back.
    if (__atomic_load_n(&g_wipe_or_export, __ATOMIC_RELAXED) != 0 && g_dir_owner != self_thread()) return;
    T_HoldCritMutex(&g_dir_owner_lock);
    bool release = false;
    if (g_dir_owner == self_thread() && --g_dir_depth == 0) {
        g_dir_owner = 0;
        release = true;
    }
    T_ReleaseCritMutex(&g_dir_owner_lock);
    if (release) give_mutex(g_dir_mutex);
}

// Closes each token of the ending thread at whatever depth it stands, so its holds don't block
// others. Both locks are taken in the usual order, as close_fully needs them.
void token_thread_end(uint32_t thread_id) {
    if (g_key == 0) return;
    kit::ErrorLockup quiet;
    T_HoldCritMutex(&g_token_lock);
    if (table_lock()) {
        for (int32_t i = 0; i < g_record_used; ++i) {
            ThreadRecord* r = g_records[i];
            if (r != nullptr && r->owner == thread_id) close_fully(r);
        }
        table_unlock();
    }
    T_ReleaseCritMutex(&g_token_lock);
}

}  // namespace kit

extern "C" {

QAV_API int T_StartupTokenService(uint32_t key, int capacity) {
    // Set before anything can fail: from here on the lock functions no longer report a missing
    // service, so a failed start leaves its own error in place.
    __atomic_store_n(&g_start_attempted, 1, __ATOMIC_RELAXED);
    if (key == 0 || capacity <= 0) {
        KIT_MARK_ERROR(17496, 60);
        return 0;
    }
    if (g_key != 0) {
        KIT_SET_ERROR(g_key == key ? 17901 : 17902, nullptr);
        return 0;
    }
    if (T_CreateCritMutex(&g_token_lock, 1) == 0 || T_CreateCritMutex(&g_dir_owner_lock, 1) == 0) {
        close_critical_mutexes();
        return 0;
    }
    // Set early because table_lock refuses to work with key 0 and the removal in create_service
    // compares against it. Failure sets it back to 0.
    g_key = key;
    bool ok;
    {
        kit::ErrorLockup quiet;  // a service that does not exist yet is no error
        ok = open_named_mutexes(key, false);
    }
    // Mutexes that can be opened show a living service, which is joined. If joining fails, for
    // instance over the capacity, no new service is made, as that would wipe the one in use.
    ok = ok ? attach(key, capacity) : create_service(key, capacity);
    if (!ok) {
        close_named_mutexes();
        close_critical_mutexes();
        g_key = 0;
        return 0;
    }
    T_ClearError();
    return 1;
}

QAV_API void T_CleanupTokenService(void) {
    if (g_key == 0) return;
    kit::ErrorLockup quiet;
    T_HoldCritMutex(&g_token_lock);
    const uint32_t key = g_key;
    bool last = false;
    if (table_lock()) {
        TableHeader* h = checked_header();
        if (h != nullptr) {
            --h->attached;
            // The process that brings the count to 0 wipes the service; with 3 attached, the first
            // two to leave only detach.
            last = h->attached <= 0;
            for (int32_t i = 0; i < g_record_used; ++i)
                if (g_records[i] != nullptr) close_fully(g_records[i]);
        }
        table_unlock();
        // With an unsound header the references can't be dropped, so only local memory and handles
        // are freed.
        if (h == nullptr) free_all_records();
    } else {
        free_all_records();
    }
    free_all_records();
    if (last) {
        // May wait for the correlated process, up to the limit in T_RemoveTokenService, with
        // g_token_lock held.
        T_RemoveTokenService(key);
    } else {
        if (g_table != nullptr) T_MemShareClose(g_table);
        g_table = nullptr;
        kit::share_registry_stop(key, false);
        close_named_mutexes();
    }
    // Cleared only now, because table_lock and the removal above depend on it.
    g_key = 0;
    T_ReleaseCritMutex(&g_token_lock);
    close_critical_mutexes();
}

// Returns 0 once the service is known to be broken, and on every later call. A non-zero quick
// looks only at this process's flag; otherwise the shared flag is read too, so a failure seen by
// one process reaches the others.
QAV_API int T_CheckTokenService(int quick) {
    if (__atomic_load_n(&g_broken_reported, __ATOMIC_RELAXED) != 0) return 0;
    if (!broken()) {
        if (quick != 0 || !table_lock()) return 1;
        TableHeader* h = checked_header();
        if (h != nullptr && h->broken != 0) mark_broken();
        table_unlock();
        if (!broken()) return 1;
    }
    if (table_lock()) {
        // Uses header, not checked_header, since the damage may be in the very fields the check
        // tests.
        if (TableHeader* h = header()) h->broken = 1;
        table_unlock();
    }
    __atomic_store_n(&g_broken_reported, 1, __ATOMIC_RELAXED);
    return 0;
}

// Notes a process in the header that T_RemoveTokenService will wait for before it wipes the
// service. Process id 0 stands for the caller. Without a service in this process the segment is
// opened just for the write, and the attach count stays unchanged.
QAV_API int T_CorrelateTokenService(uint32_t key, uint32_t process_id) {
    if (key == 0) {
        KIT_MARK_ERROR(17496, 61);
        return 0;
    }
    if (process_id == 0) {
        process_id = plat::process_id();
    } else if (T_CheckProcessActive(process_id) != 1) {
        KIT_MARK_ERROR(17496, 62);
        return 0;
    }
    const bool temporary = g_key == 0;
    tagHTSHARE* table = g_table;
    if (temporary) {
        __atomic_store_n(&g_wipe_or_export, 1, __ATOMIC_RELAXED);
        table = kit::share_registry_start(key, false) != 0 ? T_MemShareOpen(key + 1, kUnitBytes) : nullptr;
    }
    int result = 0;
    if (table != nullptr) {
        if (auto* h = static_cast<TableHeader*>(T_MemShareSeek(table, 0))) {
            char program[128];
            T_GetProcessProgram(process_id, program, sizeof program);
            const bool locked = !temporary && table_lock();
            h->process_id = process_id;
            std::memcpy(h->program, program, sizeof program);
            // Ends the name at the last byte so that later readers can compare it as a string.
            h->program[sizeof h->program - 1] = '\0';
            if (locked) table_unlock();
            result = 1;
        }
    }
    if (temporary) {
        if (table != nullptr) T_MemShareClose(table);
        kit::share_registry_stop(key, false);
        __atomic_store_n(&g_wipe_or_export, 0, __ATOMIC_RELAXED);
    }
    return result;
}

// Key 0 means the service of this process, and having none counts as success. Returns 0, with
// nothing removed, if the correlated process is still running at the limit.
QAV_API int T_RemoveTokenService(uint32_t key) {
    if (key == 0) key = g_key;
    if (key == 0) return 1;
    __atomic_store_n(&g_wipe_or_export, 1, __ATOMIC_RELAXED);
    tagHTSHARE* table = nullptr;
    {
        kit::ErrorLockup quiet;
        if (g_key != key || g_table == nullptr) kit::share_registry_start(key, false);
        table = T_MemShareOpen(key + 1, kUnitBytes);
    }
    if (table != nullptr) {
        const auto* h = static_cast<const TableHeader*>(T_MemShareSeek(table, 0));
        char program[128] = {};
        uint32_t pid = 0;
        if (h != nullptr) {
            // Id and name are copied out once, so the wait below follows the same process even if
            // the header changes meanwhile.
            pid = h->process_id;
            std::memcpy(program, h->program, sizeof program);
            program[sizeof program - 1] = '\0';
        }
        if (process_matches(pid, program)) {
            const auto start = std::chrono::steady_clock::now();
            while (process_matches(pid, program)) {
                // The limit is tested before each pause of 5 seconds, so the call may run slightly
                // past 180 seconds.
                if (std::chrono::steady_clock::now() - start >= std::chrono::seconds(180)) {
                    char text[32];
                    std::snprintf(text, sizeof text, "PID:%lu", static_cast<unsigned long>(pid));
                    KIT_SET_ERROR(17494, text);
                    T_MemShareClose(table);
                    __atomic_store_n(&g_wipe_or_export, 0, __ATOMIC_RELAXED);
                    return 0;
                }
                plat::sleep_ms(5000);
            }
        }
        T_MemShareClose(table);
    }
    kit::ErrorLockup quiet;
    // This process's own mapping and records go before the segments are removed; they would
    // otherwise point into a service that is gone.
    if (g_key == key) {
        if (g_table != nullptr) T_MemShareClose(g_table);
        g_table = nullptr;
        free_all_records();
    }
    kit::share_registry_stop(key, true);
    if (g_key == key) close_named_mutexes();
    T_MemShareRemove(key + 1);
    T_MemShareRemove(key);
    __atomic_store_n(&g_wipe_or_export, 0, __ATOMIC_RELAXED);
    return 1;
}

// Returns the number of open tokens and hands the caller an array to free, or -1 on failure. The
// list is set only for a count above 0; in all other cases it stays null.
QAV_API int32_t T_ExportTokenService(uint32_t key, tagS_TokenInfo** list) {
    if (list == nullptr) return 0;
    *list = nullptr;
    if (key == 0) key = g_key;
    if (key == 0) return 0;
    if (g_key != 0 && g_key != key) {
        KIT_SET_ERROR(17902, nullptr);
        return -1;
    }
    const bool temporary = g_key == 0;
    if (temporary) {
        __atomic_store_n(&g_wipe_or_export, 1, __ATOMIC_RELAXED);
        int32_t capacity = 0;
        if (kit::share_registry_start(key, false) != 0) {
            if (tagHTSHARE* t = T_MemShareOpen(key + 1, kUnitBytes)) {
                // attach accepts only the service's own capacity, so it is read from the header
                // first and then passed back.
                if (auto* h = static_cast<TableHeader*>(T_MemShareSeek(t, 0))) capacity = h->capacity;
                T_MemShareClose(t);
            }
            kit::share_registry_stop(key, false);
        }
        __atomic_store_n(&g_wipe_or_export, 0, __ATOMIC_RELAXED);
        if (capacity <= 0 || T_CreateCritMutex(&g_token_lock, 1) == 0 ||
            T_CreateCritMutex(&g_dir_owner_lock, 1) == 0) {
            close_critical_mutexes();
            return -1;
        }
        g_key = key;
        if (!open_named_mutexes(key, false) || !attach(key, capacity)) {
            close_named_mutexes();
            close_critical_mutexes();
            g_key = 0;
            return -1;
        }
    }
    int32_t filled = -1;
    if (table_lock()) {
        TableHeader* h = checked_header();
        if (h != nullptr) {
            const int32_t in_use = h->in_use;
            auto* out = static_cast<tagS_TokenInfo*>(
                T_MemAlloc(sizeof(tagS_TokenInfo) * static_cast<uint64_t>(in_use > 0 ? in_use : 1), 1));
            if (out != nullptr) {
                filled = 0;
                for (int32_t i = 0; i < in_use; ++i) {
                    const TableRecord* t = table_record(i);
                    if (t == nullptr) {
                        filled = -1;
                        break;
                    }
                    // Holes are left out: 3 records in use with the middle one free give a count
                    // of 2, packed at the front of the array.
                    if (t->references == 0) continue;
                    out[filled].group = t->key_group;
                    out[filled].id = t->key_id;
                    out[filled].references = t->references;
                    ++filled;
                }
                if (filled > 0)
                    *list = out;
                else
                    T_MemFree(out);
            }
        }
        table_unlock();
    }
    // Undoes the attach made above, count included, so exporting from outside leaves no lasting
    // member behind.
    if (temporary) T_CleanupTokenService();
    return filled;
}

// Returns how many tokens the caller still holds, with the last one's ids. A close of 0 closes all
// of the thread's tokens fully, held or not; any other value only gives back the holds and leaves
// the tokens open.
QAV_API int32_t T_FreeLeakedTokens(int close, uint32_t* group, uint32_t* id) {
    if (g_key == 0) return 0;
    kit::ErrorLockup quiet;
    T_HoldCritMutex(&g_token_lock);
    int32_t count = 0;
    if (table_lock()) {
        const uint32_t self = self_thread();
        for (int32_t i = 0; i < g_record_used; ++i) {
            ThreadRecord* r = g_records[i];
            if (r == nullptr || r->owner != self) continue;
            const bool held = r->exclusive_count != 0 || r->all_count != 0 || r->one_count != 0;
            if (held) {
                if (group != nullptr) *group = r->key_group;
                if (id != nullptr) *id = r->key_id;
                ++count;
            }
            if (close == 0)
                close_fully(r);
            else if (held && r->broken == 0)
                reset_record(r);
        }
        table_unlock();
    }
    if (count == 0 && g_stray_count != 0) {
        if (group != nullptr) *group = g_stray_group;
        if (id != nullptr) *id = g_stray_id;
        // Stray releases are shown as a negative number, and only when no hold was found: two of
        // them give -2, and the next call gives 0. The count is for the whole process, not for the
        // calling thread.
        count = -g_stray_count;
        g_stray_count = 0;
    }
    T_ReleaseCritMutex(&g_token_lock);
    return count;
}

QAV_API int T_OpenToken(uint32_t group, uint32_t id) {
    if (!valid_token(group, id)) {
        KIT_MARK_ERROR(17496, 63);
        return 0;
    }
    return open_token(group, id);
}

QAV_API int T_OpenLiteToken(uint32_t id) {
    if (id == 0) {
        KIT_MARK_ERROR(17496, 67);
        return 0;
    }
    // Lite tokens are plain tokens of group 1: id 5 is the token (1, 5), which T_OpenToken
    // refuses, so the two kinds can't collide.
    return open_token(1, id);
}

QAV_API int T_HoldToken(uint32_t group, uint32_t id) {
    if (!valid_token(group, id)) {
        KIT_MARK_ERROR(17496, 64);
        return 0;
    }
    return hold_token(0, group, id, Kind::Exclusive);
}

QAV_API int T_HoldLiteToken(uint32_t id) {
    if (id == 0) {
        KIT_MARK_ERROR(17496, 68);
        return 0;
    }
    return hold_token(0, 1, id, Kind::Exclusive);
}

QAV_API int T_HoldMultipleTokens(uint32_t group, uint32_t id, uint32_t all) {
    if (!valid_token(group, id)) {
        KIT_MARK_ERROR(17496, 65);
        return 0;
    }
    // A non-zero all asks for every unit, 0 for a single one. The release must pass the same
    // choice, since the two kinds are counted apart.
    return hold_token(0, group, id, all != 0 ? Kind::All : Kind::One);
}

QAV_API int T_HoldLiteMultipleTokens(uint32_t id, uint32_t all) {
    if (id == 0) {
        KIT_MARK_ERROR(17496, 69);
        return 0;
    }
    return hold_token(0, 1, id, all != 0 ? Kind::All : Kind::One);
}

// Works on the record of the named thread, which must have opened the token itself. The hold is
// booked there and is given back when that thread closes the level or ends.
QAV_API int T_HoldMultipleTokensEx(uint32_t thread, uint32_t group, uint32_t id, uint32_t all) {
    if (!valid_token(group, id)) {
        KIT_MARK_ERROR(17496, 71);
        return 0;
    }
    return hold_token(thread, group, id, all != 0 ? Kind::All : Kind::One);
}

QAV_API void T_ReleaseToken(uint32_t group, uint32_t id) {
    // Having no result, the release, reset and close functions ignore invalid ids without an
    // error.
    if (valid_token(group, id)) release_token(0, group, id, Kind::Exclusive);
}

QAV_API void T_ReleaseLiteToken(uint32_t id) {
    if (id != 0) release_token(0, 1, id, Kind::Exclusive);
}

QAV_API void T_ReleaseMultipleTokens(uint32_t group, uint32_t id, uint32_t all) {
    if (valid_token(group, id)) release_token(0, group, id, all != 0 ? Kind::All : Kind::One);
}

QAV_API void T_ReleaseLiteMultipleTokens(uint32_t id, uint32_t all) {
    if (id != 0) release_token(0, 1, id, all != 0 ? Kind::All : Kind::One);
}

QAV_API void T_ReleaseMultipleTokensEx(uint32_t thread, uint32_t group, uint32_t id, uint32_t all) {
    if (valid_token(group, id)) release_token(thread, group, id, all != 0 ? Kind::All : Kind::One);
}

QAV_API void T_ResetToken(uint32_t group, uint32_t id) {
    if (valid_token(group, id)) reset_token(group, id);
}

QAV_API void T_ResetLiteToken(uint32_t id) {
    if (id != 0) reset_token(1, id);
}

QAV_API void T_CloseToken(uint32_t group, uint32_t id) {
    if (valid_token(group, id)) close_token(group, id);
}

QAV_API void T_CloseLiteToken(uint32_t id) {
    if (id != 0) close_token(1, id);
}

QAV_API int T_CheckToken(uint32_t group, uint32_t id) {
    if (!valid_token(group, id)) {
        KIT_MARK_ERROR(17496, 66);
        return -1;
    }
    return check_token(group, id);
}

QAV_API int T_CheckLiteToken(uint32_t id) {
    if (id == 0) {
        KIT_MARK_ERROR(17496, 70);
        return -1;
    }
    return check_token(1, id);
}

}  // extern "C"
