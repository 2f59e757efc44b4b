// Memory pools: pieces of large chunks handed out with a bump pointer and freed all together.
//
// A pool's header and its first chunk share the pool's own page-rounded allocation; later chunks
// have the size of that allocation. A fixed-size pool hands out pieces of one unit size and takes
// single units back on a free list; a variable-size pool takes any size. Requests at or above the
// threshold, and requests no chunk could hold, get a block of their own with an 8-byte link in
// front. A reset invalidates every piece at once: with keep, chunks go to a spare list and serve
// the allocations that follow, so a pool that is reset with keep reaches a steady state without
// heap traffic. A pool built with a source file allocates through the tracer: its own
// allocation with the caller's position, its chunks and large blocks with this module's. A pool
// has no lock; one thread uses it at a time.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kit_error.h"
#include "qavkit.h"

KIT_MODULE("memext")

// The pool header, at the start of the pool's own allocation; the first chunk follows it.
struct tagHTMPOOL {
    uint32_t unit;          // size of every piece of a fixed-size pool; 0: variable-size
    uint32_t chunk_size;    // size of every later chunk (= the pool's own allocation)
    uint32_t heap_counter;  // bytes the last allot took from the heap (0: served from the pool)
    uint32_t threshold;     // requests of this size or more get their own block; ~0u: none
    void* large_blocks;     // separately allocated blocks, linked through their first 8 bytes
    void* first_chunk;      // the chunk inside the pool's own allocation
    void* current;          // chunks in use, the current one first
    void* spare;            // chunks kept by a reset
    void* free_units;       // units given back, linked through their first 8 bytes
    uint32_t traced;        // 1: built with a source file
    uint32_t reserved;
};
static_assert(sizeof(tagHTMPOOL) == 64, "the pool header takes 64 bytes");

namespace kit {
namespace {

constexpr uint32_t kHeaderBytes = 64;
constexpr uint32_t kChunkHeader = 16;
constexpr uint32_t kLinkBytes = 8;
constexpr uint32_t kNoThreshold = 0xFFFFFFFFu;
constexpr uint32_t kSmallestUnit = 8;       // a unit must hold the free-list link
constexpr int32_t kSmallestThreshold = 64;  // below this the threshold means nothing
// What the build adds to unit x count: the pool header and the first chunk's header.
constexpr uint32_t kBuildExtra = kHeaderBytes + kChunkHeader;

struct Chunk {
    Chunk* next;
    uint32_t capacity;  // bytes of the chunk counted from its start
    uint32_t used;      // offset of the first free byte; 16 when empty
};
static_assert(sizeof(Chunk) == kChunkHeader);

Chunk* chunk(void* p) { return static_cast<Chunk*>(p); }

void* next_link(void* block) {
    void* next;
    std::memcpy(&next, block, sizeof next);
    return next;
}
void set_link(void* block, void* next) { std::memcpy(block, &next, sizeof next); }

void* heap_alloc(const tagHTMPOOL* pool, uint64_t size, int zero) {
    if (pool->traced != 0) return T_MemTraceAlloc(size, zero, kKitModule, __LINE__);
    return T_MemAlloc(size, zero);
}

// The used offset raised to the alignment that the code's low three bits ask for: 0 a multiple
// of 8, 4 of 4, 2 and 6 of 2, odd codes none (the table holds the step less one).
constexpr uint8_t kAlignMask[8] = {7, 0, 1, 0, 3, 0, 1, 0};

uint64_t aligned_offset(uint32_t used, uint32_t alignment) {
    const uint64_t mask = kAlignMask[alignment & 7u];
    return (uint64_t{used} + mask) & ~mask;
}

void* piece(void* start, uint32_t size, int zero) {
    if (zero != 0) std::memset(start, 0, size);
    return start;
}

// A chunk begins at data offset 16 with size bytes taken.
void* start_chunk(tagHTMPOOL* pool, Chunk* c, uint32_t size, int zero) {
    c->next = chunk(pool->current);
    c->used = kChunkHeader + size;
    pool->current = c;
    return piece(reinterpret_cast<char*>(c) + kChunkHeader, size, zero);
}

void* allot_large(tagHTMPOOL* pool, uint32_t size, int zero) {
    const uint64_t total = uint64_t{size} + kLinkBytes;
    void* block = heap_alloc(pool, total, zero);
    if (block == nullptr) return nullptr;
    set_link(block, pool->large_blocks);
    pool->large_blocks = block;
    pool->heap_counter += static_cast<uint32_t>(total);
    return static_cast<char*>(block) + kLinkBytes;
}

// Past the current chunk: a spare chunk, a new chunk, or a block of its own.
void* allot_slow(tagHTMPOOL* pool, uint32_t size, int zero) {
    if (size < pool->threshold) {
        const uint64_t need = uint64_t{size} + kChunkHeader;
        if (pool->spare != nullptr) {
            Chunk* c = chunk(pool->spare);
            if (c->capacity >= need) {
                pool->spare = c->next;
                return start_chunk(pool, c, size, zero);
            }
        } else if (pool->chunk_size >= need) {
            void* block = heap_alloc(pool, pool->chunk_size, zero);
            if (block == nullptr) return nullptr;
            Chunk* c = chunk(block);
            c->capacity = pool->chunk_size;
            pool->heap_counter += pool->chunk_size;
            return start_chunk(pool, c, size, zero);
        }
    }
    return allot_large(pool, size, zero);
}

void free_large_blocks(tagHTMPOOL* pool) {
    void* block = pool->large_blocks;
    while (block != nullptr) {
        void* next = next_link(block);
        T_MemFree(block);
        block = next;
    }
    pool->large_blocks = nullptr;
}

// Frees a list of chunks, leaving the first chunk (it lives inside the pool's allocation).
void free_chunks(tagHTMPOOL* pool, Chunk* c) {
    while (c != nullptr) {
        Chunk* next = c->next;
        if (c != pool->first_chunk) T_MemFree(c);
        c = next;
    }
}

}  // namespace
}  // namespace kit

