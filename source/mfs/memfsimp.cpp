// Memory files: named records whose content lives in blocks of the store, and the handles that
// read and write them.
//
// A record's index lists its blocks in file order; an entry's top bit says the block's bytes are
// already in the disk file of the record's name. A handle maps only the block it stands in. When
// the store has no block left (or the disk file existed when the record was made), the part of the
// file beyond the blocks goes through an ordinary file handle on the disk file, which first
// receives every block not yet in it, so the disk file then holds the whole file. Bytes beyond the
// record's length are never content: a write or seek that leaves a gap fills it with zeros first.
#include <cstring>
#include <new>

#include "dirwalk.h"
#include "kit_error.h"
#include "memfs.h"
#include "plat/clock.h"
#include "plat/fs.h"
#include "plat/mapping.h"
#include "qavkit.h"

KIT_MODULE("memfsimp")

namespace kit::mfs {

namespace {

constexpr uint32_t kComparePiece = 1024;
constexpr uint32_t kBusyWaitMs = 1;
constexpr uint32_t kBusyPercent = 75;

Store& S() { return g_store; }
uint32_t block_size() { return S().block_size; }

bool writable(const tagMFSFILE* h) { return (h->flags & kReadOnly) == 0; }

// ---- names and disk files ----

Record* find_record(const char* name) {
    const uint32_t charset = path_charset_now();
    for (Record* r = S().files; r != nullptr; r = r->next) {
        if (same_name(r->name, name, charset)) return r;
    }
    return nullptr;
}

// The disk file behind a handle, opened for the handle's flags without the memory file system.
// A creating handle of a file without blocks empties it; other writing handles open it in place
// (creating it when missing), since blocks already in it must stay, and never for appending,
// since blocks are written into it at their own offsets.
tagHTFILE* open_disk(const char* name, int32_t flags, bool has_blocks) {
    if ((flags & kReadOnly) != 0) return T_OpenFile(name, 1, 0, nullptr, 0);
    if ((flags & kCreate) != 0 && !has_blocks) return T_CreateFile(name, 0, 0, nullptr, 0);
    tagHTFILE* disk = nullptr;
    {
        ErrorLockup quiet;
        disk = T_OpenFile(name, 0, 0, nullptr, 0);
    }
    if (disk == nullptr) disk = T_CreateFile(name, 0, 0, nullptr, 0);
    return disk;
}

// ---- index ----

// The entry of block number index (record lock held); index is below the block count.
uint32_t* entry_at(Record* r, uint64_t index) {
    if (index + 1 == r->block_count) return r->last_entry;
    IndexNode* node = r->index;
    while (index >= kNodeEntries) {
        node = node->next;
        index -= kNodeEntries;
    }
    return &node->entries[index];
}

bool append_entry(Record* r, uint32_t n) {
    if (r->last_node == nullptr || r->last_node->count == kNodeEntries) {
        auto* node = static_cast<IndexNode*>(T_MemAlloc(sizeof(IndexNode), 1));
        if (node == nullptr) return false;
        if (r->last_node == nullptr) {
            r->index = node;
        } else {
            r->last_node->next = node;
        }
        r->last_node = node;
    }
    r->last_entry = &r->last_node->entries[r->last_node->count++];
    *r->last_entry = n;
    ++r->block_count;
    r->allocated.store(r->allocated.load(std::memory_order_relaxed) + block_size(),
                       std::memory_order_release);
    return true;
}

// Adds blocks until the blocks cover offset; without a free block the file goes on on disk.
void grow_blocks(Record* r, uint64_t offset) {
    while (r->allocated.load(std::memory_order_relaxed) <= offset) {
        const uint32_t n = pop_block();
        if (n == kNoBlock) {
            r->on_disk = 1;
            return;
        }
        if (!append_entry(r, n)) {
            push_block(n);
            r->on_disk = 1;
            return;
        }
    }
}

// Calls visit(entry, address, bytes, file offset) for each block below limit, mapping each in
// turn through a window of its own (record lock held); visit returns false to stop.
template <class Visit>
bool walk_blocks(Record* r, uint64_t from, uint64_t limit, Visit visit) {
    void* window = nullptr;
    bool ok = true;
    const uint64_t bs = block_size();
    for (uint64_t index = from / bs; index < r->block_count && index * bs < limit && ok; ++index) {
        uint32_t* entry = entry_at(r, index);
        const uint64_t start = index * bs;
        const uint64_t bytes = limit - start < bs ? limit - start : bs;
        unsigned char* address = nullptr;
        ok = visit(entry, start, bytes, [&]() {
            address = map_block(*entry, &window);
            return address;
        });
        if (address != nullptr) unmap_block(*entry, address, &window, false);
    }
    if (window != nullptr) unmap_block(0, nullptr, &window, true);
    return ok;
}

// Fills [from, to) of the blocks with zeros (record lock held).
void zero_range(Record* r, uint64_t from, uint64_t to) {
    const uint64_t allocated = r->allocated.load(std::memory_order_relaxed);
    if (to > allocated) to = allocated;
    if (from >= to) return;
    walk_blocks(r, from, to, [&](uint32_t* entry, uint64_t start, uint64_t bytes, auto map) {
        unsigned char* address = map();
        if (address == nullptr) return false;
        const uint64_t begin = from > start ? from - start : 0;
        std::memset(address + begin, 0, bytes - begin);
        *entry &= ~kSavedBit;
        return true;
    });
}

// Writes every block not yet in the disk file into it, below limit (record lock held). A short
// write copies the disk file's error flag into error and stops.
bool write_unsaved(Record* r, tagHTFILE* disk, uint64_t limit, int32_t* error) {
    return walk_blocks(r, 0, limit, [&](uint32_t* entry, uint64_t start, uint64_t bytes, auto map) {
        if ((*entry & kSavedBit) != 0) return true;
        unsigned char* address = map();
        if (address == nullptr) {
            *error = 1;
            return false;
        }
        uint64_t at = 0;
        if (T_GetFileOffset(disk, &at) == 0 || at != start) {
            if (T_SeekFile(disk, start) == 0) {
                *error = 1;
                return false;
            }
        }
        if (T_WriteFile(disk, address, static_cast<uint32_t>(bytes)) != bytes) {
            *error = 1;
            return false;
        }
        *entry |= kSavedBit;
        return true;
    });
}

// ---- lengths ----

// Takes the record's length over: a cut since the last look lowers the handle's length.
void take_length(tagMFSFILE* h) {
    Record* r = h->record;
    const uint32_t cuts = r->cuts.load(std::memory_order_acquire);
    const uint64_t length = r->length.load(std::memory_order_acquire);
    if (h->cuts != cuts) {
        h->cuts = cuts;
        h->length = length;
    } else if (h->length < length) {
        h->length = length;
    }
}

void raise_record_length(Record* r, uint64_t end) {
    uint64_t seen = r->length.load(std::memory_order_relaxed);
    while (seen < end && !r->length.compare_exchange_weak(seen, end, std::memory_order_release)) {
    }
}

// The file now reaches end, with content from data_start on: a gap between the old length and
// data_start is zeroed first.
void extend_length(tagMFSFILE* h, uint64_t data_start, uint64_t end) {
    Record* r = h->record;
    if (writable(h)) {
        const uint64_t old = r->length.load(std::memory_order_acquire);
        if (data_start > old) {
            T_HoldCritMutex(&r->lock);
            zero_range(r, old, data_start);
            T_ReleaseCritMutex(&r->lock);
        }
        raise_record_length(r, end);
    }
    if (h->length < end) h->length = end;
}

// ---- positioning ----

void leave_block(tagMFSFILE* h) {
    if (h->entry == nullptr) return;
    if (h->dirty != 0) *h->entry &= ~kSavedBit;
    h->dirty = 0;
    if (h->address != nullptr) unmap_block(*h->entry, h->address, &h->window, false);
    h->address = nullptr;
    h->entry = nullptr;
}

// Moves the handle to offset: into its block, or beyond the blocks onto the disk file.
bool seek_to(tagMFSFILE* h, uint64_t offset) {
    Record* r = h->record;
    const uint64_t bs = block_size();
    h->error = 0;
    T_HoldCritMutex(&r->lock);
    uint64_t allocated = r->allocated.load(std::memory_order_relaxed);
    if (offset >= allocated && writable(h) && h->disk == nullptr && r->on_disk == 0) {
        grow_blocks(r, offset);
        allocated = r->allocated.load(std::memory_order_relaxed);
    }
    const uint64_t index = offset / bs;
    uint32_t* entry = nullptr;
    if (offset < allocated) {
        entry = h->entry != nullptr && h->block_index == index ? h->entry : entry_at(r, index);
    }
    if (entry != h->entry) {
        leave_block(h);
        if (entry != nullptr) {
            h->address = map_block(*entry, &h->window);
            if (h->address == nullptr) {
                T_ReleaseCritMutex(&r->lock);
                h->error = 1;
                return false;
            }
            h->entry = entry;
            h->block_index = index;
        }
    }
    if (entry != nullptr) h->route = nullptr;
    bool ok = true;
    if (entry == nullptr) {
        if (h->disk == nullptr) {
            r->disk_clean.store(0);
            h->disk = open_disk(r->name, h->flags, allocated != 0);
            if (h->disk != nullptr && writable(h)) {
                take_length(h);
                int32_t error = 0;
                if (!write_unsaved(r, h->disk, h->length, &error)) h->error = error;
            }
        }
        T_ReleaseCritMutex(&r->lock);
        if (h->disk == nullptr) {
            h->error = 1;
            return false;
        }
        h->route = h->disk;
        uint64_t at = 0;
        ok = T_SeekFile(h->disk, offset) != 0 && T_GetFileOffset(h->disk, &at) != 0 && at == offset;
        h->position = at;
    } else {
        T_ReleaseCritMutex(&r->lock);
        h->position = offset;
        h->block_offset = static_cast<uint32_t>(offset & S().block_mask);
    }
    take_length(h);
    if (h->length < h->position) extend_length(h, h->position, h->position);
    if (!ok) h->error = 1;
    return ok;
}

// The offset of the handle.
bool position_of(tagMFSFILE* h, uint64_t* out) {
    if (h->route == nullptr) {
        *out = h->position;
        return true;
    }
    return T_GetFileOffset(h->route, out) != 0;
}

bool size_of(tagMFSFILE* h, uint64_t* out) {
    take_length(h);
    if (h->disk == nullptr) {
        *out = h->length;
        return true;
    }
    uint64_t here = 0;
    uint64_t end = 0;
    if (T_GetFileOffset(h->disk, &here) == 0 || T_SeekFileEnd(h->disk) == 0 ||
        T_GetFileOffset(h->disk, &end) == 0 || T_SeekFile(h->disk, here) == 0) {
        return false;
    }
    *out = end > h->length ? end : h->length;
    return true;
}

// ---- records ----

Record* make_record(const char* name) {
    void* block = T_MemAlloc(sizeof(Record), 1);
    if (block == nullptr) return nullptr;
    auto* r = new (block) Record();
    T_CreateCritMutex(&r->lock, 1);
    std::strcpy(r->name, name);
    NativePath native;
    r->on_disk = native.from(name, path_charset_now()) && plat::file_name_exists(native.text) ? 1 : 0;
    Record** tail = &S().files;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = r;
    ++S().file_count;
    return r;
}

tagMFSFILE* make_handle(Record* r, int32_t flags) {
    auto* h = static_cast<tagMFSFILE*>(T_MemAlloc(sizeof(tagMFSFILE), 1));
    if (h == nullptr) return nullptr;
    h->flags = flags;
    h->record = r;
    h->cuts = r->cuts.load();
    h->next = r->handles;
    r->handles = h;
    return h;
}

// Unlinks and frees a handle (store lock held).
void drop_handle(tagMFSFILE* h) {
    Record* r = h->record;
    for (tagMFSFILE** p = &r->handles; *p != nullptr; p = &(*p)->next) {
        if (*p == h) {
            *p = h->next;
            break;
        }
    }
    T_HoldCritMutex(&r->lock);
    leave_block(h);
    T_ReleaseCritMutex(&r->lock);
    if (h->window != nullptr) unmap_block(0, nullptr, &h->window, true);
    if (h->disk != nullptr) T_CloseFile(h->disk);
    T_MemFree(h);
}

bool cut_to(tagMFSFILE* h, uint64_t size, int32_t now) {
    Record* r = h->record;
    uint64_t position = 0;
    if (!position_of(h, &position)) return false;
    bool ok = true;
    T_HoldCritMutex(&r->lock);
    const uint64_t allocated = r->allocated.load(std::memory_order_relaxed);
    if (size < r->length.load()) {
        r->length.store(size, std::memory_order_release);
        r->cuts.fetch_add(1, std::memory_order_release);
    }
    if (size < allocated) {
        if (h->length > size) h->length = size;
        const uint64_t bs = block_size();
        for (uint64_t index = size / bs; index < r->block_count; ++index) *entry_at(r, index) &= ~kSavedBit;
        if (h->dirty != 0 && h->entry != nullptr) *h->entry &= ~kSavedBit;
        if (h->disk != nullptr) {
            T_CloseFile(h->disk);
            h->disk = nullptr;
            h->route = nullptr;
            ok = delete_disk_file(r->name);
        }
    } else if (h->disk != nullptr) {
        ok = T_TruncateFile(h->disk, size, now) != 0;
    }
    T_ReleaseCritMutex(&r->lock);
    take_length(h);
    if (position > size) ok = seek_to(h, size) && ok;
    return ok;
}

uint32_t read_bytes(tagMFSFILE* h, unsigned char* dst, uint32_t count) {
    const uint32_t bs = block_size();
    Record* r = h->record;
    uint32_t done = 0;
    h->error = 0;
    while (done < count) {
        if (h->route != nullptr) {
            const uint32_t got = T_ReadFile(h->route, dst + done, count - done, 0);
            if (got == 0 && T_FileError(h->route) != 0) h->error = 1;
            done += got;
            break;
        }
        take_length(h);
        // Content ends at the record's length too: a reading handle that sought beyond the end
        // knows a longer file, but no bytes were ever written there.
        const uint64_t content = r->length.load(std::memory_order_acquire);
        const uint64_t end = h->length < content ? h->length : content;
        if (h->position >= end) {
            h->error = 1;
            break;
        }
        if (h->entry == nullptr || h->block_offset >= bs) {
            if (!seek_to(h, h->position)) break;
            continue;
        }
        uint64_t want = count - done;
        if (want > bs - h->block_offset) want = bs - h->block_offset;
        bool cut = false;
        if (h->position + want > end) {
            want = end - h->position;
            cut = true;
        }
        std::memcpy(dst + done, h->address + h->block_offset, want);
        h->position += want;
        h->block_offset += static_cast<uint32_t>(want);
        done += static_cast<uint32_t>(want);
        if (cut) {
            h->error = 1;
            break;
        }
    }
    return done;
}

uint32_t write_bytes(tagMFSFILE* h, const unsigned char* src, uint32_t count) {
    const uint32_t bs = block_size();
    uint32_t done = 0;
    h->error = 0;
    if (!writable(h)) {
        KIT_SET_FILE_ERROR(17406, h->record->name);
        h->error = 1;
        return 0;
    }
    while (done < count) {
        if (h->route != nullptr) {
            uint64_t start = 0;
            T_GetFileOffset(h->route, &start);
            const uint32_t put = T_WriteFile(h->route, src + done, count - done);
            if (put != count - done) h->error = 1;
            uint64_t end = 0;
            if (put != 0 && T_GetFileOffset(h->route, &end) != 0) extend_length(h, start, end);
            done += put;
            break;
        }
        if (h->entry == nullptr || h->block_offset >= bs) {
            if (!seek_to(h, h->position)) {
                h->error = 1;
                break;
            }
            continue;
        }
        uint32_t n = count - done;
        if (n > bs - h->block_offset) n = bs - h->block_offset;
        const uint64_t start = h->position;
        if (start > h->record->length.load(std::memory_order_acquire)) extend_length(h, start, start);
        std::memcpy(h->address + h->block_offset, src + done, n);
        h->dirty = 1;
        h->position += n;
        h->block_offset += n;
        done += n;
        raise_record_length(h->record, h->position);
        if (h->length < h->position) h->length = h->position;
    }
    return done;
}

}  // namespace

// ---- shared with the store and the file handle ----

bool delete_disk_file(const char* name) {
    NativePath native;
    if (native.from(name, path_charset_now()) && plat::remove_file_name(native.text)) return true;
    if (plat::err::is_not_found(plat::last_error())) {
        clear_system_error();
        return true;
    }
    KIT_CAPTURE_ERROR(17400, name);
    return false;
}

bool admit_new_file(const char* name) {
    Store& s = S();
    s.activity.fetch_add(1);
    const uint64_t used = s.used_blocks.load();
    if (s.quiet.load() == 0 || s.block_count == 0 || used * 100 / s.block_count >= kBusyPercent) {
        KIT_SET_ERROR(kErrNoRoom, name);
        return false;
    }
    return true;
}

tagMFSFILE* open_file(const char* name, int32_t flags, bool must_exist, uint32_t* code) {
    *code = 0;
    if (name == nullptr) {
        KIT_MARK_ERROR(17400, 803);
        *code = 17400;
        return nullptr;
    }
    if (!store_running()) {
        KIT_SET_ERROR(kErrNotRunning, name);
        *code = kErrNotRunning;
        return nullptr;
    }
    Store& s = S();
    T_HoldCritMutex(&s.lock);
    Record* r = find_record(name);
    // The saver has the record: wait until it is done, then look again (it may be gone).
    while (r != nullptr && r->saving != 0) {
        T_ReleaseCritMutex(&s.lock);
        plat::sleep_ms(kBusyWaitMs);
        T_HoldCritMutex(&s.lock);
        r = find_record(name);
    }
    const bool fresh = r == nullptr;
    if (fresh) {
        uint32_t refusal = 0;
        if (must_exist) {
            refusal = kErrNotMemoryFile;
        } else if (std::strlen(name) >= kNameBytes || !has_free_block()) {
            // A record holds at most 255 bytes of name: a longer one lives on disk.
            refusal = kErrNoRoom;
        }
        if (refusal == 0) {
            r = make_record(name);
            if (r == nullptr) refusal = kErrNoRoom;
        }
        if (refusal != 0) {
            T_ReleaseCritMutex(&s.lock);
            KIT_SET_ERROR(refusal, name);
            *code = refusal;
            return nullptr;
        }
    }
    tagMFSFILE* h = make_handle(r, flags);
    if (h == nullptr) {
        if (fresh) remove_record(r);
        T_ReleaseCritMutex(&s.lock);
        *code = T_GetLastError();
        return nullptr;
    }
    if ((flags & kCreate) != 0 && r->allocated.load() != 0) {
        delete_disk_file(r->name);
        T_HoldCritMutex(&r->lock);
        r->length.store(0);
        r->cuts.fetch_add(1);
        T_ReleaseCritMutex(&r->lock);
        h->cuts = r->cuts.load();
        h->length = 0;
    }
    const bool was_deleted = r->deleted != 0;
    r->deleted = 0;
    r->disk_clean.store(0);
    if (writable(h)) r->modified = 1;
    T_ReleaseCritMutex(&s.lock);
    if ((flags & kCreate) != 0 || was_deleted) cut_to(h, 0, 1);
    if ((flags & kAppend) != 0) {
        T_MFSSeekFileEnd(h);
    } else {
        seek_to(h, 0);
    }
    T_HoldCritMutex(&s.lock);
    if (r->allocated.load() == 0 && h->disk == nullptr) {
        drop_handle(h);
        if (r->handles == nullptr && r->saving == 0) remove_record(r);
        T_ReleaseCritMutex(&s.lock);
        *code = T_GetLastError();
        if (*code == 0) {
            KIT_SET_ERROR(kErrNoRoom, name);
            *code = kErrNoRoom;
        }
        return nullptr;
    }
    T_ReleaseCritMutex(&s.lock);
    take_length(h);
    return h;
}

bool read_met_end(const tagMFSFILE* file) {
    if (file->route != nullptr) return false;
    const uint64_t content = file->record->length.load(std::memory_order_acquire);
    return file->position >= (file->length < content ? file->length : content);
}

void forgive_error(tagMFSFILE* file) { file->error = 0; }

void release_held_back() {
    for (Record* r = S().files; r != nullptr; r = r->next) r->held_back = 0;
}

Record* idle_record() {
    for (Record* r = S().files; r != nullptr; r = r->next) {
        if (r->handles == nullptr && r->saving == 0 && r->held_back == 0) {
            r->saving = 1;
            return r;
        }
    }
    return nullptr;
}

void save_record(Record* r) {
    Store& s = S();
    T_HoldCritMutex(&s.lock);
    r->modified = 0;
    const bool deleted = r->deleted != 0;
    T_ReleaseCritMutex(&s.lock);
    bool saved = true;
    if (!deleted) {
        T_HoldCritMutex(&r->lock);
        const uint64_t length = r->length.load();
        const uint64_t allocated = r->allocated.load();
        const uint64_t limit = length < allocated ? length : allocated;
        r->disk_clean.store(0);
        tagHTFILE* disk = open_disk(r->name, kReadWrite, true);
        if (disk == nullptr) {
            saved = false;
        } else {
            int32_t error = 0;
            saved = T_SeekFile(disk, 0) != 0 && write_unsaved(r, disk, limit, &error);
            if (T_CloseFile(disk) == 0) saved = false;
        }
        T_ReleaseCritMutex(&r->lock);
    }
    T_HoldCritMutex(&s.lock);
    r->saving = 0;
    // A file that could not be saved stays in memory and is tried again, unless the store is
    // closing down: then nothing more can be done for it.
    if (!saved && store_running()) {
        r->modified = 1;
        r->held_back = 1;
    }
    if (r->modified == 0 && r->handles == nullptr) remove_record(r);
    T_ReleaseCritMutex(&s.lock);
}

void remove_record(Record* r) {
    Store& s = S();
    for (Record** p = &s.files; *p != nullptr; p = &(*p)->next) {
        if (*p == r) {
            *p = r->next;
            break;
        }
    }
    T_HoldCritMutex(&r->lock);
    IndexNode* node = r->index;
    while (node != nullptr) {
        for (uint32_t i = 0; i < node->count; ++i) push_block(node->entries[i]);
        IndexNode* next = node->next;
        T_MemFree(node);
        node = next;
    }
    T_ReleaseCritMutex(&r->lock);
    if (r->deleted != 0 && r->disk_clean.load() == 0) delete_disk_file(r->name);
    T_CloseCritMutex(&r->lock);
    r->~Record();
    T_MemFree(r);
    --s.file_count;
}

}  // namespace kit::mfs

