// The parsing core of the line readers and the profile reader, apart from the file handle.
//
// A line reader takes its bytes from an Input, which is the file handle's read cache in the
// library and a plain byte array in the core's tests:
//   size_t cached(const unsigned char** bytes)  the bytes already in the cache (may be none);
//   void consume(size_t n)                      n of them were delivered;
//   int take()                                  the next byte through the cache, filling it when it
//                                               is empty: 0 to 255, kEnd or kFailed;
//   void mark_end()                             a read met the end of the file;
//   bool at_end() const                         the file is marked as at its end.
// Lines lose their carriage returns and their line feed. The profile functions above it work on
// one line at a time, so everything that decides what a line is lives here as plain functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "charset_internal.h"

namespace kit::profile {

using cs::is_ascii_blank;

using Byte = unsigned char;

constexpr int kEnd = -1;
constexpr int kFailed = -2;

// Profile lines are read into a buffer of this size: at most 1023 bytes and the NUL.
constexpr int32_t kLineBuffer = 1024;

// ---- backslash continuation ----

// At a line feed that follows a backslash at dst[j - 1] (j >= 2, dst[j] is NUL): true when the
// backslash joins the next physical line, false when it stays and the line ends. The backslash
// is a character of its own only when the walk over the characters before it lands exactly on
// j - 2; a double-byte character whose trail byte is the backslash, a multi-byte character right
// before it, and a doubled backslash all end the line with the bytes kept.
inline bool backslash_continues(const char* dst, size_t j, uint32_t charset) {
    const auto* p = reinterpret_cast<const Byte*>(dst);
    const bool multi = cs::is_multibyte(charset);
    auto step_at = [&](size_t at) { return multi ? cs::char_step(p + at, cs::kUnbounded, charset) : 1u; };
    size_t at = 0;
    while (at < j - 2) at += step_at(at);
    if (at > j - 2) return false;
    if (charset != cs::kUTF8 && step_at(at) == 2 && p[at + 1] == '\\') return false;
    return p[j - 2] != '\\';
}

// ---- reading one line ----

// Reads one line into dst (size >= 2): at most size - 1 bytes and a NUL. *complete (may be null)
// becomes 1 when the line ended with a line feed or at the end of the file, 0 when dst filled up
// first. With joined, a backslash before the line feed continues the line (backslash_continues).
// Returns the bytes stored plus 1; 0 when nothing was stored at the end of the file, or when a
// read failed.
template <typename Input>
uint32_t read_line(Input& in, char* dst, int32_t size, int32_t* complete, bool joined, uint32_t charset) {
    int32_t done = 0;
    if (complete == nullptr) complete = &done;
    *complete = 0;
    const auto limit = static_cast<size_t>(size - 1);
    size_t stored = 0;
    while (stored < limit) {
        // Straight from the cache up to the next line feed, without carriage returns.
        const Byte* cache = nullptr;
        const size_t n = in.cached(&cache);
        if (n != 0) {
            const size_t room = limit - stored;
            const size_t span = n < room ? n : room;
            const void* lf = std::memchr(cache, '\n', span);
            const size_t run =
                lf != nullptr ? static_cast<size_t>(static_cast<const Byte*>(lf) - cache) : span;
            for (size_t i = 0; i < run; ++i)
                if (cache[i] != '\r') dst[stored++] = static_cast<char>(cache[i]);
            in.consume(run);
            if (stored == limit) break;
        }
        const int c = in.take();
        if (c == kFailed) {
            dst[stored] = '\0';
            return 0;
        }
        if (c == kEnd) {
            *complete = 1;
            in.mark_end();
            break;
        }
        if (c == '\n') {
            if (joined && stored != 0 && dst[stored - 1] == '\\') {
                dst[stored] = '\0';
                if (stored == 1 || backslash_continues(dst, stored, charset)) {
                    --stored;  // the backslash goes, the next physical line continues this one
                    continue;
                }
            }
            *complete = 1;
            break;
        }
        if (c != '\r') dst[stored++] = static_cast<char>(c);
    }
    dst[stored] = '\0';
    if (stored != 0 || !in.at_end()) return static_cast<uint32_t>(stored + 1);
    return 0;
}

// ---- profile lines ----

enum class LineKind {
    Skip,     // empty, a comment ('#' first), only blanks, or a head with an empty name
    Head,     // "[name]"
    BadHead,  // '[' first without ']' last
    Item,     // "name = value"
    BadItem,  // no '=', or nothing before it
};

struct Span {
    size_t at = 0;
    size_t length = 0;
};

struct ProfileLine {
    LineKind kind = LineKind::Skip;
    Span name;   // the section name of a head, the name of an item
    Span value;  // the value of an item (may be empty)
};

// The bytes of text[from, to) without blanks at either end (ASCII white space; bytes from 0x80
// up never are blanks).
inline Span trimmed(const char* text, size_t from, size_t to) {
    const auto* t = reinterpret_cast<const Byte*>(text);
    // The reader filled text up to `to` through copies the analyzer does not follow.
    // NOLINTNEXTLINE(clang-analyzer-core.CallAndMessage)
    while (from < to && is_ascii_blank(t[from])) ++from;
    while (to > from && is_ascii_blank(t[to - 1])) --to;
    return {from, to - from};
}

// What a profile line (NUL-terminated, no line end) is; the spans point into it.
inline ProfileLine classify(const char* line) {
    ProfileLine r;
    const size_t n = std::strlen(line);
    if (n == 0 || line[0] == '#') return r;
    const Span all = trimmed(line, 0, n);
    if (all.length == 0) return r;
    if (line[all.at] == '[') {
        if (all.length < 2 || line[all.at + all.length - 1] != ']') {
            r.kind = LineKind::BadHead;
            return r;
        }
        r.name = trimmed(line, all.at + 1, all.at + all.length - 1);
        r.kind = r.name.length != 0 ? LineKind::Head : LineKind::Skip;
        return r;
    }
    // A line may hold NUL bytes: the '=' is looked for within its length.
    const void* eq = std::memchr(line, '=', n);  // NOLINT(bugprone-not-null-terminated-result)
    if (eq == nullptr) {
        r.kind = LineKind::BadItem;
        return r;
    }
    const auto split = static_cast<size_t>(static_cast<const char*>(eq) - line);
    r.name = trimmed(line, 0, split);
    r.value = trimmed(line, split + 1, n);
    r.kind = r.name.length != 0 ? LineKind::Item : LineKind::BadItem;
    return r;
}

}  // namespace kit::profile
