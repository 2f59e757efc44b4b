// The memory file system's private contract between its store (memfskit) and its files
// (memfsimp).
//
// Lock order: the store lock, then a record's lock, then the block lock. The block lock alone
// guards the free-block stack and the used-block count, so a record that holds its own lock can
// still take and give back blocks. The saver thread is the only place that saves and evicts
// records; it saves a record only while no caller has a handle open on it, and a caller's open
// waits while the saver works on the record.
#pragma once

#include <atomic>
#include <cstdint>

#include "plat/mapping.h"
#include "qavkit.h"

namespace kit::mfs {

constexpr uint32_t kNoBlock = 0xFFFFFFFFu;
constexpr uint32_t kSavedBit = 0x80000000u;
constexpr uint32_t kNodeEntries = 256;
constexpr uint32_t kNameBytes = 256;  // a name of at most 255 bytes

// Store kinds (bit tests 2 and 4).
constexpr uint32_t kHeap = 1;
constexpr uint32_t kPages = 2;
constexpr uint32_t kFileMapping = 4;

// Errors of the memory file system.
constexpr uint32_t kErrNotRunning = 19801;
constexpr uint32_t kErrNotMemoryFile = 19802;
constexpr uint32_t kErrNoRoom = 19803;
constexpr uint32_t kErrKindSetup = 19812;
constexpr uint32_t kErrSeekPosition = 19818;
constexpr uint32_t kErrSeekRange = 19819;
constexpr uint32_t kErrMap = 19822;
constexpr uint32_t kErrUnmap = 19823;

struct IndexNode {
    uint32_t entries[kNodeEntries];
    uint32_t count;
    IndexNode* next;
};

struct Record {
    tagCRITMUTEX lock;
    char name[kNameBytes];
    // Under the store lock:
    int32_t modified;   // a handle opened it for writing since the saver last looked
    int32_t deleted;    // never saved; its disk file goes with it
    int32_t saving;     // the saver is writing it out; callers' opens wait
    int32_t held_back;  // its last save failed: tried again in the saver's next round
    // The disk name was deleted with the file and nothing here has opened it since, so removing
    // the deleted record need not delete it again.
    std::atomic<int32_t> disk_clean;
    // Under the record lock (read without it by the handles that move in it):
    int32_t on_disk;  // no more blocks are added
    std::atomic<uint64_t> allocated;
    // The file length: every write and every extending seek of a writing handle raises it at
    // once, so bytes beyond it are never file content; truncation lowers it and bumps the cut
    // count, after which each handle takes the lower length over.
    std::atomic<uint64_t> length;
    std::atomic<uint32_t> cuts;
    Record* next;
    tagMFSFILE* handles;
    IndexNode* index;
    uint32_t* last_entry;
    IndexNode* last_node;
    uint32_t block_count;  // entries in the index
};

// The free-block stack: entries cursor .. block_words - 1 of the current list block are free
// block numbers; entry 0 links to the next list block.
struct FreeTop {
    uint32_t current = kNoBlock;
    uint32_t next = kNoBlock;
    uint32_t* address = nullptr;
    uint32_t cursor = 0;
};

struct Store {
    tagCRITMUTEX lock{};
    tagCRITMUTEX block_lock{};
    std::atomic<int32_t> running{0};
    std::atomic<int32_t> quiet{0};
    std::atomic<uint32_t> activity{0};
    std::atomic<uint32_t> used_blocks{0};
    std::atomic<tagHTTHREAD*> thread{nullptr};
    uint32_t kind = 0;
    uint32_t total_kb = 0;
    uint32_t granularity = 0;
    uint32_t block_pages = 0;
    uint32_t block_words = 0;
    uint32_t block_size = 0;
    uint32_t block_mask = 0;
    uint32_t block_count = 0;
    uint32_t file_count = 0;
    char map_path[260] = {};
    uint64_t map_size = 0;
    plat::MemObject memory;  // the page pool or the backing file
    FreeTop free_top;
    void* list_window = nullptr;  // where a page store shows its current list block
    void** blocks = nullptr;
    Record* files = nullptr;
};

extern constinit Store g_store;

// ---- blocks (memfskit) ----

// A free block, or kNoBlock when none is left.
uint32_t pop_block();
// Gives a block back (its top bit is ignored).
void push_block(uint32_t n);
bool has_free_block();
// The address of block n. A page store maps it into *window, reserving one there when null.
unsigned char* map_block(uint32_t n, void** window);
// Undoes map_block; release_window also gives a page store's window back.
bool unmap_block(uint32_t n, unsigned char* address, void** window, bool release_window);

// ---- files (memfsimp) ----

// Open flags.
constexpr int32_t kReadOnly = 1;
constexpr int32_t kAppend = 4;
constexpr int32_t kCreate = 8;
constexpr int32_t kReadWrite = 16;

// The creators with the code of a refusal in *code (0 on success).
tagMFSFILE* open_file(const char* name, int32_t flags, bool must_exist, uint32_t* code);
// The creator's admission check: false (19803 recorded) while the store is busy or 75 % used.
bool admit_new_file(const char* name);
// After a read that came back short: true when it stopped at the end of the file.
bool read_met_end(const tagMFSFILE* file);
void forgive_error(tagMFSFILE* file);
// Deletes the disk file of a name; a missing file is no error (else 17400 with the name).
bool delete_disk_file(const char* name);
// True while the store accepts work.
inline bool store_running() { return g_store.running.load(std::memory_order_acquire) != 0; }

// ---- records (memfsimp), for the saver ----

// Makes records whose save failed eligible again (store lock held by caller).
void release_held_back();
// The first record in list order without an open handle, or null (store lock held by caller);
// the record is marked saving.
Record* idle_record();
// Saves the record to its disk name (no store lock held; the record is marked saving).
void save_record(Record* record);
// Frees a record that has no open handle (store lock held by caller).
void remove_record(Record* record);

}  // namespace kit::mfs

// One open handle of a memory file; used by one thread at a time.
struct tagMFSFILE {
    unsigned char* address;  // where the current block is mapped, or null
    uint32_t block_offset;   // of the position inside the current block
    uint32_t* entry;         // the current block's index entry, or null
    uint64_t block_index;    // the current block's number in the file
    int32_t dirty;           // written into the current block
    tagHTFILE* route;        // the disk file that transfers go to (beyond the blocks), or null
    tagHTFILE* disk;         // the handle's disk file, once opened
    uint64_t length;         // the file length as this handle knows it
    uint64_t position;
    void* window;  // the handle's own window (page stores)
    int32_t flags;
    int32_t error;
    uint32_t cuts;  // the record's cut count when length was last taken over
    kit::mfs::Record* record;
    tagMFSFILE* next;
};
