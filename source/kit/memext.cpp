// Allocation and resizing over the runtime heap, and the leak tracer.
//
// Blocks carry no header: a pointer returned here is the heap's own pointer. Failures are
// reported through the error records with mark numbers for bad arguments and a capture of the
// heap's condition for exhaustion, which also raises the process-wide overflow flag.
//
// The tracer, once started, records every block that a traced call allocates with its size and
// the caller's source file and line, and forgets it when the block is freed. Its bookkeeping
// never touches user blocks: records and file names live in page-sized arrays taken from the heap
// directly. File records are kept in an AVL tree by name; block records in a hash index by
// address, linked into an AVL tree by address only for a report. One lock
// serialises every traced operation; it is held from the file registration until the block's
// record is updated, so that an address freed and handed out again is never recorded twice.
#include "memext.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "avltree.h"
#include "critex.h"
#include "kit_error.h"
#include "plat/error.h"
#include "plat/sys.h"
#include "plat/lock.h"
#include "plat/thread.h"
#include "readmode.h"
#include "qavkit.h"

KIT_MODULE("memext")

namespace kit {
namespace {
uint32_t g_overflow = 0;
uint32_t g_leakable = 0;
uint32_t g_page_size = 0;

// The step a granularity is raised to before a size is rounded up to it.
uint64_t rounding_step(uint64_t granularity) {
    if (granularity <= 1024) return 1024;
    if (granularity <= 2048) return 2048;
    if (granularity <= 4096) return 4096;
    if (granularity <= 8192) return 8192;
    return 16384;
}

uint64_t round_size(uint64_t size, uint64_t granularity) {
    if (granularity <= 1 || size == 0) return size;
    const uint64_t step = rounding_step(granularity);
    if (size < step) return step;
    return (size + step - 1) / step * step;
}
}  // namespace

void mem_report_overflow(uint64_t size, const char* file, int32_t line) {
    // The heap's condition must survive the formatting of the size.
    const int pending = plat::crt_errno();
    char text[32];
    std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(size));
    plat::set_crt_errno(pending);
    T_CaptureCoreError(17009, text, file, line);
    __atomic_store_n(&g_overflow, 1u, __ATOMIC_RELAXED);
}

namespace {
// The heap's reallocation with the error records cleared first and exhaustion reported (size > 0).
inline void* resize_or_report(void* block, uint64_t size) {
    clear_system_error();
    void* grown = std::realloc(block, size);
    if (grown == nullptr) [[unlikely]]
        mem_report_overflow(size, nullptr, 0);
    return grown;
}

}  // namespace

// A part of a megabyte counts as a whole one.
uint32_t memory_total_mb() {
    const uint64_t bytes = plat::total_physical_memory();
    return bytes == 0 ? 0 : static_cast<uint32_t>(((bytes - 1) >> 20) + 1);
}

// ---- The leak tracer ----------------------------------------------------------------------

