// The memory file system's store: one process-wide pool of equal blocks, taken from the heap,
// from a page pool mapped into windows only while used, or from a file mapping.
//
// Free block numbers live inside free blocks: the current list block holds them from the cursor
// to its end and links to the next list block in entry 0, so the stack costs no memory of its own
// and a list block that has no entries left is handed out itself. The saver thread wakes every five
// seconds; when no file was created meanwhile, it saves the closed files one by one to their disk
// names and removes them. Clean-up waits for it, and it ends only when every file is gone.
#include <cstring>

#include "dirwalk.h"
#include "kit_error.h"
#include "memfs.h"
#include "plat/clock.h"
#include "plat/error.h"
#include "plat/mapping.h"
#include "plat/sys.h"
#include "qavkit.h"

KIT_MODULE("memfskit")

namespace kit::mfs {

constinit Store g_store;

namespace {

constexpr uint32_t kDefaultBlockBytes = 0x10000;
constexpr uint32_t kLargeStoreKb = 0x100000;  // 1 GiB and more: blocks of at least 64 KiB
constexpr uint32_t kSleepSteps = 50;          // of 100 ms: five seconds
constexpr uint32_t kSleepStepMs = 100;
constexpr uint32_t kEvictPauseMs = 5;
constexpr uint32_t kCleanupPollMs = 10;

// Set by T_StartupMFS once it has started the store.
constinit std::atomic<int32_t> g_front_started{0};

Store& S() { return g_store; }

bool running() { return S().running.load(std::memory_order_acquire) != 0; }

uint64_t block_offset_of(uint32_t n) { return static_cast<uint64_t>(n) * S().block_size; }

// ---- mapping ----

unsigned char* map_checked(uint32_t n, void** window) {
    Store& s = S();
    if ((s.kind & kPages) != 0) {
        bool reserved = false;
        if (*window == nullptr) {
            *window = plat::window_reserve(s.block_size);
            if (*window == nullptr) return nullptr;
            reserved = true;
        }
        if (!plat::window_map(&s.memory, *window, block_offset_of(n), s.block_size)) {
            if (reserved) {
                plat::window_release(*window, s.block_size);
                *window = nullptr;
            }
            return nullptr;
        }
        return static_cast<unsigned char*>(*window);
    }
    if ((s.kind & kFileMapping) != 0) {
        return static_cast<unsigned char*>(plat::view_map(&s.memory, block_offset_of(n), s.block_size));
    }
    return static_cast<unsigned char*>(s.blocks[n]);
}

// The current list block's entries, mapped while it is current.
void map_list_block(uint32_t n) {
    FreeTop& top = S().free_top;
    top.address = reinterpret_cast<uint32_t*>(map_block(n, &S().list_window));
}

void unmap_list_block() {
    FreeTop& top = S().free_top;
    if (top.current != kNoBlock && top.address != nullptr) {
        unmap_block(top.current, reinterpret_cast<unsigned char*>(top.address), &S().list_window, false);
    }
    top.address = nullptr;
}

// ---- start-up steps ----

uint32_t default_kind() { return plat::kPagePoolAvailable ? kPages : kHeap; }

void reset_store() {
    Store& s = S();
    s.running.store(0);
    s.quiet.store(0);
    s.activity.store(0);
    s.used_blocks.store(0);
    s.thread.store(nullptr);
    s.kind = s.total_kb = s.granularity = s.block_pages = s.block_words = 0;
    s.block_size = s.block_mask = s.block_count = s.file_count = 0;
    std::memset(s.map_path, 0, sizeof s.map_path);
    s.map_size = 0;
    s.memory = plat::MemObject{};
    s.free_top = FreeTop{};
    s.list_window = nullptr;
    s.blocks = nullptr;
    s.files = nullptr;
}

void size_blocks(uint32_t total_kb, uint32_t block_size) {
    Store& s = S();
    s.granularity = (s.kind & kFileMapping) != 0 && (s.kind & kPages) == 0 ? plat::allocation_granularity()
                                                                           : plat::page_size();
    s.block_pages = block_size / s.granularity;
    if (s.block_pages == 0 || (block_size <= kDefaultBlockBytes && total_kb >= kLargeStoreKb)) {
        s.block_pages = kDefaultBlockBytes / s.granularity;
        if (s.block_pages == 0) s.block_pages = 1;
    }
    s.block_size = s.block_pages * s.granularity;
    s.block_mask = s.block_size - 1;
    s.block_words = s.block_size / 4;
    s.block_count = total_kb / (s.block_size / 1024);
    // Block numbers stay below the saved bit of the file indexes.
    if (s.block_count >= kSavedBit) s.block_count = kSavedBit - 1;
    s.total_kb = total_kb;
}

bool open_backing_file(const char* path) {
    Store& s = S();
    const size_t length = std::strlen(path);
    if (length >= sizeof s.map_path) {
        plat::set_last_error(206);
        KIT_CAPTURE_ERROR(kErrKindSetup, path);
        return false;
    }
    std::memcpy(s.map_path, path, length + 1);
    s.map_size = static_cast<uint64_t>(s.block_count) * s.block_size;
    NativePath native;
    if (!native.from(path, path_charset_now())) {
        KIT_CAPTURE_ERROR(kErrKindSetup, path);
        return false;
    }
    if (!plat::backing_create(native.text, s.map_size, &s.memory)) {
        KIT_CAPTURE_ERROR(kErrKindSetup, path);
        return false;
    }
    return true;
}

bool open_page_pool() {
    Store& s = S();
    if (!plat::pool_open(static_cast<uint64_t>(s.block_count) * s.block_size, &s.memory)) {
        KIT_CAPTURE_ERROR(kErrKindSetup, "AWE Function Unsupported, NT 5.0 Required.");
        return false;
    }
    return true;
}

// Obtains every block it can; the store then counts only those (the first that cannot be had
// ends the table, so block numbers stay dense).
void acquire_blocks() {
    Store& s = S();
    ErrorLockup quiet;
    s.blocks = static_cast<void**>(T_MemAlloc(static_cast<uint64_t>(s.block_count) * sizeof(void*) + 1, 1));
    uint32_t obtained = 0;
    if (s.blocks != nullptr) {
        for (; obtained < s.block_count; ++obtained) {
            if ((s.kind & kPages) != 0) {
                if (!plat::pool_commit(&s.memory, block_offset_of(obtained), s.block_size)) break;
                s.blocks[obtained] = &s.memory;
            } else if ((s.kind & kFileMapping) != 0) {
                if (block_offset_of(obtained) + s.block_size > s.map_size) break;
                s.blocks[obtained] = &s.memory;
            } else {
                void* block = T_MemAlloc(s.block_size, 1);
                if (block == nullptr) break;
                s.blocks[obtained] = block;
            }
        }
    }
    s.block_count = obtained;
    // Pushed from the highest number down, so blocks are handed out lowest first.
    s.used_blocks.store(obtained);
    for (uint32_t n = obtained; n-- > 0;) push_block(n);
    s.used_blocks.store(0);
    s.total_kb = static_cast<uint32_t>(static_cast<uint64_t>(s.block_count) * s.block_size / 1024);
}

void release_blocks() {
    Store& s = S();
    unmap_list_block();
    if ((s.kind & kPages) != 0 && s.list_window != nullptr) {
        plat::window_release(s.list_window, s.block_size);
        s.list_window = nullptr;
    }
    s.free_top = FreeTop{};
    if (s.blocks != nullptr) {
        for (uint32_t n = 0; n < s.block_count; ++n) {
            if (s.blocks[n] == nullptr) continue;
            if ((s.kind & kPages) != 0) {
                plat::pool_decommit(&s.memory, block_offset_of(n), s.block_size);
            } else if ((s.kind & kFileMapping) == 0) {
                T_MemFree(s.blocks[n]);
            }
        }
        s.blocks = static_cast<void**>(T_MemFree(s.blocks));
    }
    plat::mem_close(&s.memory);
    if ((s.kind & kFileMapping) != 0 && (s.kind & kPages) == 0 && s.map_path[0] != '\0') {
        // The name went when the file was made; one that is back belongs to the store's path.
        delete_one(s.map_path, false, path_charset_now());
    }
}

// ---- the saver ----

bool has_files() {
    T_HoldCritMutex(&S().lock);
    const bool any = S().files != nullptr;
    T_ReleaseCritMutex(&S().lock);
    return any;
}

// Saves and removes closed files while nothing else happens.
void evict_loop() {
    Store& s = S();
    for (;;) {
        const bool idle = s.activity.load() == 0;
        s.quiet.store(idle ? 1 : 0);
        if (!idle && running()) return;
        T_HoldCritMutex(&s.lock);
        Record* record = idle_record();
        T_ReleaseCritMutex(&s.lock);
        if (record == nullptr) return;
        s.quiet.store(0);
        save_record(record);
        plat::sleep_ms(kEvictPauseMs);
    }
}

uint16_t saver(void*) {
    Store& s = S();
    for (;;) {
        s.activity.store(0);
        T_HoldCritMutex(&s.lock);
        release_held_back();
        T_ReleaseCritMutex(&s.lock);
        for (uint32_t step = 0; step < kSleepSteps && running(); ++step) plat::sleep_ms(kSleepStepMs);
        if (!running()) {
            if (!has_files()) break;
            // Clean-up waits for files that are still open: look again shortly.
            plat::sleep_ms(kCleanupPollMs);
        }
        evict_loop();
    }
    s.quiet.store(0);
    return 0;
}

}  // namespace

// ---- blocks ----

void push_block(uint32_t n) {
    Store& s = S();
    n &= ~kSavedBit;
    if (n >= s.block_count) {
        KIT_MARK_ERROR(17400, 850);
        return;
    }
    T_HoldCritMutex(&s.block_lock);
    FreeTop& top = s.free_top;
    if (top.current != kNoBlock && top.cursor > 1) {
        top.address[--top.cursor] = n;
    } else {
        const uint32_t old = top.current;
        unmap_list_block();
        top.current = n;
        map_list_block(n);
        if (top.address != nullptr) top.address[0] = old;
        top.next = old;
        top.cursor = s.block_words;
    }
    s.used_blocks.fetch_sub(1);
    T_ReleaseCritMutex(&s.block_lock);
}

uint32_t pop_block() {
    Store& s = S();
    T_HoldCritMutex(&s.block_lock);
    FreeTop& top = s.free_top;
    uint32_t n = kNoBlock;
    if (top.current != kNoBlock) {
        if (top.cursor < s.block_words) {
            n = top.address[top.cursor++];
        } else {
            // No entries left: the list block itself goes, and the next one becomes current.
            n = top.current;
            unmap_list_block();
            top.current = top.next;
            if (top.current != kNoBlock) {
                map_list_block(top.current);
                top.next = top.address != nullptr ? top.address[0] : kNoBlock;
                top.cursor = 1;
            } else {
                top.next = kNoBlock;
                top.cursor = 0;
            }
        }
        s.used_blocks.fetch_add(1);
    }
    T_ReleaseCritMutex(&s.block_lock);
    return n;
}

bool has_free_block() {
    T_HoldCritMutex(&S().block_lock);
    const bool any = S().free_top.current != kNoBlock;
    T_ReleaseCritMutex(&S().block_lock);
    return any;
}

unsigned char* map_block(uint32_t n, void** window) {
    n &= ~kSavedBit;
    if (n >= S().block_count) {
        KIT_MARK_ERROR(17400, 851);
        return nullptr;
    }
    unsigned char* address = map_checked(n, window);
    if (address == nullptr) KIT_CAPTURE_ERROR(kErrMap, "T_MFSMapMemBlock");
    return address;
}

bool unmap_block(uint32_t n, unsigned char* address, void** window, bool release_window) {
    Store& s = S();
    n &= ~kSavedBit;
    if (n >= s.block_count) {
        KIT_MARK_ERROR(17400, 852);
        return false;
    }
    if ((s.kind & kPages) != 0) {
        bool ok = true;
        if (*window != nullptr) {
            if (!plat::window_clear(*window, s.block_size)) {
                KIT_CAPTURE_ERROR(kErrUnmap, "T_MFSUnMapMemBlock");
                ok = false;
            }
            if (release_window) {
                plat::window_release(*window, s.block_size);
                *window = nullptr;
            }
        }
        return ok;
    }
    if ((s.kind & kFileMapping) != 0 && address != nullptr && !plat::view_unmap(address, s.block_size)) {
        KIT_CAPTURE_ERROR(kErrUnmap, "T_MFSUnMapMemBlock");
        return false;
    }
    return true;
}

}  // namespace kit::mfs

