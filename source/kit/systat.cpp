// System statistics: processor load over about 1, 5 and 15 minutes, memory, processors and the
// name of the operating system.
//
// Load needs history. One process runs a sampler thread that writes the machine's uptime and idle
// time once a minute into a small ring shared through a file of the share directory; any process
// maps the ring and compares a fresh sample of its own with the ring's samples 1, 5 and 15 steps
// back. Each of the 16 slots is stored twice (at k and k + 16), so that a reader takes the slot n
// steps back as newest + 16 - n without wrapping. The ring has no lock: a reader that meets a slot
// being written is off for that one reading.
#include <cstdio>
#include <cstring>

#include "kit_error.h"
#include "plat/event.h"
#include "plat/segment.h"
#include "plat/sysstat.h"
#include "plat/thread.h"
#include "qavkit.h"
#include "shareex.h"

KIT_MODULE("systat")

namespace kit {
namespace {

constexpr uint32_t kSlots = 16;
constexpr uint32_t kRingBytes = 520;
constexpr uint32_t kSampleMilliseconds = 60000;
constexpr uint32_t kUnknown = 0xFFFFFFFFu;

struct Ring {
    double uptime[2 * kSlots];
    double idle[2 * kSlots];
    uint32_t newest;
    uint32_t reserved;
};
static_assert(sizeof(Ring) == kRingBytes, "the ring's layout is shared with other processes");

struct Sample {
    uint32_t processors;
    double uptime;  // seconds since boot
    double idle;    // idle seconds per processor since boot
    uint32_t total_mb;
    uint32_t free_mb;
};

plat::Segment* g_segment = nullptr;
Ring* g_ring = nullptr;
uint32_t g_key = 0;
bool g_key_set = false;
plat::Thread* g_sampler = nullptr;
plat::Event* g_stop = nullptr;
uint32_t g_counter = 0;  // the sampler's slot counter; non-zero once the first sample is in
uint32_t g_processors = kUnknown;
uint32_t g_memory = kUnknown;

uint32_t megabytes(uint64_t bytes) {
    if (bytes == 0) return 0;
    const uint64_t mb = ((bytes - 1) >> 20) + 1;
    return mb < 0xFFFFFFFFull ? static_cast<uint32_t>(mb) : 0xFFFFFFFFu;
}

bool take_sample(Sample* sample) {
    uint32_t processors = plat::processor_count();
    if (processors == 0 || processors == kUnknown) processors = 1;
    sample->processors = processors;
    double uptime = 0;
    double idle = 0;
    if (!plat::cpu_times(&uptime, &idle)) {
        KIT_SET_ERROR(17456, nullptr);
        return false;
    }
    sample->uptime = uptime;
    sample->idle = idle / processors;
    uint64_t total = 0;
    uint64_t available = 0;
    if (!plat::memory_status(&total, &available)) total = available = 0;
    sample->total_mb = megabytes(total);
    sample->free_mb = megabytes(available);
    return true;
}

// Slots are read and written with whole-word accesses, so a reader sees an old or a new value.
void store(double* at, double value) { __atomic_store(at, &value, __ATOMIC_RELAXED); }
double load(const double* at) {
    double value;
    __atomic_load(at, &value, __ATOMIC_RELAXED);
    return value;
}

void write_slot(Ring* ring, uint32_t slot, const Sample& sample) {
    store(&ring->uptime[slot], sample.uptime);
    store(&ring->uptime[slot + kSlots], sample.uptime);
    store(&ring->idle[slot], sample.idle);
    store(&ring->idle[slot + kSlots], sample.idle);
}

void run_sampler(void*) {
    Ring* const ring = g_ring;
    Sample sample;
    if (!take_sample(&sample)) return;
    for (uint32_t slot = 0; slot < kSlots; ++slot) write_slot(ring, slot, sample);
    __atomic_store_n(&ring->newest, 0u, __ATOMIC_RELEASE);
    uint32_t counter = 1;
    __atomic_store_n(&g_counter, counter, __ATOMIC_RELEASE);
    while (plat::event_wait(g_stop, kSampleMilliseconds) == plat::WaitResult::TimedOut) {
        if (!take_sample(&sample)) return;
        counter = (counter + 1) % kSlots;
        write_slot(ring, counter, sample);
        __atomic_store_n(&ring->newest, counter, __ATOMIC_RELEASE);
    }
}

void end_sampler(void*, bool) { T_FreeThreadResource(); }

constexpr plat::ThreadProcs kSamplerProcs{run_sampler, end_sampler};

// The ring's file path; false with the error recorded.
bool ring_path(uint32_t key, char* path, size_t size) {
    char dir[kShareDirBytes];
    if (!share_directory(dir)) return false;
    std::snprintf(path, size, "%sT%luSH.CPU", dir, static_cast<unsigned long>(key));
    return true;
}

void reset_state() {
    if (g_segment != nullptr) plat::segment_close(g_segment);
    g_segment = nullptr;
    g_ring = nullptr;
    if (g_key_set) {
        char path[kShareDirBytes + 32];
        ErrorLockup quiet;
        // Another process that still maps the ring keeps it.
        if (ring_path(g_key, path, sizeof path)) plat::segment_remove(path);
    }
    g_key_set = false;
    g_key = 0;
    __atomic_store_n(&g_counter, 0u, __ATOMIC_RELEASE);
}

int start_sampler(uint32_t key) {
    char path[kShareDirBytes + 32];
    if (!ring_path(key, path, sizeof path)) return 0;
    plat::Event* stop = plat::event_create(true, false);
    if (stop == nullptr) {
        KIT_CAPTURE_ERROR(0, nullptr);
        return 0;
    }
    {
        ErrorLockup quiet;
        plat::segment_remove(path);
    }
    plat::Segment* segment = plat::segment_create(path, kRingBytes);
    if (segment == nullptr) {
        KIT_CAPTURE_ERROR(0, path);
        plat::event_destroy(stop);
        return 0;
    }
    g_segment = segment;
    g_ring = static_cast<Ring*>(plat::segment_view(segment));
    g_key = key;
    g_key_set = true;
    g_stop = stop;
    plat::Thread* thread = nullptr;
    if (!plat::thread_create(kSamplerProcs, nullptr, &thread, nullptr)) {
        KIT_CAPTURE_ERROR(0, nullptr);
        plat::event_destroy(stop);
        g_stop = nullptr;
        reset_state();
        return 0;
    }
    g_sampler = thread;
    // The start succeeds once the first sample is in; a sampler that ends first has failed.
    while (__atomic_load_n(&g_counter, __ATOMIC_ACQUIRE) == 0) {
        if (plat::thread_wait(thread, 10)) {
            if (__atomic_load_n(&g_counter, __ATOMIC_ACQUIRE) != 0) break;
            plat::thread_close(thread);
            g_sampler = nullptr;
            plat::event_destroy(stop);
            g_stop = nullptr;
            reset_state();
            return 0;
        }
    }
    return 1;
}

int open_reader(uint32_t key) {
    char path[kShareDirBytes + 32];
    if (!ring_path(key, path, sizeof path)) return 0;
    uint64_t size = 0;
    plat::Segment* segment = plat::segment_open(path, &size);
    if (segment != nullptr && size < kRingBytes) {
        plat::segment_close(segment);
        segment = nullptr;
        plat::set_last_error(plat::err::kFileCorrupt);
    }
    if (segment == nullptr) {
        KIT_CAPTURE_ERROR(0, path);
        return 0;
    }
    g_segment = segment;
    g_ring = static_cast<Ring*>(plat::segment_view(segment));
    return 1;
}

float load_since(const Sample& now, const Ring* ring, uint32_t entry) {
    const double uptime = now.uptime - load(&ring->uptime[entry]);
    if (!(uptime > 0)) return 0.0f;
    const double idle = now.idle - load(&ring->idle[entry]);
    // The kernel counts idle time per processor in its own ticks, so over a short span the idle
    // share can come out a little above the elapsed time: the busy fraction stays within 0 to 1.
    const double busy = (uptime - idle) / uptime;
    return static_cast<float>(busy < 0 ? 0 : busy > 1 ? 1 : busy);
}

// A cached count: the known value, or a fresh reading that fills both caches.
uint32_t cached(uint32_t* value) {
    const uint32_t known = __atomic_load_n(value, __ATOMIC_RELAXED);
    if (known != kUnknown) return known;
    tagS_UsageInfo usage;
    if (T_GetSystemUsageInfo(&usage) == 0) {
        __atomic_store_n(value, 0u, __ATOMIC_RELAXED);
        return 0;
    }
    uint32_t expected = kUnknown;
    __atomic_compare_exchange_n(&g_processors, &expected, usage.processors, false, __ATOMIC_RELAXED,
                                __ATOMIC_RELAXED);
    expected = kUnknown;
    __atomic_compare_exchange_n(&g_memory, &expected, usage.total_memory, false, __ATOMIC_RELAXED,
                                __ATOMIC_RELAXED);
    return __atomic_load_n(value, __ATOMIC_RELAXED);
}

}  // namespace
}  // namespace kit

