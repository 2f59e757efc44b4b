// The guarded-call contract: every kind of synchronous fault of the calling thread returns to the
// call, also a stack overflow (the handler runs on its own stack), nested calls return to the
// innermost one, and the handlers of the program are back once no call is under way.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <cstring>

#include "plat/error.h"
#include "plat/module.h"

namespace {

void raise_bus(void*) { raise(SIGBUS); }
void raise_fpe(void*) { raise(SIGFPE); }
void invalid_write(void*) {
    volatile uintptr_t address = 16;
    *reinterpret_cast<volatile char*>(address) = 1;
}
void trap(void*) { __builtin_trap(); }
void normal(void* context) { *static_cast<int*>(context) = 7; }

// Deeper than any thread stack allows.
volatile long g_depth_limit = 1L << 40;
__attribute__((noinline)) int recurse(volatile char* previous, long depth) {
    volatile char frame[512];
    frame[0] = previous != nullptr ? previous[0] : 1;
    if (depth >= g_depth_limit) return frame[0];
    return recurse(frame, depth + 1) + frame[1];
}
void overflow(void*) { recurse(nullptr, 0); }

void nested(void* context) {
    int signal = 0;
    const bool ok = plat::guarded_call(invalid_write, nullptr, &signal);
    // The inner fault returned to the inner call; this call goes on normally.
    *static_cast<int*>(context) = !ok && signal == SIGSEGV ? 1 : -1;
}

TEST(PlatModuleTest, FaultsOfTheCallingThreadReturnToTheCall) {
    struct sigaction before[4]{};
    const int signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
    for (int i = 0; i < 4; ++i) ASSERT_EQ(sigaction(signals[i], nullptr, &before[i]), 0);

    const struct {
        void (*fn)(void*);
        int signal;
    } cases[] = {{invalid_write, SIGSEGV}, {raise_bus, SIGBUS}, {raise_fpe, SIGFPE},
                 {trap, SIGILL},           {overflow, SIGSEGV}, {invalid_write, SIGSEGV}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        int signal = 0;
        EXPECT_FALSE(plat::guarded_call(c.fn, nullptr, &signal));
        EXPECT_EQ(signal, c.signal);
    }
    int value = 0, signal = -1;
    EXPECT_TRUE(plat::guarded_call(normal, &value, &signal));
    EXPECT_EQ(value, 7);
    EXPECT_EQ(signal, 0);
    value = 0;
    EXPECT_TRUE(plat::guarded_call(nested, &value, &signal));
    EXPECT_EQ(value, 1);

    for (int i = 0; i < 4; ++i) {
        struct sigaction now {};
        ASSERT_EQ(sigaction(signals[i], nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, before[i].sa_handler) << signals[i];
    }
}

TEST(PlatModuleTest, LoadingFailuresSetTheirCodes) {
    EXPECT_EQ(plat::module_open(""), nullptr);
    EXPECT_EQ(plat::last_error(), 126u);
    EXPECT_EQ(plat::module_open("/no/such/library.so"), nullptr);
    EXPECT_EQ(plat::last_error(), 126u);
    void* self = plat::module_open("libc.so.6");
    ASSERT_NE(self, nullptr);
    EXPECT_NE(plat::module_symbol(self, "strlen"), nullptr);
    EXPECT_EQ(plat::module_symbol(self, "no_such_symbol_anywhere"), nullptr);
    EXPECT_EQ(plat::last_error(), 127u);
    char path[4096];
    EXPECT_GT(plat::module_path(self, path, sizeof path), 0u);
    EXPECT_EQ(path[0], '/');
    plat::module_close(self);
}

}  // namespace