using namespace kit;
using namespace kit::mfs;

extern "C" {

QAV_API int32_t T_MFSStartup(uint32_t total_kb, uint32_t block_size, const char* path, uint32_t kind) {
    Store& s = S();
    if (total_kb == 0) {
        KIT_MARK_ERROR(17400, 800);
        return 0;
    }
    // A running store keeps its files: a second start-up leaves it as it is.
    if (s.thread.load() != nullptr) return 1;
    T_MultithreadEnable(1);
    reset_store();
    s.kind = kind >= kHeap && kind <= kFileMapping ? kind : default_kind();
    size_blocks(total_kb, block_size);
    if ((s.kind & kPages) != 0) {
        // Pages outside the address space need no privilege here.
        if (!open_page_pool()) return 0;
    } else if ((s.kind & kFileMapping) != 0) {
        if (path == nullptr || *path == '\0') {
            KIT_MARK_ERROR(17400, 802);
            return 0;
        }
        if (!open_backing_file(path)) return 0;
    }
    T_CreateCritMutex(&s.lock, 1);
    T_CreateCritMutex(&s.block_lock, 1);
    T_HoldCritMutex(&s.lock);
    acquire_blocks();
    s.running.store(1);
    s.quiet.store(1);
    tagHTTHREAD* thread = nullptr;
    if (T_CreateNewThread(saver, nullptr, 0, &thread) == 0 || T_CheckThreadActive(thread) == 0) {
        if (thread != nullptr) T_CloseThreadHandle(thread);
        thread = nullptr;
        s.running.store(0);
    }
    s.thread.store(thread);
    T_ReleaseCritMutex(&s.lock);
    if (thread == nullptr) {
        T_MFSCleanup();
        return 0;
    }
    return 1;
}

QAV_API int32_t T_MFSCleanup(void) {
    Store& s = S();
    g_front_started.store(0);
    if (s.lock.state == 0) return 1;  // never started
    s.running.store(0);
    tagHTTHREAD* thread = s.thread.load();
    if (thread != nullptr) {
        while (T_CheckThreadActive(thread) != 0) plat::sleep_ms(kCleanupPollMs);
        T_CloseThreadHandle(thread);
        s.thread.store(nullptr);
    }
    if (T_HoldCritMutex(&s.lock) == 0) return 0;
    release_blocks();
    s.block_count = 0;
    s.total_kb = 0;
    T_ReleaseCritMutex(&s.lock);
    T_CloseCritMutex(&s.block_lock);
    T_CloseCritMutex(&s.lock);
    std::memset(&s.lock, 0, sizeof s.lock);
    std::memset(&s.block_lock, 0, sizeof s.block_lock);
    return 1;
}

QAV_API int32_t T_StartupMFS(uint32_t total_kb, uint32_t block_size, const char* kind) {
    if (g_front_started.load() != 0) return 1;
    uint32_t code = 0;
    if (kind != nullptr && *kind != '\0') {
        if (TSTRCMPI(kind, "AWE") == 0) {
            code = kPages;
        } else if (TSTRCMPI(kind, "RAM") == 0) {
            code = kHeap;
        } else {
            code = kFileMapping;
        }
    }
    const int32_t result = T_MFSStartup(total_kb, block_size, code == kFileMapping ? kind : nullptr, code);
    g_front_started.store(result != 0 ? 1 : 0);
    return result;
}

QAV_API void T_CleanupMFS(void) {
    if (g_front_started.exchange(0) != 0) T_MFSCleanup();
}

QAV_API int32_t T_MFSCheckActive(void) { return S().thread.load() != nullptr ? 1 : 0; }

QAV_API uint32_t T_MFSFreeMemoySize(void) {
    Store& s = S();
    if (s.thread.load() == nullptr) return 0;
    return (s.block_count - s.used_blocks.load()) * (s.block_size / 1024);
}

}  // extern "C"