namespace {

// A trace record or a file record, 32 bytes. It begins with the same three fields as a tree node
// header and packs its own fields into the header's tail, so the tree functions link it as a
// node. A trace record's pointer is the traced block; a file record's is its name.
struct TraceRecord {
    tagS_AVLNode* left;
    tagS_AVLNode* right;
    int16_t balance;
    uint16_t file;       // 1 to 65535; 0 is never stored
    uint32_t size_line;  // packed size in the high 16 bits, source line in the low 16
    const void* pointer;
};
static_assert(sizeof(TraceRecord) == 32);
static_assert(offsetof(TraceRecord, left) == offsetof(tagS_AVLNode, left));
static_assert(offsetof(TraceRecord, right) == offsetof(tagS_AVLNode, right));
static_assert(offsetof(TraceRecord, balance) == offsetof(tagS_AVLNode, balance));

struct RecordPage {
    RecordPage* next;
    uint32_t capacity;  // records
    uint32_t used;
    TraceRecord* first;
};
struct NamePage {
    NamePage* next;
    uint32_t capacity;  // bytes
    uint32_t used;
    char* text;
};
static_assert(sizeof(RecordPage) == 24 && sizeof(NamePage) == 24);

constexpr uint32_t kMaxFiles = 65535;
constexpr size_t kMaxFileName = 128;
constexpr size_t kRecentPath = 256;

// The path of the last registered file, as the caller passed it, with its number. Callers pass
// the same text (a source file's name constant) call after call, and one comparison of the whole
// path with the copy here stands for reducing it to its base name and searching the file tree.
// The copy, not the pointer, decides: a caller may reuse one buffer for different paths.
struct RecentFile {
    const char* path;  // null: none
    uint16_t number;
    uint32_t length;  // of text, without its NUL
    char text[kRecentPath];
};

// A slot of the block index: free while record is null.
struct BlockSlot {
    const void* block;
    TraceRecord* record;
};

struct Tracer {
    tagCRITMUTEX lock;  // tracing is on while it is created (state 1, or -1 once protected)
    RecordPage* pages;
    NamePage* names;
    TraceRecord* free_list;  // linked through right
    tagS_AVLNode* files;     // by name
    tagS_AVLNode* blocks;    // by address, linked from the block index for a report only
    BlockSlot* slots;        // the block index: open addressing by block address
    uint32_t slot_mask;      // slot count - 1 (slots non-null)
    uint32_t indexed;        // records in the index
    uint32_t file_count;
    RecentFile recent;
};
Tracer g_trace{};

tagS_AVLNode* as_node(TraceRecord* r) { return reinterpret_cast<tagS_AVLNode*>(r); }
TraceRecord* as_record(tagS_AVLNode* n) { return reinterpret_cast<TraceRecord*>(n); }

int trace_lock_create() { return T_CreateCritMutex(&g_trace.lock, 1); }
// The trace lock is of the in-process kind and, once tracing is on, stays created. While the
// process runs one thread there is nobody to exclude, and the lock (two atomic exchanges, a good
// part of a traced call) is left alone: no critical section of the tracer starts a thread, so the
// answer cannot change inside one. The result says whether the lock was taken.
[[gnu::always_inline]] inline bool trace_hold() {
    if (plat::only_thread_now()) return false;
    crit_hold_in_process(&g_trace.lock);
    return true;
}
[[gnu::always_inline]] inline void trace_release(bool locked) {
    if (locked) crit_release_in_process(&g_trace.lock);
}
// A protected lock survives its close, so tracing stays on.
void trace_lock_protect_and_close() {
    T_ProtectCritMutex(&g_trace.lock);
    T_CloseCritMutex(&g_trace.lock);
}

// File names are ordered by the library's byte-string comparison.
int compare_file_names(const char* a, const char* b) { return TSTRCMP(a, b); }

int key_by_name(void* key, tagS_AVLNode* node) {
    return compare_file_names(static_cast<const char*>(key),
                              static_cast<const char*>(as_record(node)->pointer));
}
int node_by_name(tagS_AVLNode* a, tagS_AVLNode* b) {
    return compare_file_names(static_cast<const char*>(as_record(a)->pointer),
                              static_cast<const char*>(as_record(b)->pointer));
}
int key_by_address(void* key, tagS_AVLNode* node) {
    const auto k = reinterpret_cast<uintptr_t>(key);
    const auto n = reinterpret_cast<uintptr_t>(as_record(node)->pointer);
    return k < n ? -1 : k > n ? 1 : 0;
}
int key_by_number(void* key, tagS_AVLNode* node) {
    const auto k = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key));
    const uint32_t n = as_record(node)->file;
    return k < n ? -1 : k > n ? 1 : 0;
}
int node_by_number(tagS_AVLNode* a, tagS_AVLNode* b) {
    const uint32_t x = as_record(a)->file, y = as_record(b)->file;
    return x < y ? -1 : x > y ? 1 : 0;
}

// Sizes above 16383 are divided by 1024 per unit step: bytes, kilobytes, megabytes, gigabytes.
inline uint32_t pack_size(uint64_t size) {
    uint32_t unit = 0;
    while (size > 16383 && unit < 3) {
        size /= 1024;
        ++unit;
    }
    if (size > 16383) size = 16383;
    return unit << 14 | static_cast<uint32_t>(size);
}

// The base name and extension of a path (no drive or directory), found from the end.
const char* base_name(const char* path, size_t* length) {
    const size_t total = std::strlen(path);
    const char* name = path + total;
    while (name > path && name[-1] != '/' && name[-1] != '\\') --name;
    if (name == path && total >= 2 && path[1] == ':') name = path + 2;
    *length = total - static_cast<size_t>(name - path);
    return name;
}

// ---- The block index ----
// Live blocks' records are found by address in a hash table of linear probing, at most half
// full; each slot holds the address beside the record, so a probe reads no record. The block tree
// is linked from the index only when a report walks the blocks in address order.

