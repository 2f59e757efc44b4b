// Fuzz target of the line readers and the profile reader on any bytes.
//
// The input is written to a file in a private temporary directory and read back through the
// buffered file handle: every line with T_ReadFileLineEx in a charset the first byte picks, then
// the whole profile with T_ReadProfileSect and T_ReadProfileItem into heap buffers of exact,
// input-chosen sizes with canary bytes after them. Lines and names must fit their buffers and be
// NUL-terminated, results must be in range, and nothing may be written past a capacity.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_util.h"
#include "qavkit.h"

namespace {

void check(bool ok) {
    if (!ok) fuzz::fail("a line or profile reader's result is out of range");
}

void read_lines(const char* path, uint32_t charset, int32_t size) {
    tagHTFILE* f = T_OpenFile(path, 1, 0, __FILE__, __LINE__);
    check(f != nullptr);
    fuzz::Output line(static_cast<size_t>(size));
    for (int guard = 0; guard < 100000; ++guard) {
        int32_t complete = -1;
        const uint32_t r = T_ReadFileLineEx(f, line.data(), size, &complete, charset);
        line.check();
        if (r == 0) break;
        // A line may hold NUL bytes of the file: the count, not strlen, is its length.
        check(r <= static_cast<uint32_t>(size) && line.data()[r - 1] == '\0');
        check(complete == 0 || complete == 1);
    }
    T_CloseFile(f);
}

void read_profile(const char* path, int32_t name_size, int32_t item_size, bool kinds) {
    tagHTFILE* f = T_OpenFile(path, 1, 0, __FILE__, __LINE__);
    check(f != nullptr);
    fuzz::Output name(static_cast<size_t>(name_size));
    fuzz::Output text(static_cast<size_t>(item_size));
    for (int sections = 0; sections < 10000; ++sections) {
        const int32_t s = T_ReadProfileSect(f, name.data(), name_size, nullptr);
        name.check();
        check(s >= -1 && s <= 1);
        if (s != 1) break;
        check(std::strlen(name.data()) < static_cast<size_t>(name_size));
        for (int items = 0; items < 10000; ++items) {
            int32_t size = item_size;
            int32_t flag = -1;
            uint32_t number = 0;
            const int32_t r = T_ReadProfileItem(f, text.data(), &size, kinds ? &flag : nullptr,
                                                kinds ? &number : nullptr, nullptr);
            text.check();
            check(r >= -1 && r <= 3);
            if (r <= 0) break;
            check(size > 0 && size < item_size);
            check(std::strlen(text.data()) == static_cast<size_t>(size - 1));
            check(size + std::strlen(text.data() + size) < static_cast<size_t>(item_size));
            if (r == 2) check(flag == 0 || flag == 1);
            check(kinds || r == 1);
        }
    }
    T_CloseFile(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3 || size > 65536) return 0;
    const uint32_t charset = data[0] % 5;
    const int32_t line_size = 2 + data[1] % 64;
    const int32_t item_size = 1 + data[2] * 5;
    const std::string& path = fuzz::scratch_file("input.ini");
    std::FILE* out = std::fopen(path.c_str(), "wb");
    check(out != nullptr);
    check(std::fwrite(data + 3, 1, size - 3, out) == size - 3);
    std::fclose(out);
    read_lines(path.c_str(), charset, line_size);
    read_lines(path.c_str(), charset, 1024);
    read_profile(path.c_str(), 1 + data[1] % 32, item_size, (data[0] & 8) != 0);
    read_profile(path.c_str(), 1024, 2048, true);
    return 0;
}