extern "C" {

QAV_API tagHTMPOOL* T_MemPoolBuild(uint32_t unit, uint32_t count, int32_t threshold, uint32_t** counter,
                                   const char* file, int32_t line) {
    using namespace kit;
    if (counter != nullptr) *counter = nullptr;
    const bool traced = file != nullptr && *file != '\0';
    const uint64_t bytes = uint64_t{unit} * count;
    // The whole allocation must stay a 32-bit size once rounded up to the page granularity.
    const uint64_t limit = 0xFFFFFFFFu - kBuildExtra - 2 * uint64_t{T_MemPagesize()};
    if (bytes == 0 || bytes > limit) {
        T_SetLastMarkError(17496, 11, traced ? file : nullptr, traced ? line : 0);
        return nullptr;
    }
    uint64_t allocated = 0;
    void* block = traced ? T_MemTracePagealloc(nullptr, 0, bytes + kBuildExtra, &allocated, file, line)
                         : T_MemPagealloc(nullptr, 0, bytes + kBuildExtra, &allocated);
    if (block == nullptr) return nullptr;
    auto* pool = static_cast<tagHTMPOOL*>(block);
    std::memset(pool, 0, sizeof *pool);
    pool->unit = unit < kSmallestUnit ? 0 : unit;
    pool->chunk_size = static_cast<uint32_t>(allocated);
    pool->heap_counter = pool->chunk_size;
    pool->threshold = threshold < kSmallestThreshold ? kNoThreshold : static_cast<uint32_t>(threshold);
    Chunk* first = chunk(static_cast<char*>(block) + kHeaderBytes);
    first->next = nullptr;
    first->capacity = pool->chunk_size - kHeaderBytes;
    first->used = kChunkHeader;
    pool->first_chunk = first;
    pool->current = first;
    pool->traced = traced ? 1 : 0;
    if (counter != nullptr) *counter = &pool->heap_counter;
    return pool;
}

QAV_API void* T_MemPoolAllot(tagHTMPOOL* pool, uint32_t size, int zero, uint32_t alignment) {
    using namespace kit;
    if (pool == nullptr || size == 0) [[unlikely]] {
        if (pool != nullptr) pool->heap_counter = 0;
        KIT_MARK_ERROR(17496, 12);
        return nullptr;
    }
    pool->heap_counter = 0;
    if (pool->unit != 0) [[unlikely]] {
        if (size != pool->unit) {
            KIT_MARK_ERROR(17496, 14);
            return nullptr;
        }
        if (pool->free_units != nullptr) {
            void* unit = pool->free_units;
            pool->free_units = next_link(unit);
            return piece(unit, size, zero);
        }
    }
    // Requests at or above the threshold always get a block of their own, even when the
    // current chunk could still hold them. A chunk's capacity never exceeds the chunk size, so
    // a piece that fits the current chunk fits both.
    Chunk* c = chunk(pool->current);
    const uint64_t offset = aligned_offset(c->used, alignment);
    if (size < pool->threshold && offset + size <= c->capacity) [[likely]] {
        c->used = static_cast<uint32_t>(offset + size);
        return piece(reinterpret_cast<char*>(c) + offset, size, zero);
    }
    return allot_slow(pool, size, zero);
}

QAV_API void* T_MemPoolReuse(tagHTMPOOL* pool, void* unit) {
    if (pool == nullptr || unit == nullptr || pool->unit == 0) return nullptr;
    kit::set_link(unit, pool->free_units);
    pool->free_units = unit;
    return nullptr;
}

QAV_API void T_MemPoolReset(tagHTMPOOL* pool, int keep) {
    using namespace kit;
    if (pool == nullptr) return;
    if (keep != 0) {
        // The current list goes onto the spare list one by one, so the oldest chunk, the first
        // one, ends on top and becomes the only current chunk again.
        Chunk* c = chunk(pool->current);
        while (c != nullptr) {
            Chunk* next = c->next;
            c->next = chunk(pool->spare);
            pool->spare = c;
            c = next;
        }
        Chunk* top = chunk(pool->spare);
        pool->spare = top->next;
        pool->current = top;
    } else {
        free_chunks(pool, chunk(pool->current));
        free_chunks(pool, chunk(pool->spare));
        pool->spare = nullptr;
        pool->current = pool->first_chunk;
    }
    free_large_blocks(pool);
    Chunk* current = chunk(pool->current);
    current->next = nullptr;
    current->used = kChunkHeader;
    pool->free_units = nullptr;
}

QAV_API void T_MemPoolClose(tagHTMPOOL* pool) {
    if (pool == nullptr) return;
    T_MemPoolReset(pool, 0);
    T_MemFree(pool);
}

}  // extern "C"