[[gnu::always_inline]] inline size_t slot_of(const void* block, uint32_t mask) {
    const uint64_t h = (reinterpret_cast<uintptr_t>(block) >> 4) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(h >> 32) & mask;
}

// The slot that holds block's record, or the free slot where it would go.
[[gnu::always_inline]] inline size_t probe(const void* block) {
    size_t i = slot_of(block, g_trace.slot_mask);
    while (g_trace.slots[i].record != nullptr && g_trace.slots[i].block != block)
        i = (i + 1) & g_trace.slot_mask;
    return i;
}

// Doubles the index (or creates it). False when the larger table could not be had.
[[gnu::noinline]] bool grow_index() {
    const uint32_t count = g_trace.slots == nullptr ? 0 : g_trace.slot_mask + 1;
    const uint32_t grown = count == 0 ? 256 : count * 2;
    auto* slots = static_cast<BlockSlot*>(std::calloc(grown, sizeof(BlockSlot)));
    if (slots == nullptr) {
        mem_report_overflow(uint64_t{grown} * sizeof(BlockSlot), kKitModule, __LINE__);
        return false;
    }
    BlockSlot* old = g_trace.slots;
    for (uint32_t i = 0; i < count; ++i) {
        if (old[i].record == nullptr) continue;
        size_t j = slot_of(old[i].block, grown - 1);
        while (slots[j].record != nullptr) j = (j + 1) & (grown - 1);
        slots[j] = old[i];
    }
    std::free(old);
    g_trace.slots = slots;
    g_trace.slot_mask = grown - 1;
    return true;
}

// Makes room in the index for one more record. False when the larger table could not be had.
[[gnu::always_inline]] inline bool reserve_slot() {
    if (g_trace.slots != nullptr && (g_trace.indexed + 1) * 2 <= g_trace.slot_mask + 1) [[likely]]
        return true;
    return grow_index();
}

// Enters r under its block; returns the record already there for that address, else r.
[[gnu::always_inline]] inline TraceRecord* index_put(TraceRecord* r) {
    const size_t i = probe(r->pointer);
    if (g_trace.slots[i].record != nullptr) return g_trace.slots[i].record;
    g_trace.slots[i] = BlockSlot{r->pointer, r};
    ++g_trace.indexed;
    return r;
}

// Takes block's record out of the index; null when it has none. The records after it in its run
// move back so that every record stays reachable from its home slot.
[[gnu::always_inline]] inline TraceRecord* index_take(const void* block) {
    if (g_trace.slots == nullptr) return nullptr;
    size_t i = probe(block);
    TraceRecord* found = g_trace.slots[i].record;
    if (found == nullptr) return nullptr;
    const uint32_t mask = g_trace.slot_mask;
    for (size_t j = (i + 1) & mask;; j = (j + 1) & mask) {
        const BlockSlot next = g_trace.slots[j];
        if (next.record == nullptr) break;
        const size_t home = slot_of(next.block, mask);
        // next may fill the hole at i unless its home lies cyclically in (i, j].
        if (((j - home) & mask) >= ((j - i) & mask)) {
            g_trace.slots[i] = next;
            i = j;
        }
    }
    g_trace.slots[i] = BlockSlot{nullptr, nullptr};
    --g_trace.indexed;
    return found;
}

// Links every indexed record into the block tree (in address order) for a report.
void link_block_tree() {
    g_trace.blocks = nullptr;
    if (g_trace.slots == nullptr) return;
    for (uint32_t i = 0; i <= g_trace.slot_mask; ++i) {
        TraceRecord* r = g_trace.slots[i].record;
        if (r == nullptr) continue;
        const void* block = r->pointer;
        avl::insert(
            &g_trace.blocks, [block](tagS_AVLNode* n) { return key_by_address(const_cast<void*>(block), n); },
            [r] { return as_node(r); });
    }
}

// Adds a page of records. False when none could be had.
[[gnu::noinline]] bool add_record_page() {
    const uint32_t page = T_MemPagesize();
    auto* p = static_cast<RecordPage*>(std::malloc(page));
    if (p == nullptr) {
        mem_report_overflow(page, kKitModule, __LINE__);
        return false;
    }
    p->next = g_trace.pages;
    p->capacity = (page - static_cast<uint32_t>(sizeof(RecordPage))) / sizeof(TraceRecord);
    p->used = 0;
    p->first = reinterpret_cast<TraceRecord*>(p + 1);
    g_trace.pages = p;
    return true;
}

