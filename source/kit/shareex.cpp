// Named, persistent shared memory. A segment is an array of equal-sized units under a 32-bit key,
// kept in a file of the share directory and mapped into every process that opens it, so that its
// contents outlive the processes that wrote them until it is removed. A directory of segments,
// itself a chain of shared pages rooted at the token service's key, gives every process a
// segment's unit size, count and generation; a segment grows by appending units, and processes
// that have it mapped notice the new count or generation and map it again. Nothing read from a
// shared file is trusted for a size or an offset before it is checked against the file itself.
// Relies on the error records, the critical mutex, the token service's directory lock and the
// platform layer's segment files.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "kit_error.h"
#include "plat/segment.h"
#include "plat/sys.h"
#include "qavkit.h"
#include "shareex.h"
#include "tokenex.h"

// Keeps a per-process table of slots, one for each open key, and hands callers handles that name a
// slot by index, key and stamp. Creating or opening a segment finds its entry in the shared
// directory pages, then maps the segment's file into the slot. Seek, read and write go through
// reach, which calls refresh to compare the slot with the shared entry and remap when they differ,
// then checks the range. The registry must be started before segments can be opened. g_lock guards
// this process's tables; where the directory lock is needed as well, g_lock is taken first.
KIT_MODULE("shareex")

struct tagHTSHARE {
    // Key and stamp are copied from the slot when the handle is made; valid_slot compares both, so
    // a handle whose slot was given up and reused is refused.
    uint32_t key;
    uint32_t stamp;
    int32_t slot;
    // The handle's own count of outstanding seeks, a 64-bit number kept in two halves; add_seek
    // and handle_seeks join them.
    uint32_t seeks_low;
    int32_t seeks_high;
};

