// Path text rules on arbitrary bytes in every path charset: the directory part, the suffix, the
// separator edits, the drive test, scan patterns and the full path. The first input byte picks
// the charset; the rest is the path, in a heap buffer of its exact size. Outputs are checked
// against the rules they promise, and canary bytes after each output buffer must survive.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "qavkit.h"

namespace {

constexpr unsigned char kCanary = 0xA5;
constexpr size_t kCanaryBytes = 16;

void check_canary(const unsigned char* p) {
    for (size_t i = 0; i < kCanaryBytes; ++i)
        if (p[i] != kCanary) std::abort();
}

unsigned char* with_canary(size_t capacity) {
    auto* p = static_cast<unsigned char*>(std::malloc(capacity + kCanaryBytes));
    std::memset(p + capacity, kCanary, kCanaryBytes);
    return p;
}

tagHTDIR* scanner() {
    static tagHTDIR* h = T_FindDirOpen("/", nullptr, 1, 1);
    return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 4096) return 0;
    const uint32_t charsets[] = {QAV_CHARSET_GB18030, QAV_CHARSET_BIG5, QAV_CHARSET_UTF8, 1252};
    T_SetPathPanCharset(charsets[data[0] % 4], 0);
    const size_t length = size - 1;
    char* path = static_cast<char*>(std::malloc(length + 1));
    std::memcpy(path, data + 1, length);
    path[length] = '\0';
    const size_t text_length = std::strlen(path);

    const int32_t dir = T_GetFileNamePathLength(path);
    if (dir < 0 || static_cast<size_t>(dir) > text_length) std::abort();
    const int32_t dot = T_GetFileNameSuffixOffset(path);
    if (dot != -1 && (dot < dir || static_cast<size_t>(dot) >= text_length || path[dot] != '.')) std::abort();
    const int32_t absolute = T_IsAbsoluteDevice(path);
    if (absolute < -1 || absolute > 1) std::abort();

    unsigned char* out = with_canary(text_length + 1);
    T_GetFileNamePath(reinterpret_cast<char*>(out), path);
    if (std::strlen(reinterpret_cast<char*>(out)) != static_cast<size_t>(dir)) std::abort();
    check_canary(out + text_length + 1);
    std::free(out);

    // Appending adds at most one byte; removing never grows; correcting keeps the length.
    unsigned char* edit = with_canary(text_length + 2);
    std::memcpy(edit, path, text_length + 1);
    T_AppendSubdirSymbol(reinterpret_cast<char*>(edit), data[0] & 0x10);
    const size_t appended = std::strlen(reinterpret_cast<char*>(edit));
    if (appended != text_length && appended != text_length + 1) std::abort();
    check_canary(edit + text_length + 2);
    T_DeappendSubdirSymbol(reinterpret_cast<char*>(edit));
    if (std::strlen(reinterpret_cast<char*>(edit)) > appended) std::abort();
    const size_t stripped = std::strlen(reinterpret_cast<char*>(edit));
    if (T_CorrectSubdirSymbol(reinterpret_cast<char*>(edit)) != reinterpret_cast<char*>(edit)) std::abort();
    if (std::strlen(reinterpret_cast<char*>(edit)) != stripped) std::abort();
    check_canary(edit + text_length + 2);
    std::free(edit);

    // The same text as a scan pattern: accepted or refused, never beyond the handle.
    if (tagHTDIR* h = scanner(); h != nullptr) T_FindDirReset(h, path, 1, 1);

    unsigned char* full = with_canary(260);
    const int32_t n = T_GetFileFullPath(path, reinterpret_cast<char*>(full));
    if (n >= 260) std::abort();
    check_canary(full + 260);
    std::free(full);

    std::free(path);
    return 0;
}