// Makes sure that take_record() has a record to hand out and the index room for it. False when
// no page could be had.
[[gnu::always_inline]] inline bool reserve_record() {
    if (!reserve_slot()) return false;
    if (g_trace.free_list != nullptr) [[likely]]
        return true;
    if (g_trace.pages != nullptr && g_trace.pages->used < g_trace.pages->capacity) return true;
    return add_record_page();
}

[[gnu::always_inline]] inline TraceRecord* take_record() {
    TraceRecord* r = g_trace.free_list;
    if (r != nullptr) {
        g_trace.free_list = reinterpret_cast<TraceRecord*>(r->right);
    } else {
        RecordPage* p = g_trace.pages;
        r = p->first + p->used++;
    }
    std::memset(r, 0, sizeof *r);
    return r;
}

[[gnu::always_inline]] inline void recycle(TraceRecord* r) {
    r->left = nullptr;
    r->right = reinterpret_cast<tagS_AVLNode*>(g_trace.free_list);
    g_trace.free_list = r;
}

// Copies a name into the name pages; null when no page could be had.
const char* store_name(const char* name, size_t length) {
    NamePage* p = g_trace.names;
    if (p == nullptr || p->capacity - p->used < length + 1) {
        const uint32_t page = T_MemPagesize();
        p = static_cast<NamePage*>(std::malloc(page));
        if (p == nullptr) {
            mem_report_overflow(page, kKitModule, __LINE__);
            return nullptr;
        }
        p->next = g_trace.names;
        p->capacity = page - static_cast<uint32_t>(sizeof(NamePage));
        p->used = 0;
        p->text = reinterpret_cast<char*>(p + 1);
        g_trace.names = p;
    }
    char* out = p->text + p->used;
    std::memcpy(out, name, length + 1);
    p->used += static_cast<uint32_t>(length + 1);
    return out;
}

// The outcome of registering a caller's file: whether the operation now holds the tracer
// (tracing is on: the record is to be updated), whether that took the lock, and the file's number
// (0: the block is not to be recorded).
struct Registration {
    bool held;
    bool locked;
    uint16_t number;
};

// Gives up a registration after a failure of the tracer's own storage.
bool false_released(Registration* out) {
    out->held = false;
    trace_release(out->locked);
    return false;
}

