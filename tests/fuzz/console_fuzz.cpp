// The console line reader on arbitrary standard input. The first input byte picks the buffer
// size (1 to 64) and the unquote flag; the rest becomes the standard input through a pipe. Every
// line is checked against what the reader promises: -1 only at the end, at most size - 1 bytes
// stored, the stored text as long as the result when the line fits, no line feed or carriage
// return kept, no blank at either end of a line that fits (without unquote), and nothing written
// past the buffer.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "fuzz_util.h"
#include "qavkit.h"

namespace {

constexpr size_t kMaxInput = 60000;  // stays inside one pipe buffer, so the write never blocks

bool feed_stdin(const char* data, size_t size) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    const bool written = size == 0 || write(fds[1], data, size) == static_cast<ssize_t>(size);
    close(fds[1]);
    const bool moved = dup2(fds[0], 0) == 0;
    close(fds[0]);
    std::clearerr(stdin);
    return written && moved;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    fuzz::Reader in(data, size);
    const uint8_t pick = in.byte();
    const int32_t capacity = 1 + (pick & 63);
    const int32_t unquote = (pick >> 6) & 1;
    fuzz::Input text(in.rest(), in.rest_size(), false);
    if (!feed_stdin(text.data(), text.size())) return 0;

    fuzz::Output out(static_cast<size_t>(capacity));
    for (size_t lines = 0; lines <= text.size() + 1; ++lines) {
        const int32_t r = T_InputConsoleLine(out.data(), capacity, unquote);
        out.check();
        if (r < 0) {
            FUZZ_CHECK(r == -1);
            return 0;
        }
        // A NUL byte of the input is stored like any other, so the checks look at bytes.
        const char* line = out.data();
        const size_t kept = r <= capacity - 1 ? static_cast<size_t>(r) : static_cast<size_t>(capacity - 1);
        FUZZ_CHECK(line[kept] == '\0');
        FUZZ_CHECK(std::memchr(line, '\n', kept) == nullptr && std::memchr(line, '\r', kept) == nullptr);
        // Blanks inside removed quotes stay; without unquote a line that fits has none at its ends.
        if (r <= capacity - 1 && kept > 0 && unquote == 0) {
            FUZZ_CHECK(line[kept - 1] != ' ' && line[kept - 1] != '\t');
            FUZZ_CHECK(line[0] != ' ' && line[0] != '\t');
        }
    }
    fuzz::fail("more lines than input bytes");
}
