// Shared-memory segment files overwritten with arbitrary bytes: opening, seeking, reading,
// writing and growing such a segment never reads or writes outside its file's mapping or the
// caller's buffer, whatever the file holds; a refused file gives one of the documented codes.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_util.h"
#include "qavkit.h"

namespace {

std::string g_dir;

bool start_once() {
    static bool started = false;
    if (started) return true;
    char pattern[] = "/tmp/qav-segment-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return false;
    g_dir = pattern;
    setenv("SHARE_MEMORY_PATH", g_dir.c_str(), 1);
    started = T_StartupTokenService(0x7A000000u + (static_cast<uint32_t>(getpid()) << 4), 2) == 1;
    return started;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!start_once()) std::abort();
    fuzz::Reader in(data, size);
    const uint64_t unit = 1 + in.byte() % 48;
    const uint64_t count = 1 + in.byte() % 12;
    const uint64_t open_unit = (in.byte() & 1) != 0 ? unit : 1 + in.byte() % 48;
    const uint64_t grow = in.byte() % 4;
    const uint32_t key = 4660;
    tagHTSHARE* h = T_MemShareCreate(key, count, unit);
    if (h == nullptr) std::abort();
    T_MemShareClose(h);
    // The file's contents become the rest of the input.
    const fuzz::Input body(in.rest(), in.rest_size(), false);
    const std::string path = g_dir + "/T4660SH";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (body.size() != 0) std::fwrite(const_cast<fuzz::Input&>(body).data(), 1, body.size(), f);
    std::fclose(f);
    h = T_MemShareOpen(key, open_unit);
    if (h == nullptr) {
        const uint32_t code = T_GetLastError();
        // A damaged file, or a system failure captured while opening it.
        FUZZ_CHECK(code == 17432 || code < 17000);
    } else {
        fuzz::Output buffer(static_cast<size_t>(open_unit * (count + 2)));
        for (uint64_t i = 0; i < count + 2; ++i) {
            auto* p = static_cast<unsigned char*>(T_MemShareSeek(h, i));
            if (p != nullptr) p[open_unit - 1] ^= 0xFF;
            T_MemShareRead(h, buffer.data(), 0, i);
            buffer.check();
            T_MemShareWrite(h, buffer.data(), i, 1);
        }
        if (T_MemShareAppend(h, grow) == 1) {
            T_MemShareRead(h, buffer.data(), 0, count + grow > count + 2 ? count + 2 : count + grow);
            buffer.check();
        }
        T_MemShareUnseek(h, 1);
        T_MemShareClose(h);
    }
    FUZZ_CHECK(T_MemShareRemove(key) == 1);
    return 0;
}