// Whether path is the text of the latest registration. Eight bytes are compared at a time while
// they lie inside path's page (readmode.h): a shorter path differs at its NUL, so bytes read past
// that NUL are never used.
[[gnu::always_inline]] inline bool same_recent_text(const char* path) {
    const RecentFile& recent = g_trace.recent;
    const auto* a = reinterpret_cast<const unsigned char*>(path);
    const auto* b = reinterpret_cast<const unsigned char*>(recent.text);
    const size_t n = size_t{recent.length} + 1;  // with the NUL
    const auto same_word = [a, b](size_t at) {
        uint64_t stored = 0;
        std::memcpy(&stored, b + at, 8);
        return load_word(a + at) == stored;
    };
    size_t i = 0;
    if (!exact_reads() && n >= 8) {
        for (; i + 8 <= n && inside_page<8>(a + i); i += 8) {
            if (!same_word(i)) return false;
        }
        // The last bytes as the word that ends with the NUL, overlapping the ones compared.
        if (i + 8 > n && inside_page<8>(a + n - 8)) return i == n || same_word(n - 8);
    }
    for (; i < n; ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

// Registration of a path other than the latest one: its base name is looked up in the file tree
// and entered when new. Runs with the tracer held; false_released() on a failure of its storage.
[[gnu::noinline]] bool register_other_file(const char* file, Registration* out) {
    size_t length = 0;
    const char* name = base_name(file, &length);
    if (length == 0 || length > kMaxFileName) return true;

    tagS_AVLNode* found =
        avl::find(g_trace.files, [name](tagS_AVLNode* n) { return key_by_name(const_cast<char*>(name), n); });
    if (found != nullptr) {
        out->number = as_record(found)->file;
    } else if (g_trace.file_count < kMaxFiles) {
        if (!reserve_record()) return false_released(out);
        const char* stored = store_name(name, length);
        if (stored == nullptr) return false_released(out);
        TraceRecord* r = take_record();
        r->file = static_cast<uint16_t>(++g_trace.file_count);
        r->pointer = stored;
        T_AVLInsertNode(&g_trace.files, node_by_name, as_node(r));
        out->number = r->file;
    }
    if (out->number == 0) return true;
    const size_t total = static_cast<size_t>(name - file) + length;
    if (total < kRecentPath) {
        RecentFile& recent = g_trace.recent;
        std::memcpy(recent.text, file, total + 1);
        recent.path = file;
        recent.length = static_cast<uint32_t>(total);
        recent.number = out->number;
    }
    if (!reserve_record()) return false_released(out);
    return true;
}

// Registers the caller's file before a traced operation allocates. On success with tracing on,
// the trace lock stays held until the operation has updated its record and released it. False
// (lock released) when the tracer could not get a page for its own bookkeeping.
[[gnu::always_inline]] inline bool register_file(const char* file, Registration* out) {
    out->held = false;
    out->locked = false;
    out->number = 0;
    if (!tracing_on()) return true;
    out->locked = trace_hold();
    out->held = true;
    if (file == nullptr) return true;
    if (file == g_trace.recent.path && same_recent_text(file)) [[likely]] {
        out->number = g_trace.recent.number;
        if (!reserve_record()) return false_released(out);
        return true;
    }
    return register_other_file(file, out);
}

// Takes a block's record out of the block tree (null when it has none). Runs with the lock held.
[[gnu::always_inline]] inline TraceRecord* detach_record(void* block) {
    if (block == nullptr) return nullptr;
    return index_take(block);
}

// Records block with its size and the caller's position, reusing a detached record when one is
// given (else one reserved by register_file). Number 0 records nothing. Runs with the lock held.
[[gnu::always_inline]] inline void attach_record(void* block, uint64_t size, uint16_t number, int32_t line,
                                                 TraceRecord* kept) {
    if (number == 0) {
        if (kept != nullptr) recycle(kept);
        return;
    }
    // Every field is set here or by the insertion.
    TraceRecord* r = kept != nullptr ? kept : take_record();
    r->file = number;
    r->size_line = pack_size(size) << 16 | (static_cast<uint32_t>(line) & 0xFFFFu);
    r->pointer = block;
    TraceRecord* linked = index_put(r);
    if (linked != r) {
        // A stale record of the same address (its block was freed behind the tracer's back).
        linked->file = r->file;
        linked->size_line = r->size_line;
        recycle(r);
    }
}

// Puts a detached record back unchanged (the operation failed).
void restore_record(TraceRecord* kept) {
    if (kept != nullptr) index_put(kept);  // its detach left the room
}

// ---- The report ----

struct NameSearch {
    uint16_t number;
    const char* name;
};

int match_number(tagS_AVLNode* node, void* search) {
    auto* s = static_cast<NameSearch*>(search);
    if (as_record(node)->file != s->number) return 1;
    s->name = static_cast<const char*>(as_record(node)->pointer);
    return 0;
}

const char* name_by_walk(tagS_AVLNode* files, uint16_t number) {
    NameSearch search{number, nullptr};
    T_AVLTravelTree(files, match_number, &search, 0);
    return search.name;
}

void print_line(const TraceRecord* r, const char* name) {
    static const char* const kUnits[4] = {" ", "K", "M", "G"};
    const uint32_t packed = r->size_line >> 16;
    char size_text[16];
    std::snprintf(size_text, sizeof size_text, "%u%s", packed & 0x3FFFu, kUnits[packed >> 14]);
    const auto pid = static_cast<unsigned long>(plat::process_id());
    const unsigned line = r->size_line & 0xFFFFu;
    if (name != nullptr)
        std::printf("PID: %-6luADDR: %p  SIZE: %-7sCODE: %u@%s\n", pid, r->pointer, size_text, line, name);
    else
        std::printf("PID: %-6luADDR: %p  SIZE: %-7sCODE: %u@%u\n", pid, r->pointer, size_text, line,
                    static_cast<unsigned>(r->file));
}

int print_record(tagS_AVLNode* node, void*) {
    const TraceRecord* r = as_record(node);
    print_line(r, name_by_walk(g_trace.files, r->file));
    return 1;
}

// The closing report: file records re-sorted by number, then every live block in address order.
// The tracer's storage is released afterwards; the next traced allocation starts afresh.
void close_report() {
    tagS_AVLNode* by_number = nullptr;
    tagS_AVLNode* n = T_AVLChainizeTree(g_trace.files, 0);
    while (n != nullptr) {
        tagS_AVLNode* next = T_AVLForwardChain(n);
        n->left = nullptr;
        n->right = nullptr;
        T_AVLInsertNode(&by_number, node_by_number, n);
        n = next;
    }
    std::fputs("\n**** CLOSE OUT ****\n", stdout);
    link_block_tree();
    for (n = T_AVLChainizeTree(g_trace.blocks, 0); n != nullptr; n = T_AVLForwardChain(n)) {
        const TraceRecord* r = as_record(n);
        tagS_AVLNode* file =
            T_AVLSearchTree(by_number, key_by_number, reinterpret_cast<void*>(uintptr_t{r->file}));
        print_line(r, file != nullptr ? static_cast<const char*>(as_record(file)->pointer) : nullptr);
    }
    std::fputs("**** CLOSE END ****\n", stdout);
    std::fflush(stdout);
}

void release_storage() {
    while (g_trace.names != nullptr) {
        NamePage* next = g_trace.names->next;
        std::free(g_trace.names);
        g_trace.names = next;
    }
    while (g_trace.pages != nullptr) {
        RecordPage* next = g_trace.pages->next;
        std::free(g_trace.pages);
        g_trace.pages = next;
    }
    g_trace.files = nullptr;
    g_trace.blocks = nullptr;
    std::free(g_trace.slots);
    g_trace.slots = nullptr;
    g_trace.slot_mask = 0;
    g_trace.indexed = 0;
    g_trace.free_list = nullptr;
    g_trace.file_count = 0;
    g_trace.recent.path = nullptr;
}

}  // namespace

bool tracing_on() { return __atomic_load_n(&g_trace.lock.state, __ATOMIC_ACQUIRE) != 0; }

void trace_forget(void* block) {
    const bool locked = trace_hold();
    TraceRecord* kept = detach_record(block);
    if (kept != nullptr) recycle(kept);
    trace_release(locked);
}

}  // namespace kit