namespace {

// The first 16 bytes of directory pages and segment files alike. In a directory page, link is the
// key of the next page and 0 ends the chain; in a segment file it holds the root key. The check
// word covers created and key but not link, so a page can be linked to a new one without
// recomputing it.
struct SegmentHeader {
    uint32_t key;
    uint32_t link;
    uint32_t created;
    uint32_t check;
};
static_assert(sizeof(SegmentHeader) == 16);

// One segment's record in a directory page, read and written by several processes at once, so its
// layout must stay the same for all of them.
struct DirEntry {
    // 0 marks a free entry. The unsigned segment key is stored through a cast, so key 0xFFFFFFFF
    // appears here as -1; comparisons must cast the same way.
    int32_t key;
    uint32_t reserved0;
    uint64_t unit_size;
    uint64_t unit_count;
    // Set to 1 when the segment is created and raised by one for each append; a slot that
    // remembers another value maps the file again.
    uint32_t generation;
    uint32_t reserved1;
};
static_assert(sizeof(DirEntry) == 32);

constexpr uint32_t kHeaderBytes = 16;
constexpr uint32_t kPageEntries = 64;
constexpr uint32_t kPageBytes = kHeaderBytes + kPageEntries * sizeof(DirEntry);  // 2064
constexpr uint32_t kBlockPages = 64;
constexpr int32_t kSlotStep = 16;
// Together with the test in free_slot this keeps the slot count within int32_t: growth is refused
// above 0x7FFFFFDF, so the largest sum is 0x7FFFFFEF.
constexpr int32_t kMaxSlots = 0x7FFFFFEF;
constexpr uint64_t kMaxFileBytes = 0x7FFFFFFF;
constexpr size_t kDirBytes = 258;
// Room for the longest file name: a directory of 257 characters plus a separator, then T, ten
// digits, SH and the terminator make 272 bytes, within 274.
constexpr size_t kPathBytes = kDirBytes + 16;

// Mapped directory pages in chain order, 64 to a block.
struct PageBlock {
    plat::Segment* pages[kBlockPages];
    PageBlock* next;
};

// This process's view of one segment, shared by all its handles to that key. An all-zero slot is
// free, so giving one up means clearing it whole.
struct Slot {
    uint32_t key;
    uint32_t stamp;
    int32_t open_count;
    // Points into a mapped directory page, so it must not be followed once share_registry_stop has
    // unmapped the pages.
    DirEntry* entry;
    plat::Segment* view;
    // The count and generation at the time of mapping. Refresh compares them with the entry to
    // notice growth by another process.
    uint64_t mapped_count;
    uint32_t mapped_generation;
    uint64_t seeks;
};

tagCRITMUTEX g_lock{};
uint32_t g_root = 0;
PageBlock* g_blocks = nullptr;
Slot* g_slots = nullptr;
int32_t g_slot_count = 0;
// Not reset by share_registry_stop, so stamps given after a restart go on from the earlier ones.
uint32_t g_counter = 0;

// The fixed mixing rule of the header's check word.
uint32_t check_word(uint32_t created, uint32_t key) {
    // The result is stored in files that outlive the process, so changing a constant or a shift
    // here makes header_valid refuse segments already on disk.
    uint32_t h = created * 0x9E3779B1u ^ (key + 0x7F4A7C15u);
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

// A nonzero state means the registry was started. share_registry_stop zeroes the mutex record
// again, which sends the public functions back to their early exits.
bool lock_created() { return __atomic_load_n(&g_lock.state, __ATOMIC_ACQUIRE) != 0; }

// The share directory with a trailing separator. Until the path functions of the library are
// available this asks the environment and the platform directly.
bool share_directory_from_platform(char* dir) {
    char value[kDirBytes + 2];
    size_t length = 0;
    if (plat::env_get("SHARE_MEMORY_PATH", value, sizeof value, &length)) {
        // At most 257 characters are accepted, which leaves room in the 260-byte buffer for an
        // added separator and the terminator.
        if (length > kDirBytes - 1) {
            KIT_SET_CORE_ERROR(17435, value);
            return false;
        }
        if (length == 0) {
            // A variable that is set but empty is an error rather than a reason to fall back to
            // TMPDIR, so the platform error is supplied by hand for the capture.
            plat::set_last_error(plat::err::kPathNotFound);
            KIT_CAPTURE_CORE_ERROR(17434, value);
            return false;
        }
        std::memcpy(dir, value, length + 1);
    } else if (plat::env_get("TMPDIR", value, sizeof value, &length) && length > 0 &&
               length < kDirBytes - 1 && value[0] == '/') {
        std::memcpy(dir, value, length + 1);
    } else {
        std::memcpy(dir, "/tmp", 5);
        length = 4;
    }
    if (dir[length - 1] != '/') {
        dir[length] = '/';
        dir[length + 1] = '\0';
    }
    return true;
}

bool segment_path(uint32_t key, char* path) {
    char dir[kDirBytes + 2];
    if (!share_directory_from_platform(dir)) return false;
    std::snprintf(path, kPathBytes, "%sT%luSH", dir, static_cast<unsigned long>(key));
    return true;
}

// Deletes a segment file; a missing file counts as deleted. Stands in for the library's file
// deletion until that is available.
bool delete_share_file(const char* path) {
    kit::clear_system_error();
    if (plat::segment_remove(path)) return true;
    if (plat::last_error() == plat::err::kFileNotFound) {
        kit::clear_system_error();
        return true;
    }
    KIT_CAPTURE_ERROR(17400, path);
    return false;
}

// Answers false only when the platform reports the file as not found. Any other failure counts as
// existing, so new_page_key does not hand out a key whose file may be there.
bool file_exists(uint32_t key) {
    char path[kPathBytes];
    if (!segment_path(key, path)) return true;
    bool in_use = false;
    const bool exists = plat::segment_in_use(path, &in_use) || plat::last_error() != plat::err::kFileNotFound;
    kit::clear_system_error();
    return exists;
}

SegmentHeader* header_of(const plat::Segment* s) {
    return static_cast<SegmentHeader*>(plat::segment_view(s));
}

DirEntry* entries_of(const plat::Segment* s) {
    return reinterpret_cast<DirEntry*>(static_cast<unsigned char*>(plat::segment_view(s)) + kHeaderBytes);
}

void write_header(plat::Segment* s, uint32_t key, uint32_t link) {
    SegmentHeader* h = header_of(s);
    const auto created = static_cast<uint32_t>(std::time(nullptr));
    h->key = key;
    h->link = link;
    h->created = created;
    h->check = check_word(created, key);
}

// The size test comes first because the header must lie inside the view before its fields can be
// read.
bool header_valid(const plat::Segment* s, uint32_t key) {
    if (plat::segment_size(s) < kHeaderBytes) return false;
    const SegmentHeader* h = header_of(s);
    return h->key == key && h->check == check_word(h->created, h->key);
}

// The mapped page at position index of the chain, or null.
plat::Segment** page_at(uint32_t index, bool extend) {
    // Walks index / 64 blocks along the list and returns the address of the cell, not the page, so
    // the caller can fill it. Index 130 gives two steps and cell 2 of the third block. A null
    // result means a missing block; a cell that holds null means a page not mapped yet.
    PageBlock** link = &g_blocks;
    for (uint32_t b = index / kBlockPages;; --b) {
        if (*link == nullptr) {
            if (!extend) return nullptr;
            *link = static_cast<PageBlock*>(T_MemAlloc(sizeof(PageBlock), 1));
            if (*link == nullptr) return nullptr;
        }
        if (b == 0) break;
        link = &(*link)->next;
    }
    return &(*link)->pages[index % kBlockPages];
}

// Maps the directory page with the key (create: makes it afresh).
plat::Segment* map_directory_page(uint32_t key, bool create) {
    char path[kPathBytes];
    if (!segment_path(key, path)) return nullptr;
    kit::clear_system_error();
    if (create) {
        plat::Segment* s = plat::segment_create(path, kPageBytes);
        if (s == nullptr) {
            if (plat::last_error() == plat::err::kSharingViolation)
                KIT_SET_CORE_ERROR(17430, path);
            else
                KIT_CAPTURE_CORE_ERROR(17426, path);
            return nullptr;
        }
        // A link of 0 makes the fresh page the end of the chain until find_entry_locked puts
        // another behind it.
        write_header(s, key, 0);
        return s;
    }
    uint64_t size = 0;
    plat::Segment* s = plat::segment_open(path, &size);
    if (s == nullptr) {
        if (plat::last_error() == plat::err::kFileNotFound)
            KIT_SET_CORE_ERROR(17431, path);
        else if (plat::last_error() == plat::err::kFileCorrupt)
            KIT_SET_CORE_ERROR(17432, "share#7");
        else
            KIT_CAPTURE_CORE_ERROR(17427, path);
        return nullptr;
    }
    // Directory pages have one fixed size, so anything but exactly 2064 bytes is refused before
    // the 64 entries are read.
    if (size != kPageBytes) {
        plat::segment_close(s);
        KIT_SET_CORE_ERROR(17432, "share#7");
        return nullptr;
    }
    if (!header_valid(s, key)) {
        plat::segment_close(s);
        KIT_SET_CORE_ERROR(17432, "share#8");
        return nullptr;
    }
    return s;
}

// The first key after the root whose file does not exist.
bool new_page_key(uint32_t* out) {
    uint32_t k = g_root;
    for (;;) {
        ++k;
        // Key 0 is skipped on wrap-around because a link of 0 means the end of the chain. With a
        // root of 0xFFFFFFFF the first candidate is 1.
        if (k == 0) ++k;
        // Back at the root, every other key has been tried.
        if (k == g_root) {
            KIT_SET_CORE_ERROR(17450, "#2");
            return false;
        }
        if (!file_exists(k)) {
            *out = k;
            return true;
        }
    }
}

// Finds (create: makes) the directory entry of the key; the caller holds the directory lock.
DirEntry* find_entry_locked(uint32_t key, bool create) {
    // The root stays 0 until share_registry_start has mapped the first page, so no walk begins
    // before that.
    if (g_root == 0) {
        KIT_SET_CORE_ERROR(17437, nullptr);
        return nullptr;
    }
    DirEntry* free_entry = nullptr;
    plat::Segment* last = nullptr;
    uint32_t page_key = g_root;
    // Visits the whole chain even after a free entry is found, because a later page may still hold
    // the key and a create must then fail. Pages not mapped here yet, such as those another
    // process has added, are mapped on the way and stay mapped for later walks.
    for (uint32_t index = 0;; ++index) {
        plat::Segment** page = page_at(index, true);
        if (page == nullptr) {
            KIT_SET_CORE_ERROR(17437, nullptr);
            return nullptr;
        }
        if (*page == nullptr) {
            *page = map_directory_page(page_key, false);
            if (*page == nullptr) return nullptr;
        }
        DirEntry* entries = entries_of(*page);
        for (uint32_t j = 0; j < kPageEntries; ++j) {
            const int32_t k = __atomic_load_n(&entries[j].key, __ATOMIC_ACQUIRE);
            if (k == static_cast<int32_t>(key)) {
                if (!create) return &entries[j];
                KIT_SET_CORE_ERROR(17430, nullptr);
                return nullptr;
            }
            // Only the first free entry is remembered, so entries cleared by a removal are used
            // again before the chain grows.
            if (k == 0 && free_entry == nullptr) free_entry = &entries[j];
        }
        last = *page;
        // The link is read from the shared page on each walk and not cached, so a page appended by
        // another process is found.
        page_key = header_of(*page)->link;
        // A chain that comes back to its root (a damaged page) ends the walk.
        if (page_key == 0 || page_key == g_root) break;
    }
    if (!create) {
        KIT_SET_CORE_ERROR(17431, "share#10");
        return nullptr;
    }
    if (free_entry == nullptr) {
        uint32_t fresh_key = 0;
        if (!new_page_key(&fresh_key)) return nullptr;
        plat::Segment** slot = nullptr;
        // The walk above filled a cell for each page of the chain, so the first empty cell is the
        // position right after the last page.
        for (uint32_t index = 0;; ++index) {
            slot = page_at(index, true);
            if (slot == nullptr || *slot == nullptr) break;
        }
        if (slot == nullptr) {
            KIT_SET_CORE_ERROR(17437, nullptr);
            return nullptr;
        }
        *slot = map_directory_page(fresh_key, true);
        if (*slot == nullptr) return nullptr;
        // Linked only after the new file exists with a valid header; otherwise a process that
        // follows the link could meet a missing or half-made page.
        header_of(last)->link = fresh_key;
        free_entry = entries_of(*slot);
    }
    std::memset(free_entry, 0, sizeof *free_entry);
    // The key goes in last, with release order, so a reader that acquires it sees the cleared
    // fields and not those of a segment removed earlier.
    __atomic_store_n(&free_entry->key, static_cast<int32_t>(key), __ATOMIC_RELEASE);
    return free_entry;
}

DirEntry* find_entry(uint32_t key, bool create) {
    if (!kit::token_directory_lock()) return nullptr;
    DirEntry* entry = find_entry_locked(key, create);
    kit::token_directory_unlock();
    return entry;
}

void clear_entry(DirEntry* entry) {
    if (!kit::token_directory_lock()) return;
    std::memset(entry, 0, sizeof *entry);
    kit::token_directory_unlock();
}

uint64_t load_count(const DirEntry* e) { return __atomic_load_n(&e->unit_count, __ATOMIC_ACQUIRE); }
uint32_t load_generation(const DirEntry* e) { return __atomic_load_n(&e->generation, __ATOMIC_ACQUIRE); }

// 16 + count × size when it stays below 2 GB.
bool file_bytes(uint64_t count, uint64_t size, uint64_t* bytes) {
    // Dividing the limit avoids an overflow in count × size. With 1000-byte units the largest
    // count is 2147483, which gives 2147483016 bytes. Staying below 2 GB also lets callers narrow
    // the result to 32 bits without loss.
    if (size == 0 || count > (kMaxFileBytes - kHeaderBytes) / size) return false;
    *bytes = kHeaderBytes + count * size;
    return true;
}

// Expects a slot with key and entry already set. On failure the caller clears the slot and the
// entry, so nothing is undone here.
bool create_segment_file(Slot* slot, uint64_t count, uint64_t size) {
    char path[kPathBytes];
    if (!segment_path(slot->key, path)) return false;
    uint64_t bytes = 0;
    if (!file_bytes(count, size, &bytes)) {
        KIT_MARK_ERROR(17496, 81);
        return false;
    }
    kit::clear_system_error();
    bool in_use = false;
    // Only a file in use stops the creation at this point; a leftover file that no process has
    // open does not.
    if (plat::segment_in_use(path, &in_use) && in_use) {
        KIT_SET_CORE_ERROR(17430, path);
        return false;
    }
    plat::Segment* s = plat::segment_create(path, static_cast<uint32_t>(bytes));
    if (s == nullptr) {
        if (plat::last_error() == plat::err::kSharingViolation)
            KIT_SET_CORE_ERROR(17430, path);
        else
            KIT_CAPTURE_CORE_ERROR(17426, path);
        return false;
    }
    // The unit size is stored before the release of the count, so a process that acquires the new
    // count also sees the size it belongs to.
    slot->entry->unit_size = size;
    __atomic_store_n(&slot->entry->unit_count, count, __ATOMIC_RELEASE);
    __atomic_store_n(&slot->entry->generation, 1u, __ATOMIC_RELEASE);
    write_header(s, slot->key, g_root);
    slot->view = s;
    slot->mapped_count = count;
    slot->mapped_generation = 1;
    return true;
}

bool open_segment_file(Slot* slot) {
    char path[kPathBytes];
    if (!segment_path(slot->key, path)) return false;
    // Count is read before generation, while an append stores them in that same order. If an
    // append falls between the reads, one of the two remembered values is out of date, and the
    // next refresh sees the difference and maps again.
    const uint64_t count = load_count(slot->entry);
    const uint32_t generation = load_generation(slot->entry);
    const uint64_t size = slot->entry->unit_size;
    uint64_t expected = 0;
    if (!file_bytes(count, size, &expected)) {
        KIT_SET_CORE_ERROR(17432, "share#7");
        return false;
    }
    kit::clear_system_error();
    uint64_t actual = 0;
    plat::Segment* s = plat::segment_open(path, &actual);
    if (s == nullptr) {
        if (plat::last_error() == plat::err::kFileNotFound)
            KIT_SET_CORE_ERROR(17431, path);
        else if (plat::last_error() == plat::err::kFileCorrupt)
            KIT_SET_CORE_ERROR(17432, "share#7");  // an empty file
        else
            KIT_CAPTURE_CORE_ERROR(17427, path);
        return false;
    }
    // A file longer than the entry says is a growth whose count is not written yet; a shorter
    // one cannot hold the units.
    if (actual < expected) {
        plat::segment_close(s);
        KIT_SET_CORE_ERROR(17432, "share#7");
        return false;
    }
    if (!header_valid(s, slot->key)) {
        plat::segment_close(s);
        KIT_SET_CORE_ERROR(17432, "share#8");
        return false;
    }
    slot->view = s;
    slot->mapped_count = count;
    slot->mapped_generation = generation;
    return true;
}

// Leaves mapped_count and mapped_generation as they are; the null view alone makes refresh open
// the file again.
void unmap_slot(Slot* slot) {
    plat::segment_close(slot->view);
    slot->view = nullptr;
}

// The handle's slot when the handle is valid, else null.
Slot* valid_slot(const tagHTSHARE* handle) {
    // The key test for 0 matters because free slots have key 0 and stamp 0, which a zeroed handle
    // would otherwise match.
    if (handle == nullptr || handle->key == 0 || handle->slot < 0 || handle->slot >= g_slot_count ||
        g_slots[handle->slot].key != handle->key || g_slots[handle->slot].stamp != handle->stamp)
        return nullptr;
    return &g_slots[handle->slot];
}

// Like valid_slot, but records the failure under the mark of the calling function.
Slot* slot_of(const tagHTSHARE* handle, uint32_t mark) {
    Slot* slot = valid_slot(handle);
    if (slot == nullptr) KIT_MARK_ERROR(17496, mark);
    return slot;
}

// Makes sure the slot's entry is the key's and its view matches the entry's count and generation.
bool refresh(Slot* slot) {
    // Another key here means the segment was removed and its entry freed or given to another
    // segment. The key is looked up again because it may have been created anew under a different
    // entry.
    if (__atomic_load_n(&slot->entry->key, __ATOMIC_ACQUIRE) != static_cast<int32_t>(slot->key)) {
        // The view must go even if the new entry looks the same: a segment created again can have
        // the old count and generation 1, and only the null view then keeps the shortcut below
        // from accepting the old mapping.
        unmap_slot(slot);
        DirEntry* entry = find_entry(slot->key, false);
        if (entry == nullptr) {
            char path[kPathBytes];
            if (segment_path(slot->key, path)) {
                kit::ErrorLockup quiet;
                delete_share_file(path);
            }
            KIT_SET_CORE_ERROR(17437, nullptr);
            return false;
        }
        slot->entry = entry;
    }
    if (slot->view != nullptr && load_count(slot->entry) == slot->mapped_count &&
        load_generation(slot->entry) == slot->mapped_generation)
        return true;
    unmap_slot(slot);
    return open_segment_file(slot);
}

// The address of units first .. first + count - 1, or null.
unsigned char* reach(Slot* slot, uint64_t first, uint64_t count) {
    if (!refresh(slot)) return nullptr;
    const uint64_t total = slot->mapped_count;
    const uint64_t size = slot->entry->unit_size;
    // Subtracting instead of adding first and count keeps huge arguments from wrapping. With 10
    // units, first 8 and count 2 pass, while count 3 exceeds the 2 that remain. A count of 0
    // passes too, but only when first names an existing unit.
    if (first < total && count <= total - first) {
        const uint64_t end = kHeaderBytes + (first + count) * size;
        // The unit size is read again from the shared entry, which other processes can write, so
        // the end is also checked against the bytes really mapped here.
        if (end <= plat::segment_size(slot->view))
            return static_cast<unsigned char*>(plat::segment_view(slot->view)) + kHeaderBytes + first * size;
        KIT_SET_CORE_ERROR(17432, "share#7");
        return nullptr;
    }
    char text[96];
    // The numbers are cut to 32 bits for the message, so an index of 4294967297 is shown as 1.
    std::snprintf(text, sizeof text, "KEY:%lu TOTAL:%lu INDEX:%lu NUMBER:%lu",
                  static_cast<unsigned long>(slot->key),
                  static_cast<unsigned long>(static_cast<uint32_t>(total)),
                  static_cast<unsigned long>(static_cast<uint32_t>(first)),
                  static_cast<unsigned long>(static_cast<uint32_t>(count)));
    KIT_SET_CORE_ERROR(17429, text);
    return nullptr;
}

int32_t find_slot(uint32_t key) {
    for (int32_t i = 0; i < g_slot_count; ++i)
        if (g_slots[i].key == key) return i;
    return -1;
}

// Growing may move the table, so a Slot pointer taken before this call must not be used after it;
// callers keep the index instead.
int32_t free_slot() {
    for (int32_t i = 0; i < g_slot_count; ++i)
        if (g_slots[i].key == 0) return i;
    if (g_slot_count > kMaxSlots - kSlotStep) {
        KIT_SET_CORE_ERROR(17451, "#2");
        return -1;
    }
    // A failed growth keeps the table as it is.
    auto* grown = static_cast<Slot*>(
        T_MemRealloc(g_slots, sizeof(Slot) * static_cast<uint64_t>(g_slot_count + kSlotStep)));
    if (grown == nullptr) return -1;
    // The added slots must be zero, since a key of 0 is what marks them free. The first of them,
    // at the old count, is the one returned.
    std::memset(grown + g_slot_count, 0, sizeof(Slot) * kSlotStep);
    g_slots = grown;
    const int32_t index = g_slot_count;
    g_slot_count += kSlotStep;
    return index;
}

// The counter separates slots taken within the same second: counter 4 at time 1000 gives 1004, and
// the next one in that second gives 1005.
uint32_t new_stamp() { return ++g_counter + static_cast<uint32_t>(std::time(nullptr)); }

// Shared body of T_MemShareCreate and T_MemShareOpen. It allocates the handle first, so a lack of
// memory is met before the directory or a slot is touched, and any later failure frees the handle
// again.
tagHTSHARE* create_or_open(uint32_t key, uint64_t count, uint64_t size, bool create) {
    if (key == 0 || size == 0) {
        KIT_MARK_ERROR(17496, 81);
        return nullptr;
    }
    if (!lock_created()) {
        // No registry in this process: the directory lock reports why.
        if (kit::token_directory_lock()) {
            kit::token_directory_unlock();
            KIT_SET_CORE_ERROR(17437, nullptr);
        }
        return nullptr;
    }
    T_HoldCritMutex(&g_lock);
    auto* handle = static_cast<tagHTSHARE*>(T_MemAlloc(sizeof(tagHTSHARE), 1));
    tagHTSHARE* result = nullptr;
    if (handle != nullptr) {
        // A key already open in this process shares its slot and entry; only an unknown key needs
        // a directory lookup, which for a create also makes the entry.
        int32_t index = find_slot(key);
        DirEntry* entry = nullptr;
        bool ok = true;
        if (index < 0) {
            entry = find_entry(key, create);
            ok = entry != nullptr;
        } else {
            entry = g_slots[index].entry;
        }
        // The caller's unit size must match the stored one, because later calls address memory
        // purely by unit number.
        if (ok && !create && entry->unit_size != size) {
            KIT_SET_CORE_ERROR(17432, "share#9");
            ok = false;
        }
        if (ok && create && index >= 0) {
            KIT_SET_CORE_ERROR(17430, nullptr);
            ok = false;
        }
        if (ok && create && (entry->unit_size != 0 || entry->unit_count != 0)) {
            KIT_SET_CORE_ERROR(17430, nullptr);
            ok = false;
        }
        if (ok && index < 0) {
            index = free_slot();
            if (index < 0) {
                ok = false;
            } else {
                Slot* slot = &g_slots[index];
                std::memset(slot, 0, sizeof *slot);
                slot->key = key;
                slot->stamp = new_stamp();
                slot->entry = entry;
                ok = create ? create_segment_file(slot, count, size) : open_segment_file(slot);
                if (!ok) {
                    // Clearing returns the slot to the free ones. The entry is cleared only when
                    // this call created it; a failed open must leave the segment listed for the
                    // other processes.
                    std::memset(slot, 0, sizeof *slot);
                    if (create) clear_entry(entry);
                }
            }
        }
        if (ok) {
            Slot* slot = &g_slots[index];
            handle->key = key;
            handle->stamp = slot->stamp;
            handle->slot = index;
            ++slot->open_count;
            result = handle;
        } else {
            T_MemFree(handle);
        }
    }
    T_ReleaseCritMutex(&g_lock);
    return result;
}

void add_seek(tagHTSHARE* handle, int64_t delta) {
    uint64_t seeks =
        (static_cast<uint64_t>(static_cast<uint32_t>(handle->seeks_high)) << 32) | handle->seeks_low;
    // Adding -1 as an unsigned number subtracts one with the borrow carried across the halves:
    // high 1 and low 0 become high 0 and low 0xFFFFFFFF.
    seeks += static_cast<uint64_t>(delta);
    handle->seeks_low = static_cast<uint32_t>(seeks);
    handle->seeks_high = static_cast<int32_t>(seeks >> 32);
}

uint64_t handle_seeks(const tagHTSHARE* handle) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(handle->seeks_high)) << 32) | handle->seeks_low;
}

}  // namespace

