// Allocation failures: the allocator of this program fails the N-th allocation after it is armed,
// and each operation is swept from N = 1 until it succeeds. Every failing run must return the
// operation's failure value with an error code, give back whatever it allocated, and leave the
// library usable. The allocator replaces the C library's in the whole process (the library's
// calls resolve to it), so sanitizer builds, which bring their own, skip this suite.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "qavkit.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QAV_OWN_ALLOCATOR 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QAV_OWN_ALLOCATOR 0
#endif
#endif
#ifndef QAV_OWN_ALLOCATOR
#define QAV_OWN_ALLOCATOR 1
#endif

#if QAV_OWN_ALLOCATOR
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
}

namespace {
std::atomic<long> g_countdown{0};  // > 0: armed; the allocation that brings it to 0 fails
std::atomic<long> g_live{0};       // blocks handed out minus blocks freed, while counting
std::atomic<bool> g_counting{false};

// A failing allocation sets errno as the C library's own does.
bool fail_now() {
    if (g_countdown.load(std::memory_order_relaxed) <= 0) return false;
    if (g_countdown.fetch_sub(1, std::memory_order_relaxed) != 1) return false;
    errno = ENOMEM;
    return true;
}
void count(long n) {
    if (g_counting.load(std::memory_order_relaxed)) g_live.fetch_add(n, std::memory_order_relaxed);
}
}  // namespace

extern "C" {
void* malloc(size_t size) {
    if (fail_now()) return nullptr;
    void* p = __libc_malloc(size);
    if (p) count(1);
    return p;
}
void* calloc(size_t n, size_t size) {
    if (fail_now()) return nullptr;
    void* p = __libc_calloc(n, size);
    if (p) count(1);
    return p;
}
void* realloc(void* block, size_t size) {
    if (fail_now()) return nullptr;
    void* p = __libc_realloc(block, size);
    if (p && !block) count(1);
    if (block && size == 0) count(-1);
    return p;
}
void free(void* block) {
    if (block) count(-1);
    __libc_free(block);
}
}
#endif