extern "C" {

QAV_API void* T_MemAlloc(uint64_t size, int zero) {
    if (size == 0) {
        KIT_BARE_MARK_ERROR(17496, 1);
        return nullptr;
    }
    kit::clear_system_error();
    void* block = zero != 0 ? std::calloc(1, size) : std::malloc(size);
    if (block == nullptr) kit::mem_report_overflow(size, nullptr, 0);
    return block;
}

QAV_API void* T_MemRealloc(void* block, uint64_t size) {
    if (size == 0) {
        KIT_BARE_MARK_ERROR(17496, 2);
        return nullptr;
    }
    return kit::resize_or_report(block, size);
}

QAV_API void* T_MemClone(const void* block, uint64_t size) {
    if (block == nullptr || size == 0) {
        KIT_BARE_MARK_ERROR(17496, 4);
        return nullptr;
    }
    void* copy = T_MemAlloc(size, 0);
    if (copy != nullptr) std::memcpy(copy, block, size);
    return copy;
}

QAV_API void* T_MemFree(void* block) {
    if (block != nullptr && __atomic_load_n(&kit::g_leakable, __ATOMIC_RELAXED) == 0) {
        if (kit::tracing_on()) kit::trace_forget(block);
        std::free(block);
    }
    return nullptr;
}

QAV_API void* T_MemIncrease(void* block, uint64_t size, uint64_t extra, int zero) {
    if (extra == 0) {
        if (size != 0 && block != nullptr) return block;
        KIT_BARE_MARK_ERROR(17496, 3);
        return T_MemFree(block);
    }
    if (size + extra < size) {
        kit::mem_report_overflow(size, nullptr, 0);
        return T_MemFree(block);
    }
    void* grown = T_MemRealloc(block, size + extra);
    if (grown == nullptr) return T_MemFree(block);
    if (zero != 0) std::memset(static_cast<char*>(grown) + size, 0, extra);
    return grown;
}

namespace kit {
namespace {
// The end of a failed resize: the old block is freed.
[[gnu::noinline, gnu::cold]] int resize_failed(void** block, uint64_t* allocated) {
    *block = T_MemFree(*block);
    if (allocated != nullptr) *allocated = 0;
    return 0;
}

// The heap refused size: its condition is reported, the old block freed.
[[gnu::noinline, gnu::cold]] int resize_refused(void** block, uint64_t size, uint64_t* allocated) {
    plat::set_last_error(0);
    mem_report_overflow(size, nullptr, 0);
    return resize_failed(block, allocated);
}

// A size rounded to a granularity, or a bad one.
[[gnu::noinline]] int resize_rounded(void** block, uint64_t size, uint64_t granularity, uint64_t* allocated) {
    const uint64_t rounded = round_size(size, granularity);
    if (rounded == 0) {
        KIT_BARE_MARK_ERROR(17496, 5);
        return resize_failed(block, allocated);
    }
    if (rounded < size) {
        mem_report_overflow(size, nullptr, 0);
        return resize_failed(block, allocated);
    }
    void* grown = std::realloc(*block, rounded);
    if (grown == nullptr) return resize_refused(block, rounded, allocated);
    *block = grown;
    if (allocated != nullptr) *allocated = rounded;
    return 1;
}
}  // namespace
}  // namespace kit

// The heap sets its own condition when it fails, and a resize is not asked to clear the caller's:
// the common case is one call of the heap and two stores.
QAV_API int T_MemResize(void** block, uint64_t size, uint64_t granularity, uint64_t* allocated) {
    if (granularity > 1 || size == 0) return kit::resize_rounded(block, size, granularity, allocated);
    void* grown = std::realloc(*block, size);
    if (grown == nullptr) [[unlikely]]
        return kit::resize_refused(block, size, allocated);
    *block = grown;
    if (allocated != nullptr) *allocated = size;
    return 1;
}

QAV_API void* T_MemPagealloc(void* block, uint64_t length, uint64_t need, uint64_t* allocated) {
    if (block != nullptr && length != 0 && length >= need) {
        if (allocated != nullptr) *allocated = length;
        return block;
    }
    T_MemResize(&block, need, T_MemPagesize(), allocated);
    return block;
}

QAV_API void* T_MemKiloalloc(void* block, uint64_t length, uint64_t need, uint64_t* allocated) {
    if (block != nullptr && length != 0 && length >= need) {
        if (allocated != nullptr) *allocated = length;
        return block;
    }
    T_MemResize(&block, need, 1024, allocated);
    return block;
}

QAV_API void* T_MemMove(void* destination, const void* source, uint64_t size) {
    if (destination != source && size != 0) std::memmove(destination, source, size);
    return destination;
}

QAV_API uint32_t T_MemPagesize(void) {
    uint32_t size = __atomic_load_n(&kit::g_page_size, __ATOMIC_RELAXED);
    if (size == 0) {
        size = plat::page_size();
        __atomic_store_n(&kit::g_page_size, size, __ATOMIC_RELAXED);
    }
    return size;
}

QAV_API uint32_t T_MemDetect(uint32_t unit) {
    const uint32_t total = kit::memory_total_mb();
    if (unit == 0 || total == 0) return total;
    return ((total - 1) / unit + 1) * unit;
}

QAV_API int T_MemOverflow(int reset) {
    if (__atomic_load_n(&kit::g_overflow, __ATOMIC_RELAXED) == 0) return 0;
    if (reset != 0) __atomic_store_n(&kit::g_overflow, 0u, __ATOMIC_RELAXED);
    return 1;
}

QAV_API void T_MemLeakable(void) { __atomic_store_n(&kit::g_leakable, 1u, __ATOMIC_RELAXED); }

// ---- Traced allocation ----

QAV_API int T_MemTraceStart(void) { return kit::trace_lock_create(); }

QAV_API void* T_MemTraceAlloc(uint64_t size, int zero, const char* file, int32_t line) {
    if (size == 0) {
        T_SetLastMarkError(17496, 6, file, line);
        return nullptr;
    }
    kit::clear_system_error();
    void* block = zero != 0 ? std::calloc(1, size) : std::malloc(size);
    if (block == nullptr) {
        kit::mem_report_overflow(size, file, line);
        return nullptr;
    }
    if (file != nullptr && *file != '\0' && kit::tracing_on()) {
        kit::Registration reg;
        if (!kit::register_file(file, &reg)) {
            std::free(block);
            return nullptr;
        }
        if (reg.held) {
            kit::attach_record(block, size, reg.number, line, nullptr);
            kit::trace_release(reg.locked);
        }
    }
    return block;
}

QAV_API void* T_MemTraceRealloc(void* block, uint64_t size, const char* file, int32_t line) {
    if (size == 0) {
        T_SetLastMarkError(17496, 7, file, line);
        return nullptr;
    }
    kit::clear_system_error();
    kit::Registration reg;
    if (!kit::register_file(file, &reg)) return nullptr;
    // The old record leaves the tree before the heap may hand the old address to someone else.
    kit::TraceRecord* kept = reg.held ? kit::detach_record(block) : nullptr;
    void* grown = std::realloc(block, size);
    if (grown == nullptr) {
        if (reg.held) {
            kit::restore_record(kept);
            kit::trace_release(reg.locked);
        }
        kit::mem_report_overflow(size, file, line);
        return nullptr;
    }
    if (reg.held) {
        kit::attach_record(grown, size, reg.number, line, kept);
        kit::trace_release(reg.locked);
    }
    return grown;
}

QAV_API void* T_MemTraceClone(const void* block, uint64_t size, const char* file, int32_t line) {
    if (block == nullptr || size == 0) {
        T_SetLastMarkError(17496, 9, file, line);
        return nullptr;
    }
    void* copy = T_MemTraceAlloc(size, 0, file, line);
    if (copy != nullptr) std::memcpy(copy, block, size);
    return copy;
}

QAV_API void* T_MemTraceIncrease(void* block, uint64_t size, uint64_t extra, int zero, const char* file,
                                 int32_t line) {
    if (extra == 0) {
        if (size != 0 && block != nullptr) return block;
        T_SetLastMarkError(17496, 8, file, line);
        return T_MemFree(block);
    }
    if (size + extra < size) {
        kit::mem_report_overflow(size, file, line);
        return T_MemFree(block);
    }
    void* grown = T_MemTraceRealloc(block, size + extra, file, line);
    if (grown == nullptr) return T_MemFree(block);
    if (zero != 0) std::memset(static_cast<char*>(grown) + size, 0, extra);
    return grown;
}

QAV_API int T_MemTraceResize(void** block, uint64_t size, uint64_t granularity, uint64_t* allocated,
                             const char* file, int32_t line) {
    const uint64_t rounded = kit::round_size(size, granularity);
    void* grown = nullptr;
    if (rounded == 0) {
        T_SetLastMarkError(17496, 10, file, line);
    } else if (rounded < size) {
        kit::mem_report_overflow(size, file, line);
    } else {
        grown = T_MemTraceRealloc(*block, rounded, file, line);
    }
    if (grown == nullptr) {
        *block = T_MemFree(*block);
        if (allocated != nullptr) *allocated = 0;
        return 0;
    }
    *block = grown;
    if (allocated != nullptr) *allocated = rounded;
    return 1;
}

QAV_API void* T_MemTracePagealloc(void* block, uint64_t length, uint64_t need, uint64_t* allocated,
                                  const char* file, int32_t line) {
    if (block != nullptr && length != 0 && length >= need) {
        if (allocated != nullptr) *allocated = length;
        return block;
    }
    if (file != nullptr && *file != '\0')
        T_MemTraceResize(&block, need, T_MemPagesize(), allocated, file, line);
    else
        T_MemResize(&block, need, T_MemPagesize(), allocated);
    return block;
}

QAV_API void* T_MemTraceKiloalloc(void* block, uint64_t length, uint64_t need, uint64_t* allocated,
                                  const char* file, int32_t line) {
    if (block != nullptr && length != 0 && length >= need) {
        if (allocated != nullptr) *allocated = length;
        return block;
    }
    if (file != nullptr && *file != '\0')
        T_MemTraceResize(&block, need, 1024, allocated, file, line);
    else
        T_MemResize(&block, need, 1024, allocated);
    return block;
}

QAV_API void T_MemTracePrint(void) {
    if (!kit::tracing_on()) return;
    plat::NoCancelScope no_cancel;  // writing must not end the thread while it holds the lock
    const bool locked = kit::trace_hold();
    std::fputs("\n**** PRINT OUT ****\n", stdout);
    kit::link_block_tree();
    T_AVLTravelTree(kit::g_trace.blocks, kit::print_record, nullptr, 0);
    kit::g_trace.blocks = nullptr;  // the index stays the only owner of the records
    std::fputs("**** PRINT END ****\n", stdout);
    std::fflush(stdout);
    kit::trace_release(locked);
}

QAV_API void T_MemTraceClose(void) {
    if (!kit::tracing_on()) return;
    // Closing runs at the end of a program, but holding the lock keeps a late allocation on
    // another thread from seeing half-released storage.
    plat::NoCancelScope no_cancel;
    const bool locked = kit::trace_hold();
    kit::close_report();
    kit::trace_lock_protect_and_close();
    kit::release_storage();
    kit::trace_release(locked);
}

}  // extern "C"
