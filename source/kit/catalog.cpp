// Catalogs: sparse arrays from 32-bit record numbers (from a base upwards) to records.
//
// Storage is a radix tree of 2048-slot nodes of 8 bytes, allocated zero-filled along the paths of
// the numbers written: a tree of depth 1 holds offsets below 2^11, depth 2 below 2^22 and depth 3
// every 32-bit offset, and it grows in height by putting a node on top whose slot 0 holds the old
// root. A leaf slot holds a record of 1 to 8 bytes itself (all zero: no record), a pointer to a
// fixed-size record in the catalog's memory pool, or a pointer to the first chunk of a
// variable-length record in the write blocks. Variable-length records are written once, each as
// one chunk behind a compressed length or, when the newest block cannot hold it, split into
// chunks that point to the next one; reading a split record joins it in a read buffer. A catalog
// is used by one thread at a time; the level tables are process-wide and filled once at start-up.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kit_error.h"
#include "qavkit.h"

KIT_MODULE("catalog")

namespace kit {
namespace {

constexpr uint32_t kSlots = 2048;
constexpr uint32_t kSlotBits = 11;
constexpr uint32_t kNodeBytes = kSlots * 8;
constexpr int32_t kMaxDepth = 3;
constexpr uint32_t kInlineLimit = 8;  // records up to this size live in the slots

constexpr uint32_t kBlockBytes = 16384;
constexpr uint32_t kBlockHeader = 12;  // previous block (8), bytes used in the data area (4)
constexpr uint32_t kBlockData = kBlockBytes - kBlockHeader;
constexpr uint32_t kNextBytes = 8;  // the pointer of a continued chunk
constexpr uint32_t kReadGranule = 1024;

// Shifts and masks by depth (index 1 to 3), filled once by T_CatalogInit.
uint32_t g_shift[kMaxDepth + 1];
uint32_t g_mask[kMaxDepth + 1];
int32_t g_levels_ready = 0;

// Library start-up fills the tables before any caller runs; the atomic accesses keep a late
// first call from two threads at once (each storing the same values) well defined.
void fill_levels() {
    if (__atomic_load_n(&g_levels_ready, __ATOMIC_ACQUIRE) != 0) return;
    for (int32_t d = 1; d <= kMaxDepth; ++d) {
        const uint32_t shift = kSlotBits * static_cast<uint32_t>(d - 1);
        __atomic_store_n(&g_shift[d], shift, __ATOMIC_RELAXED);
        __atomic_store_n(&g_mask[d], (1u << shift) - 1, __ATOMIC_RELAXED);
    }
    __atomic_store_n(&g_levels_ready, 1, __ATOMIC_RELEASE);
}

uint32_t shift_of(int32_t depth) { return __atomic_load_n(&g_shift[depth], __ATOMIC_RELAXED); }
uint32_t mask_of(int32_t depth) { return __atomic_load_n(&g_mask[depth], __ATOMIC_RELAXED); }

using Node = void*;  // a node is an array of kSlots slots

Node* slots(void* node) { return static_cast<Node*>(node); }

void* new_node(tagS_CataDesc* desc) {
    void* node = T_MemAlloc(kNodeBytes, 1);
    if (node != nullptr) desc->bytes_allocated += kNodeBytes;
    return node;
}

// The leaf slot of a number, or null: absent without create, or an allocation failed.
void* find_slot(tagS_CataDesc* desc, uint32_t number, bool create) {
    if (desc->root == nullptr) {
        if (!create) return nullptr;
        desc->root = new_node(desc);
        if (desc->root == nullptr) return nullptr;
        desc->depth = 1;
    }
    for (;;) {
        uint32_t offset = number - desc->base;
        void* node = desc->root;
        int32_t depth = desc->depth;
        bool too_low = false;
        while (depth > 1) {
            const uint32_t index = offset >> shift_of(depth);
            if (index >= kSlots) {
                too_low = true;
                break;
            }
            Node& child = slots(node)[index];
            if (child == nullptr) {
                if (!create) return nullptr;
                child = new_node(desc);
                if (child == nullptr) return nullptr;
            }
            offset &= mask_of(depth);
            node = child;
            --depth;
        }
        if (!too_low && offset < kSlots) return &slots(node)[offset];
        if (!create) return nullptr;
        void* top = new_node(desc);
        if (top == nullptr) return nullptr;
        slots(top)[0] = desc->root;
        desc->root = top;
        ++desc->depth;
    }
}

bool slot_empty(const void* slot, uint32_t size) {
    static const unsigned char kZero[kInlineLimit] = {};
    return std::memcmp(slot, kZero, size) == 0;
}

void* load_pointer(const void* p) {
    void* v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
void store_pointer(void* p, const void* v) { std::memcpy(p, &v, sizeof v); }

// ---- Variable-length records ----

struct Block {
    unsigned char bytes[kBlockBytes];
    void* previous() const { return load_pointer(bytes); }
    uint32_t used() const {
        uint32_t u;
        std::memcpy(&u, bytes + 8, 4);
        return u;
    }
    void set_used(uint32_t u) { std::memcpy(bytes + 8, &u, 4); }
    unsigned char* data() { return bytes + kBlockHeader; }
    unsigned char* end() { return data() + used(); }
    uint32_t room() const { return kBlockData - used(); }
};

Block* newest(tagS_CataDesc* desc) { return static_cast<Block*>(desc->write_block); }

Block* start_block(tagS_CataDesc* desc) {
    auto* block = static_cast<Block*>(T_MemAlloc(kBlockBytes, 0));
    if (block == nullptr) return nullptr;
    store_pointer(block->bytes, desc->write_block);
    block->set_used(0);
    desc->write_block = block;
    desc->bytes_allocated += kBlockBytes;
    return block;
}

uint32_t header_size(uint32_t value) { return T_CompressINT32(value, nullptr); }

// Writes one chunk at p: header, the next pointer when continued, the bytes. Returns its size.
uint32_t write_chunk(unsigned char* p, const unsigned char* data, uint32_t length, const void* next) {
    const uint32_t continued = next != nullptr ? 1 : 0;
    uint32_t n = T_CompressINT32(length * 2 + continued, p);
    if (continued != 0) {
        store_pointer(p + n, next);
        n += kNextBytes;
    }
    if (length != 0 && data != nullptr)
        std::memcpy(p + n, data, length);  // an empty record may come without data
    return n + length;
}

int write_variable(tagS_CataDesc* desc, void* slot, const unsigned char* data, uint32_t length) {
    if (load_pointer(slot) != nullptr) return 1;  // written once
    if (desc->write_block == nullptr && start_block(desc) == nullptr) return 0;
    Block* block = newest(desc);
    if (block->room() >= uint64_t{length} + header_size(length * 2)) {
        unsigned char* chunk = block->end();
        block->set_used(block->used() + write_chunk(chunk, data, length, nullptr));
        store_pointer(slot, chunk);
        return 1;
    }
    // Split: fill the room left with continued chunks, block after block, until the rest fits.
    unsigned char* first = nullptr;
    while (newest(desc)->room() < uint64_t{length} + header_size(length * 2)) {
        Block* old = newest(desc);
        int64_t room = old->room();
        Block* fresh = start_block(desc);
        if (fresh == nullptr) return 0;
        room -= header_size(length * 2 + 1);
        if (room - kNextBytes > 0) {
            const auto part = static_cast<uint32_t>(room - kNextBytes);
            unsigned char* chunk = old->end();
            old->set_used(old->used() + write_chunk(chunk, data, part, fresh->data()));
            if (first == nullptr) first = chunk;
            data += part;
            length -= part;
        }
    }
    Block* last = newest(desc);
    unsigned char* chunk = last->end();
    last->set_used(last->used() + write_chunk(chunk, data, length, nullptr));
    store_pointer(slot, first != nullptr ? first : chunk);
    return 1;
}

struct ChunkView {
    const unsigned char* bytes;
    uint32_t length;
    const unsigned char* next;  // null for the last chunk
};

ChunkView read_chunk(const unsigned char* p) {
    uint32_t value = 0;
    const uint32_t n = T_UncompressINT32(p, &value);
    ChunkView view{p + n, value >> 1, nullptr};
    if ((value & 1) != 0) {
        view.next = static_cast<const unsigned char*>(load_pointer(p + n));
        view.bytes += kNextBytes;
    }
    return view;
}

int32_t read_variable(tagS_CataDesc* desc, const void* slot, const void** out) {
    const auto* start = static_cast<const unsigned char*>(load_pointer(slot));
    if (start == nullptr) return 0;
    ChunkView view = read_chunk(start);
    if (view.next == nullptr) {
        if (out != nullptr) *out = view.bytes;
        return static_cast<int32_t>(view.length);
    }
    uint64_t total = 0;
    for (ChunkView v = view;; v = read_chunk(v.next)) {
        total += v.length;
        if (v.next == nullptr) break;
    }
    if (total > desc->read_buffer_size) {
        const uint64_t size = (total + kReadGranule - 1) / kReadGranule * kReadGranule;
        void* grown = T_MemRealloc(desc->read_buffer, size);
        if (grown == nullptr) return -1;
        desc->read_buffer = grown;
        desc->read_buffer_size = static_cast<uint32_t>(size);
    }
    auto* to = static_cast<unsigned char*>(desc->read_buffer);
    for (ChunkView v = view;; v = read_chunk(v.next)) {
        std::memcpy(to, v.bytes, v.length);
        to += v.length;
        if (v.next == nullptr) break;
    }
    if (out != nullptr) *out = desc->read_buffer;
    return static_cast<int32_t>(total);
}

// ---- Closing ----

void free_tree(void* node, int32_t depth) {
    if (node == nullptr) return;
    if (depth > 1) {
        for (uint32_t i = 0; i < kSlots; ++i) free_tree(slots(node)[i], depth - 1);
    }
    T_MemFree(node);
}

void free_blocks(void* block) {
    while (block != nullptr) {
        void* previous = static_cast<Block*>(block)->previous();
        T_MemFree(block);
        block = previous;
    }
}

}  // namespace
}  // namespace kit

extern "C" {

QAV_API void T_CatalogInit(void) { kit::fill_levels(); }

QAV_API int T_CatalogOpen(tagS_CataDesc* descriptor, uint32_t record_size, uint32_t units_per_chunk,
                          uint32_t base) {
    if (descriptor == nullptr) {
        KIT_MARK_ERROR(17400, 400);
        return 0;
    }
    std::memset(descriptor, 0, sizeof *descriptor);
    if (record_size != 0 && units_per_chunk != 0) {
        descriptor->record_size = record_size;
        if (record_size > kit::kInlineLimit) {
            descriptor->pool =
                T_MemPoolBuild(record_size, units_per_chunk, 0, &descriptor->pool_counter, nullptr, 0);
            if (descriptor->pool == nullptr) {
                std::memset(descriptor, 0, sizeof *descriptor);
                return 0;
            }
            descriptor->bytes_allocated += *descriptor->pool_counter;
        }
    }
    descriptor->base = base;
    kit::fill_levels();
    return 1;
}

QAV_API int T_CatalogWrite(tagS_CataDesc* descriptor, uint32_t number, const void* data, uint32_t length) {
    if (descriptor == nullptr || number < descriptor->base || (data == nullptr && length != 0)) {
        KIT_MARK_ERROR(17400, 403);
        return 0;
    }
    const uint32_t size = descriptor->record_size;
    // A variable-length record is read back with a signed 32-bit length.
    if ((size != 0 && length != size) || (size == 0 && length > 0x7FFFFFFFu)) {
        KIT_MARK_ERROR(17400, 404);
        return 0;
    }
    void* slot = kit::find_slot(descriptor, number, true);
    if (slot == nullptr) return 0;
    if (size == 0)
        return kit::write_variable(descriptor, slot, static_cast<const unsigned char*>(data), length);
    if (size <= kit::kInlineLimit) {
        std::memcpy(slot, data, size);
        return 1;
    }
    void* record = kit::load_pointer(slot);
    if (record == nullptr) {
        record = T_MemPoolAllot(descriptor->pool, size, 0, 0);
        if (record == nullptr) return 0;
        descriptor->bytes_allocated += *descriptor->pool_counter;
        kit::store_pointer(slot, record);
    }
    std::memcpy(record, data, size);
    return 1;
}

QAV_API int32_t T_CatalogRead(tagS_CataDesc* descriptor, uint32_t number, int create, const void** out) {
    if (out != nullptr) *out = nullptr;
    if (descriptor == nullptr || (create != 0 && (descriptor->record_size == 0 || out == nullptr))) {
        KIT_MARK_ERROR(17400, 401);
        return -1;
    }
    if (number < descriptor->base) {
        if (create == 0) return 0;
        KIT_MARK_ERROR(17400, 402);
        return -1;
    }
    void* slot = kit::find_slot(descriptor, number, create != 0);
    if (slot == nullptr) return create != 0 ? -1 : 0;
    const uint32_t size = descriptor->record_size;
    if (size == 0) return kit::read_variable(descriptor, slot, out);
    if (size <= kit::kInlineLimit) {
        if (out != nullptr) *out = slot;
        return kit::slot_empty(slot, size) ? 0 : static_cast<int32_t>(size);
    }
    void* record = kit::load_pointer(slot);
    if (record == nullptr) {
        if (create == 0) return 0;
        record = T_MemPoolAllot(descriptor->pool, size, 1, 0);
        if (record == nullptr) return -1;
        descriptor->bytes_allocated += *descriptor->pool_counter;
        kit::store_pointer(slot, record);
        *out = record;
        return 0;
    }
    if (out != nullptr) *out = record;
    return static_cast<int32_t>(size);
}

QAV_API void T_CatalogClose(tagS_CataDesc* descriptor) {
    if (descriptor == nullptr) return;
    kit::free_blocks(descriptor->write_block);
    T_MemFree(descriptor->read_buffer);
    T_MemPoolClose(descriptor->pool);
    kit::free_tree(descriptor->root, descriptor->depth);
    std::memset(descriptor, 0, sizeof *descriptor);
}

}  // extern "C"