namespace kit {

bool share_directory(char* dir) { return share_directory_from_platform(dir); }

int share_registry_start(uint32_t root_key, bool create) {
    // Testing for the mutex and creating it are two steps, so first starts must not overlap one
    // another or any other use of the registry.
    if (!lock_created() && T_CreateCritMutex(&g_lock, 1) == 0) return 0;
    T_HoldCritMutex(&g_lock);
    int result = 0;
    plat::Segment** first = page_at(0, true);
    if (first != nullptr) {
        if (*first != nullptr) plat::segment_close(*first);
        *first = map_directory_page(root_key, create);
        if (*first != nullptr) {
            // Set only once the root page is mapped; a nonzero root is what find_entry_locked
            // takes as permission to walk the chain.
            g_root = root_key;
            result = 1;
        }
    }
    if (result == 0) {
        T_MemFree(g_blocks);
        g_blocks = nullptr;
    }
    T_ReleaseCritMutex(&g_lock);
    return result;
}

void share_registry_stop(uint32_t root_key, bool remove) {
    if (!lock_created()) return;
    T_HoldCritMutex(&g_lock);
    bool any_mapped = false;
    char path[kPathBytes];
    for (PageBlock* b = g_blocks; b != nullptr; b = b->next) {
        for (plat::Segment*& page : b->pages) {
            if (page == nullptr) continue;
            any_mapped = true;
            // The key has to be read before the page is closed, since the header lies in the
            // mapping.
            const uint32_t key = header_of(page)->key;
            plat::segment_close(page);
            page = nullptr;
            if (remove && segment_path(key, path)) delete_share_file(path);
        }
    }
    if (remove && !any_mapped && root_key != 0) {
        // Follow the chain on disk: open each page for its link, then delete it.
        uint32_t key = root_key;
        // The guard bounds the walk at 1048576 pages, so damaged links that form a loop away from
        // the root cannot keep it going for ever.
        for (uint32_t guard = 0; key != 0 && guard < 0x100000; ++guard) {
            if (!segment_path(key, path)) break;
            uint64_t size = 0;
            plat::Segment* s = plat::segment_open(path, &size);
            uint32_t next = 0;
            if (s != nullptr) {
                // The link is taken before the file is deleted. A page of the wrong size or with a
                // bad header leaves next at 0, so the walk ends after deleting that page.
                if (size == kPageBytes && header_valid(s, key)) next = header_of(s)->link;
                plat::segment_close(s);
            }
            delete_share_file(path);
            key = next == root_key ? 0 : next;
        }
    }
    // Handles still held by callers are not freed here. With the slot count at 0 they no longer
    // pass valid_slot, and T_MemShareClose can still free them.
    for (int32_t i = 0; i < g_slot_count; ++i) plat::segment_close(g_slots[i].view);
    T_MemFree(g_slots);
    g_slots = nullptr;
    g_slot_count = 0;
    while (g_blocks != nullptr) {
        PageBlock* next = g_blocks->next;
        T_MemFree(g_blocks);
        g_blocks = next;
    }
    g_root = 0;
    T_ReleaseCritMutex(&g_lock);
    T_CloseCritMutex(&g_lock);
    std::memset(&g_lock, 0, sizeof g_lock);
}

}  // namespace kit

