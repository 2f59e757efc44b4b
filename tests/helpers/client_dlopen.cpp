// Loads the library with dlopen (argv[1]), uses it, leaves a library thread running and exits.
// Prints "ok" when every call behaved; any other output or a crash fails the caller's test.
#include <dlfcn.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

using Routine = uint16_t (*)(void*);
using CreateThread = uint32_t (*)(Routine, void*, int32_t, void**);
using CheckActive = int32_t (*)(void*);
using Enable = uint32_t (*)(int);
using SetError = void (*)(uint32_t, const char*, const char*, int32_t);
using GetError = uint32_t (*)();
using MemAlloc = void* (*)(uint64_t, int);
using MemFree = void* (*)(void*);

std::atomic<int> g_spins{0};

// Keeps working (and touching the library's per-thread state) until the process ends.
uint16_t spinner(void* argument) {
    auto set_error = reinterpret_cast<SetError>(*static_cast<void**>(argument));
    for (;;) {
        set_error(17404, "still running", "client_dlopen", 1);
        g_spins.fetch_add(1, std::memory_order_relaxed);
    }
}

template <typename T>
T symbol(void* library, const char* name) {
    void* p = dlsym(library, name);
    if (p == nullptr) std::printf("missing %s\n", name);
    return reinterpret_cast<T>(p);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    if (dlopen(argv[1], RTLD_NOW | RTLD_NOLOAD) != nullptr) {
        std::printf("already loaded\n");
        return 1;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::printf("dlopen: %s\n", dlerror());
        return 1;
    }
    auto enable = symbol<Enable>(library, "T_MultithreadEnable");
    auto create = symbol<CreateThread>(library, "T_CreateNewThread");
    auto active = symbol<CheckActive>(library, "T_CheckThreadActive");
    auto set_error = symbol<SetError>(library, "T_SetLastError");
    auto get_error = symbol<GetError>(library, "T_GetLastError");
    auto alloc = symbol<MemAlloc>(library, "T_MemAlloc");
    auto release = symbol<MemFree>(library, "T_MemFree");
    if (!enable || !create || !active || !set_error || !get_error || !alloc || !release) return 1;

    bool good = enable(1) == 1;  // the load already initialised the process
    void* block = alloc(64, 1);
    good = good && block != nullptr;
    release(block);
    set_error(17405, "from main", "client_dlopen", 2);
    good = good && get_error() == 17405;
    void* handle = nullptr;
    void* argument = reinterpret_cast<void*>(set_error);
    good = good && create(spinner, &argument, sizeof argument, &handle) != 0;
    while (good && g_spins.load(std::memory_order_relaxed) < 1000) {
    }
    good = good && active(handle) == 1;
    dlclose(library);  // the library stays mapped: its thread still runs
    std::printf(good ? "ok\n" : "failed\n");
    std::fflush(stdout);
    return good ? 0 : 1;
}