using namespace kit;
using namespace kit::mfs;

extern "C" {

QAV_API tagMFSFILE* T_MFSCreateFile(const char* name) {
    if (!admit_new_file(name)) return nullptr;
    uint32_t code = 0;
    return open_file(name, kCreate | kReadWrite, false, &code);
}

QAV_API tagMFSFILE* T_MFSOpenFile(const char* name, int32_t must_exist, int32_t read_only) {
    uint32_t code = 0;
    return open_file(name, read_only != 0 ? kReadOnly : kReadWrite, must_exist != 0, &code);
}

QAV_API tagMFSFILE* T_MFSAppendFile(const char* name) {
    uint32_t code = 0;
    return open_file(name, kAppend | kReadWrite, false, &code);
}

QAV_API int32_t T_MFSCloseFile(tagMFSFILE* file) {
    if (file == nullptr) {
        KIT_MARK_ERROR(17400, 804);
        return 0;
    }
    Store& s = S();
    T_HoldCritMutex(&s.lock);
    take_length(file);
    Record* r = file->record;
    drop_handle(file);
    if (r->handles == nullptr && r->saving == 0 &&
        (r->deleted != 0 || r->allocated.load() == 0 || r->length.load() == 0)) {
        remove_record(r);
    }
    T_ReleaseCritMutex(&s.lock);
    return 1;
}

QAV_API int32_t T_MFSDeleteFile(const char* name) {
    if (name == nullptr) {
        KIT_MARK_ERROR(17400, 805);
        return 0;
    }
    if (!store_running()) {
        KIT_SET_ERROR(kErrNotRunning, name);
        return 0;
    }
    Store& s = S();
    T_HoldCritMutex(&s.lock);
    Record* r = find_record(name);
    const bool existed = r != nullptr;
    bool disk = true;
    if (r != nullptr) {
        r->deleted = 1;
        if (r->handles == nullptr && r->saving == 0) {
            // Its removal deletes the disk file.
            remove_record(r);
        } else if (r->saving != 0) {
            // The saver may be making the disk file again: the removal deletes it once more.
            disk = delete_disk_file(name);
        } else {
            // Handles open the disk file only under the record's lock.
            T_HoldCritMutex(&r->lock);
            disk = delete_disk_file(name);
            r->disk_clean.store(disk ? 1 : 0);
            T_ReleaseCritMutex(&r->lock);
        }
    }
    T_ReleaseCritMutex(&s.lock);
    if (!existed) disk = delete_disk_file(name);
    return existed || disk ? 1 : 0;
}

QAV_API uint32_t T_MFSReadFile(tagMFSFILE* file, void* dst, uint32_t count) {
    if (file == nullptr) {
        KIT_MARK_ERROR(17400, 811);
        return 0;
    }
    return read_bytes(file, static_cast<unsigned char*>(dst), count);
}

QAV_API uint32_t T_MFSWriteFile(tagMFSFILE* file, const void* src, uint32_t count) {
    if (file == nullptr) {
        KIT_MARK_ERROR(17400, 812);
        return 0;
    }
    return write_bytes(file, static_cast<const unsigned char*>(src), count);
}

QAV_API int32_t T_MFSSeekFile(tagMFSFILE* file, uint64_t offset) {
    if (file == nullptr) {
        KIT_MARK_ERROR(17400, 810);
        return 0;
    }
    return seek_to(file, offset) ? 1 : 0;
}

QAV_API int32_t T_MFSSeekFileFore(tagMFSFILE* file, uint64_t count) {
    if (file == nullptr) {
        KIT_MARK_ERROR(17400, 807);
        return 0;
    }
    uint64_t position = 0;
    if (!position_of(file, &position)) {
        KIT_CAPTURE_ERROR(kErrSeekPosition, nullptr);
        return 0;
    }
    if (position + count < position) {
        KIT_CAPTURE_ERROR(kErrSeekRange, nullptr);
        return 0;
    }
    return seek_to(file, position + count) ? 1 : 0;
}

QAV_API int32_t T_MFSSeekFileBack(tagMFSFILE* file, uint64_t count) {
    if (file == nullptr) {
        KIT_MARK_ERROR(17400, 808);
        return 0;
    }
    uint64_t position = 0;
    if (!position_of(file, &position)) {
        KIT_CAPTURE_ERROR(kErrSeekPosition, nullptr);
        return 0;
    }
    if (count > position) {
        KIT_CAPTURE_ERROR(kErrSeekRange, nullptr);
        return 0;
    }
    return seek_to(file, position - count) ? 1 : 0;
}

QAV_API int32_t T_MFSSeekFileEnd(tagMFSFILE* file) {
    if (file == nullptr) {
        KIT_MARK_ERROR(17400, 809);
        return 0;
    }
    uint64_t size = 0;
    if (!size_of(file, &size)) {
        KIT_CAPTURE_ERROR(kErrSeekRange, nullptr);
        return 0;
    }
    return seek_to(file, size) ? 1 : 0;
}

QAV_API int32_t T_MFSGetFileOffset(tagMFSFILE* file, uint64_t* offset) {
    if (file == nullptr) {
        KIT_MARK_ERROR(17400, 806);
        return 0;
    }
    uint64_t position = 0;
    if (!position_of(file, &position)) return 0;
    if (offset != nullptr) *offset = position;
    return 1;
}

QAV_API int32_t T_MFSGetFileSize(tagMFSFILE* file, uint64_t* size) {
    if (file == nullptr) {
        KIT_MARK_ERROR(17400, 814);
        return 0;
    }
    uint64_t bytes = 0;
    if (!size_of(file, &bytes)) return 0;
    if (size != nullptr) *size = bytes;
    return 1;
}

QAV_API int32_t T_MFSEndOfFile(tagMFSFILE* file) {
    if (file == nullptr) {
        KIT_MARK_ERROR(17400, 813);
        return 1;
    }
    if (file->route == nullptr) {
        take_length(file);
        return file->position >= file->length ? 1 : 0;
    }
    return T_EndOfFile(file->route);
}

QAV_API int32_t T_MFSFileError(tagMFSFILE* file) {
    if (file == nullptr) {
        KIT_MARK_ERROR(17400, 816);
        return 0;
    }
    if (file->route != nullptr && T_FileError(file->route) != 0) file->error = 1;
    return file->error;
}

QAV_API int32_t T_MFSTruncateFile(tagMFSFILE* file, uint64_t size, int32_t now) {
    if (file == nullptr) {
        KIT_MARK_ERROR(17400, 815);
        return 0;
    }
    return cut_to(file, size, now) ? 1 : 0;
}

QAV_API int32_t T_MFSCompareFiles(const char* a, const char* b) {
    uint32_t code = 0;
    tagMFSFILE* fa = open_file(a, kReadOnly, false, &code);
    if (fa == nullptr) return 0;
    tagMFSFILE* fb = open_file(b, kReadOnly, false, &code);
    if (fb == nullptr) {
        T_MFSCloseFile(fa);
        return 0;
    }
    // Byte for byte: contents may hold NUL bytes, so no text comparison decides here.
    unsigned char pa[kComparePiece];
    unsigned char pb[kComparePiece];
    int32_t same = 1;
    for (;;) {
        const uint32_t na = read_bytes(fa, pa, kComparePiece);
        const uint32_t nb = read_bytes(fb, pb, kComparePiece);
        if (na != nb || std::memcmp(pa, pb, na) != 0) {
            same = 0;
            break;
        }
        if (na == 0) break;
    }
    T_MFSCloseFile(fa);
    T_MFSCloseFile(fb);
    return same;
}

}  // extern "C"