using namespace kit;

extern "C" {

QAV_API int T_StartCPUStatistics(uint32_t ring_key, int sampler) {
    // The system's counters must be readable before anything is made.
    double uptime = 0;
    double idle = 0;
    if (!plat::cpu_times(&uptime, &idle)) {
        KIT_SET_ERROR(17456, nullptr);
        return 0;
    }
    if (sampler != 0) {
        if (g_sampler != nullptr) return 1;
        if (g_ring != nullptr) {
            // The ring of another process's sampler is given up for one of this process's own.
            reset_state();
        }
        return start_sampler(ring_key);
    }
    if (g_ring != nullptr) return 1;
    return open_reader(ring_key);
}

QAV_API void T_CloseCPUStatistics(void) {
    if (g_sampler != nullptr) {
        const bool asked = plat::event_set(g_stop);
        if (!asked || !plat::thread_wait(g_sampler, kSampleMilliseconds)) plat::thread_cancel(g_sampler);
        plat::thread_close(g_sampler);
        g_sampler = nullptr;
    }
    if (g_stop != nullptr) plat::event_destroy(g_stop);
    g_stop = nullptr;
    reset_state();
}

QAV_API int T_GetSystemUsageInfo(tagS_UsageInfo* usage) {
    if (usage == nullptr) {
        KIT_MARK_ERROR(17400, 700);
        return 0;
    }
    Sample now;
    if (!take_sample(&now)) return 0;
    usage->processors = now.processors;
    usage->uptime = now.uptime;
    usage->idle = now.idle;
    usage->total_memory = now.total_mb;
    usage->free_memory = now.free_mb;
    usage->load1 = usage->load5 = usage->load15 = 0.0f;
    const Ring* ring = g_ring;
    if (ring != nullptr) {
        const uint32_t i = __atomic_load_n(&ring->newest, __ATOMIC_ACQUIRE) & (kSlots - 1);
        usage->load1 = load_since(now, ring, i + 15);
        usage->load5 = load_since(now, ring, i + 11);
        usage->load15 = load_since(now, ring, i + 1);
    }
    return 1;
}

QAV_API int T_GetOperationSystem(char* buffer, uint32_t size) {
    if (buffer == nullptr || size <= 1) {
        KIT_MARK_ERROR(17400, 701);
        return 0;
    }
    char name[512];
    if (!plat::os_name(name, sizeof name)) {
        KIT_CAPTURE_ERROR(17900, nullptr);
        return 0;
    }
    size_t length = std::strlen(name);
    if (length > size - 1) length = size - 1;
    std::memcpy(buffer, name, length);
    buffer[length] = '\0';
    return 1;
}

QAV_API uint32_t T_GetProcessorAmount(void) { return cached(&g_processors); }

QAV_API uint32_t T_GetMemoryTotalSize(void) { return cached(&g_memory); }

}  // extern "C"
