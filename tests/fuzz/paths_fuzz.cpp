// Path text rules on arbitrary bytes in every path charset: the directory part, the suffix, the
// separator edits, the drive test, scan patterns and the full path. The first input byte picks the
// charset and the force flag; the rest is the path. Results are checked against what they promise
// (a directory part within the text, a suffix at a '.', edits that add at most one byte), and no
// output buffer is written past its capacity.
#include <cstring>

#include "fuzz_util.h"
#include "qavkit.h"

namespace {

constexpr uint32_t kPathCharsets[] = {QAV_CHARSET_GB18030, QAV_CHARSET_BIG5, QAV_CHARSET_UTF8, 1252};

tagHTDIR* scanner() {
    static tagHTDIR* h = T_FindDirOpen("/", nullptr, 1, 1);
    return h;
}

void edits(const char* path, size_t length, int32_t force) {
    fuzz::Output edit(length + 2);
    std::memcpy(edit.data(), path, length + 1);
    T_AppendSubdirSymbol(edit.data(), force);
    edit.check();
    const size_t appended = std::strlen(edit.data());
    FUZZ_CHECK(appended == length || appended == length + 1);
    T_DeappendSubdirSymbol(edit.data());
    const size_t stripped = std::strlen(edit.data());
    FUZZ_CHECK(stripped <= appended);
    FUZZ_CHECK(stripped >= 1 || appended == 0);
    FUZZ_CHECK(T_CorrectSubdirSymbol(edit.data()) == edit.data());
    FUZZ_CHECK(std::strlen(edit.data()) == stripped);
    edit.check();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    fuzz::Reader in(data, size);
    const uint8_t pick = in.byte();
    T_SetPathPanCharset(kPathCharsets[pick & 3], 0);
    fuzz::Input path(in.rest(), in.rest_size(), true);
    const size_t length = std::strlen(path.data());

    const int32_t dir = T_GetFileNamePathLength(path.data());
    FUZZ_CHECK(dir >= 0 && static_cast<size_t>(dir) <= length);
    const int32_t dot = T_GetFileNameSuffixOffset(path.data());
    FUZZ_CHECK(dot == -1 || (dot >= dir && static_cast<size_t>(dot) < length && path.data()[dot] == '.'));
    const int32_t absolute = T_IsAbsoluteDevice(path.data());
    FUZZ_CHECK(absolute >= -1 && absolute <= 1);

    fuzz::Output part(length + 1);
    T_GetFileNamePath(part.data(), path.data());
    part.check();
    FUZZ_CHECK(std::strlen(part.data()) == static_cast<size_t>(dir));
    FUZZ_CHECK(std::memcmp(part.data(), path.data(), static_cast<size_t>(dir)) == 0);

    edits(path.data(), length, pick & 0x10);

    // The same text as a scan pattern: accepted or refused, nothing written beyond the handle.
    if (tagHTDIR* h = scanner(); h != nullptr) T_FindDirReset(h, path.data(), 1, 1);

    fuzz::Output full(260);
    const int32_t n = T_GetFileFullPath(path.data(), full.data());
    full.check();
    FUZZ_CHECK(n < 260);
    if (n >= 0) FUZZ_CHECK(full.data()[0] == '/');
    return 0;
}