namespace {

#if QAV_OWN_ALLOCATOR
// The live count once it is back at `expected`, or after two seconds: a thread that ended frees its
// last blocks in the C library's own exit path, a moment after the library let it go.
long settled_live(long expected) {
    for (int i = 0; i < 200 && g_live.load() != expected; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return g_live.load();
}
#endif

struct Sweep {
    // Runs the operation; true when it succeeded. A failed run must have set an error code.
    std::function<bool()> run;
    // Gives back what a successful run made.
    std::function<void()> undo;
    // Releases storage the library keeps on purpose after a failed run (none by default).
    std::function<void()> settle = [] {};
};

// Sweeps N from 1 until the operation succeeds; returns how many failing runs were seen.
int sweep(const Sweep& op, int limit = 400) {
#if QAV_OWN_ALLOCATOR
    int failures = 0;
    // Counting stays on for the whole sweep, so blocks that an ended thread frees late are matched
    // in whichever round they come.
    g_counting = true;
    for (int n = 1; n <= limit; ++n) {
        T_ClearError();
        const long before = g_live.load();
        g_countdown = n;
        const bool ok = op.run();
        const bool injected = g_countdown.load() <= 0;
        g_countdown = 0;
        if (ok) {
            op.undo();
            EXPECT_EQ(settled_live(before), before) << "leak after a successful run at N = " << n;
            g_counting = false;
            return failures;
        }
        op.settle();
        EXPECT_TRUE(injected) << "failed without an injected failure at N = " << n;
        EXPECT_NE(T_GetLastError(), 0u) << "no error code at N = " << n;
        EXPECT_EQ(settled_live(before), before) << "leak after a failure at N = " << n;
        ++failures;
        // Still usable: the same operation succeeds when nothing fails.
        const long usable = g_live.load();
        EXPECT_TRUE(op.run()) << "not usable after a failure at N = " << n;
        op.undo();
        settled_live(usable);
    }
    g_counting = false;
    ADD_FAILURE() << "never succeeded";
    return failures;
#else
    (void)op;
    (void)limit;
    return -1;
#endif
}

#define SKIP_WITHOUT_OWN_ALLOCATOR()                                                          \
    do {                                                                                      \
        if (!QAV_OWN_ALLOCATOR) GTEST_SKIP() << "sanitizer builds bring their own allocator"; \
    } while (0)

TEST(AllocFailTest, Conversion) {
    SKIP_WITHOUT_OWN_ALLOCATOR();
    const std::string text = "\xE4\xB8\xAD\xE6\x96\x87 text \xE6\xB8\xAC\xE8\xA9\xA6";
    char* result = nullptr;
    const Sweep op{[&] {
                       result = nullptr;
                       const int32_t r =
                           T_TransformText(text.c_str(), QAV_CHARSET_UTF8, QAV_CHARSET_GB18030, &result, 0);
                       if (r < 0) {
                           EXPECT_EQ(result, nullptr);
                       }
                       return r > 0;
                   },
                   [&] { result = static_cast<char*>(T_MemFree(result)); }};
    EXPECT_GE(sweep(op), 1);
}

TEST(AllocFailTest, Tracing) {
    SKIP_WITHOUT_OWN_ALLOCATOR();
    ASSERT_NE(T_MemTraceStart(), 0);
    void* block = nullptr;
    const Sweep op{[&] {
                       block = T_MemTraceAlloc(40, 1, "sweep.cpp", 7);
                       return block != nullptr;
                   },
                   [&] {
                       block = T_MemFree(block);
                       T_MemTraceClose();
                   },
                   // The tracer keeps its record and name pages until it is closed.
                   [] { T_MemTraceClose(); }};
    EXPECT_GE(sweep(op), 1);
}

uint16_t routine(void*) { return 7; }

TEST(AllocFailTest, ThreadCreation) {
    SKIP_WITHOUT_OWN_ALLOCATOR();
    tagHTTHREAD* handle = nullptr;
    int payload = 42;
    const Sweep op{[&] {
                       handle = nullptr;
                       const uint32_t id = T_CreateNewThread(routine, &payload, sizeof payload, &handle);
                       if (id == 0) {
                           EXPECT_EQ(handle, nullptr);
                       }
                       return id != 0;
                   },
                   [&] {
                       uint16_t code = 0;
                       for (int i = 0; i < 20000 && T_CleanDefunctThread(handle, &code) == 0; ++i)
                           std::this_thread::sleep_for(std::chrono::milliseconds(1));
                       EXPECT_EQ(code, 7);
                   }};
    EXPECT_GE(sweep(op), 1);
}

TEST(AllocFailTest, ThreadLocalInstances) {
    SKIP_WITHOUT_OWN_ALLOCATOR();
    // A fresh thread, so that its first instance needs its tables.
    std::thread worker([] {
        static uint64_t key = 0;
        const Sweep op{[&] { return T_SetTLSInst(&key, 5, nullptr) != 0; },
                       [&] { T_FreeTLSInst(&key, nullptr); }};
        EXPECT_GE(sweep(op), 1);
        T_FreeTLSInst(nullptr, nullptr);
    });
    worker.join();
}

TEST(AllocFailTest, ErrorRecords) {
    SKIP_WITHOUT_OWN_ALLOCATOR();
    // A thread's first error needs its record; without one the code still reaches the caller.
    for (int n = 1; n <= 4; ++n) {
        std::thread worker([n] {
#if QAV_OWN_ALLOCATOR
            g_countdown = n;
#else
            (void)n;
#endif
            T_SetLastError(17400, "first error", nullptr, 0);
#if QAV_OWN_ALLOCATOR
            g_countdown = 0;
#endif
            EXPECT_EQ(T_GetLastError(), 17400u);
            T_SetLastError(17401, "second error", nullptr, 0);
            EXPECT_EQ(T_GetLastError(), 17401u);
        });
        worker.join();
    }
}

}  // namespace