extern "C" {

QAV_API tagHTSHARE* T_MemShareCreate(uint32_t key, uint64_t unit_count, uint64_t unit_size) {
    // A unit count of 0 opens the existing segment instead of creating one, and fails when there
    // is none.
    return create_or_open(key, unit_count, unit_size, unit_count != 0);
}

QAV_API tagHTSHARE* T_MemShareOpen(uint32_t key, uint64_t unit_size) {
    return create_or_open(key, 0, unit_size, false);
}

// Returns an address inside the mapping itself. The seek count does not pin the view: a later call
// that finds the segment changed maps it again, and the last close unmaps it, so the address must
// not be kept across either.
QAV_API void* T_MemShareSeek(tagHTSHARE* handle, uint64_t index) {
    if (!lock_created()) {
        KIT_MARK_ERROR(17496, 83);
        return nullptr;
    }
    T_HoldCritMutex(&g_lock);
    void* unit = nullptr;
    if (Slot* slot = slot_of(handle, 83)) {
        unit = reach(slot, index, 1);
        if (unit != nullptr) {
            add_seek(handle, 1);
            ++slot->seeks;
        }
    }
    T_ReleaseCritMutex(&g_lock);
    return unit;
}

QAV_API void T_MemShareUnseek(tagHTSHARE* handle, int all) {
    if (handle == nullptr || !lock_created()) return;
    T_HoldCritMutex(&g_lock);
    if (Slot* slot = valid_slot(handle)) {
        const uint64_t seeks = handle_seeks(handle);
        if (all != 0) {
            // Subtracts no more than the slot's total, so it cannot wrap below zero. A handle with
            // 3 seeks on a slot with 5 leaves 2.
            slot->seeks -= seeks < slot->seeks ? seeks : slot->seeks;
            handle->seeks_low = 0;
            handle->seeks_high = 0;
        } else if (seeks != 0) {
            add_seek(handle, -1);
            if (slot->seeks != 0) --slot->seeks;
        }
    }
    T_ReleaseCritMutex(&g_lock);
}

QAV_API int T_MemShareRead(tagHTSHARE* handle, void* destination, uint64_t first_unit, uint64_t unit_count) {
    if (!lock_created()) {
        KIT_MARK_ERROR(17496, 84);
        return 0;
    }
    T_HoldCritMutex(&g_lock);
    int result = 0;
    if (Slot* slot = slot_of(handle, 84)) {
        const unsigned char* units = reach(slot, first_unit, unit_count);
        if (units != nullptr) {
            // With a count of 0 the destination is not touched and may be null, but first_unit
            // must still name an existing unit.
            if (unit_count != 0) std::memcpy(destination, units, unit_count * slot->entry->unit_size);
            result = 1;
        }
    }
    T_ReleaseCritMutex(&g_lock);
    return result;
}

// g_lock keeps out only the threads of this process. Other processes can read or write the same
// units during the copy, so callers that share data must agree on their own order.
QAV_API int T_MemShareWrite(tagHTSHARE* handle, const void* source, uint64_t first_unit,
                            uint64_t unit_count) {
    if (!lock_created()) {
        KIT_MARK_ERROR(17496, 85);
        return 0;
    }
    T_HoldCritMutex(&g_lock);
    int result = 0;
    if (Slot* slot = slot_of(handle, 85)) {
        unsigned char* units = reach(slot, first_unit, unit_count);
        if (units != nullptr) {
            if (unit_count != 0) std::memcpy(units, source, unit_count * slot->entry->unit_size);
            result = 1;
        }
    }
    T_ReleaseCritMutex(&g_lock);
    return result;
}

QAV_API int T_MemShareAppend(tagHTSHARE* handle, uint64_t units) {
    // Succeeds before the handle is looked at, so appending nothing works even with an invalid
    // one.
    if (units == 0) return 1;
    if (!lock_created()) {
        KIT_MARK_ERROR(17496, 82);
        return 0;
    }
    T_HoldCritMutex(&g_lock);
    int result = 0;
    Slot* slot = slot_of(handle, 82);
    // Refresh comes first so that the new size is worked out from the current count and not from
    // one that another process has since raised.
    if (slot != nullptr && refresh(slot)) {
        const uint64_t count = slot->mapped_count;
        const uint64_t size = slot->entry->unit_size;
        uint64_t bytes = 0;
        // The first test keeps count + units from wrapping before file_bytes checks the product.
        // No platform call has failed at this point, so the error to capture is set by hand.
        if (count > UINT64_MAX - units || !file_bytes(count + units, size, &bytes)) {
            plat::set_last_error(plat::err::kFileTooLarge);
            KIT_CAPTURE_CORE_ERROR(17428, "share#6");
        } else {
            kit::clear_system_error();
            if (!plat::segment_grow(slot->view, static_cast<uint32_t>(bytes))) {
                KIT_CAPTURE_CORE_ERROR(17428, "share#6");
                // After a failed growth the view is dropped, and the next use maps the file again
                // from the entry's unchanged count.
                unmap_slot(slot);
            } else {
                // Zero the new units (a file may have been longer than its count said).
                unsigned char* base = static_cast<unsigned char*>(plat::segment_view(slot->view));
                // The address is taken after the growth, not before. Adding 3 units to 4 of 100
                // bytes grows the file to 716 bytes and clears 300 bytes from offset 416.
                std::memset(base + kHeaderBytes + count * size, 0, units * size);
                // Published only after the file has grown and the units are zero, so a process
                // that sees the new count finds them ready. The generation follows the count, as
                // open_segment_file expects.
                __atomic_store_n(&slot->entry->unit_count, count + units, __ATOMIC_RELEASE);
                __atomic_add_fetch(&slot->entry->generation, 1u, __ATOMIC_ACQ_REL);
                // Remembering the new values here spares this process a needless remap at its next
                // call.
                slot->mapped_count = count + units;
                slot->mapped_generation = load_generation(slot->entry);
                result = 1;
            }
        }
    }
    T_ReleaseCritMutex(&g_lock);
    return result;
}

QAV_API void T_MemShareClose(tagHTSHARE* handle) {
    if (handle == nullptr) return;
    // Takes this handle's outstanding seeks off the slot's total while the handle can still be
    // read; other handles may keep the slot alive.
    T_MemShareUnseek(handle, 1);
    if (!lock_created()) {
        T_MemFree(handle);
        return;
    }
    T_HoldCritMutex(&g_lock);
    // The slot must be found before the handle is freed, since the lookup reads its fields.
    Slot* slot = valid_slot(handle);
    T_MemFree(handle);
    if (slot != nullptr) {
        // Only the last handle unmaps the view and frees the slot. The file and its entry normally
        // stay, which is how the contents outlive the process.
        if (slot->open_count < 2) {
            bool delete_file = false;
            // A changed entry key means the segment was removed while open here. If the directory
            // no longer lists the key, the leftover file is deleted below; if the key was created
            // anew, the file belongs to the new segment and stays.
            if (g_root != 0 &&
                __atomic_load_n(&slot->entry->key, __ATOMIC_ACQUIRE) != static_cast<int32_t>(slot->key)) {
                kit::ErrorLockup quiet;
                delete_file = find_entry(slot->key, false) == nullptr;
            }
            kit::ErrorLockup quiet;
            char path[kPathBytes];
            // Built before the slot is cleared, because the path needs its key; the deletion
            // itself waits until the view is closed.
            const bool have_path = delete_file && segment_path(slot->key, path);
            unmap_slot(slot);
            std::memset(slot, 0, sizeof *slot);
            if (have_path) delete_share_file(path);
        } else {
            --slot->open_count;
        }
    }
    T_ReleaseCritMutex(&g_lock);
}

QAV_API int T_MemShareRemove(uint32_t key) {
    if (key == 0) return 1;
    if (lock_created()) {
        T_HoldCritMutex(&g_lock);
        if (g_root != 0 && kit::token_directory_lock()) {
            // Lookup and clearing share one hold of the directory lock, so the entry cannot change
            // hands in between. Slots still open on the key, here or in other processes, notice
            // the cleared key at their next refresh.
            if (DirEntry* entry = find_entry_locked(key, false)) std::memset(entry, 0, sizeof *entry);
            kit::token_directory_unlock();
        }
        T_ReleaseCritMutex(&g_lock);
    }
    char path[kPathBytes];
    if (!segment_path(key, path)) return 0;
    // The result depends on the file alone: a key that was never created gives 1, because a
    // missing file counts as deleted.
    return delete_share_file(path) ? 1 : 0;
}

}  // extern "C"
