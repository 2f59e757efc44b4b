// A plug-in library for the registry and dynamic-library tests: filters, fetchers and importable
// functions that succeed, fail, report, or fault on purpose.
#include <atomic>
#include <chrono>
#include <thread>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "qavkit.h"

namespace {

bool write_file(const char* path, const char* first, const char* second) {
    FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return false;
    std::fputs(first, f);
    std::fputs(second, f);
    return std::fclose(f) == 0;
}

// A real invalid access: an address in the never-mapped first page, written through a volatile
// byte pointer so that no compiler or checker turns it into something else.
void invalid_write() {
    volatile uintptr_t address = 8;
    volatile char* p = reinterpret_cast<volatile char*>(address);
    *p = 1;
}

}  // namespace

extern "C" {

// Writes "charset:<charset>\n" followed by the document's bytes into target.
__attribute__((visibility("default"))) int32_t copy_filter(const char* document, char* target,
                                                           const char* charset, PFN_OEMReport report) {
    FILE* in = std::fopen(document, "rb");
    if (in == nullptr) {
        report("cannot read the document");
        return 0;
    }
    char body[4096];
    const size_t n = std::fread(body, 1, sizeof body - 1, in);
    body[n] = '\0';
    std::fclose(in);
    char head[128];
    std::snprintf(head, sizeof head, "charset:%s\n", charset);
    return write_file(target, head, body) ? 1 : 0;
}

__attribute__((visibility("default"))) int32_t fail_filter(const char*, char* target, const char*,
                                                           PFN_OEMReport report) {
    write_file(target, "partial", "");
    report("broken document");
    return 0;
}

__attribute__((visibility("default"))) int32_t silent_filter(const char*, char* target, const char*,
                                                             PFN_OEMReport) {
    write_file(target, "partial", "");
    return 0;
}

// Succeeds but tells the caller that nothing was produced.
__attribute__((visibility("default"))) int32_t empty_filter(const char*, char* target, const char*,
                                                            PFN_OEMReport) {
    target[0] = '\0';
    return 1;
}

__attribute__((visibility("default"))) int32_t fault_filter(const char*, char* target, const char*,
                                                            PFN_OEMReport) {
    write_file(target, "partial", "");
    invalid_write();
    return 1;
}

__attribute__((visibility("default"))) int32_t trap_filter(const char*, char* target, const char*,
                                                           PFN_OEMReport) {
    write_file(target, "partial", "");
    __builtin_trap();
}

__attribute__((visibility("default"))) void trace_entry() {}

// A filter that waits (bounded) inside its call until the test lets it go.
std::atomic<int> g_waiting{0};
std::atomic<int> g_released{0};
__attribute__((visibility("default"))) int32_t wait_filter(const char*, char* target, const char*,
                                                           PFN_OEMReport) {
    g_waiting.store(1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (g_released.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    g_waiting.store(0);
    return g_released.load() != 0 && write_file(target, "waited", "") ? 1 : 0;
}
__attribute__((visibility("default"))) int32_t wait_entered() { return g_waiting.load(); }
__attribute__((visibility("default"))) int32_t wait_release() {
    g_released.store(1);
    return 1;
}

// Writes "fetched:<url>" into target.
__attribute__((visibility("default"))) int32_t copy_fetch(const char* url, char* target, PFN_OEMReport) {
    return write_file(target, "fetched:", url) ? 1 : 0;
}

__attribute__((visibility("default"))) int32_t fail_fetch(const char*, char* target, PFN_OEMReport report) {
    write_file(target, "partial", "");
    report("no route to the host");
    return 0;
}

__attribute__((visibility("default"))) int32_t fault_fetch(const char*, char* target, PFN_OEMReport) {
    write_file(target, "partial", "");
    invalid_write();
    return 1;
}

__attribute__((visibility("default"))) int32_t import_add(int32_t a, int32_t b) { return a + b; }
__attribute__((visibility("default"))) int32_t import_mul(int32_t a, int32_t b) { return a * b; }

}  // extern "C"
