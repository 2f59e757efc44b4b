// Search and comparison in each charset on any bytes: substring search agrees with a plain search
// that tries every character start, wildcard matching agrees with fnmatch on plain ASCII patterns,
// and comparisons are antisymmetric.
#include <fnmatch.h>

#include <cstring>
#include <string>

#include "fuzz_util.h"
#include "qavkit.h"

namespace {

constexpr uint32_t kCharsets[] = {QAV_CHARSET_SINGLE, QAV_CHARSET_GB18030, QAV_CHARSET_BIG5,
                                  QAV_CHARSET_UTF8};

// Byte length of the character at text in charset, as the library's decoders see it.
uint32_t step(const char* text, uint32_t charset) {
    if (charset == QAV_CHARSET_SINGLE) return 1;
    uint32_t length = 0;
    T_LocalToUnicode(text, &length, charset);
    return length ? length : 1;
}

int32_t plain_first(const char* text, const char* sub, uint32_t charset) {
    const size_t n = std::strlen(text), m = std::strlen(sub);
    if (m == 0) return -1;
    for (size_t at = 0; at + m <= n; at += step(text + at, charset))
        if (std::memcmp(text + at, sub, m) == 0) return static_cast<int32_t>(at);
    return -1;
}

int sign(int32_t v) { return (v > 0) - (v < 0); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Reader in(data, size);
    const uint8_t pick = in.byte();
    const uint32_t charset = kCharsets[pick & 3];
    const size_t split = in.byte();
    const size_t rest = in.rest_size();
    const size_t sub_size = split < rest ? split % 9 : rest / 2;
    fuzz::Input sub(in.rest(), sub_size, true);
    fuzz::Input text(in.rest() + sub_size, rest - sub_size, true);

    const int32_t first = T_GetFirstSubStrOffset(text.data(), -1, sub.data(), -1, charset);
    const int32_t expected = plain_first(text.data(), sub.data(), charset);
    if (std::strlen(sub.data()) > 0) FUZZ_CHECK(first == expected);
    // With an explicit length the search stays inside it.
    const int32_t bounded = static_cast<int32_t>(text.size() / 2);
    const int32_t within = T_GetFirstSubStrOffset(text.data(), bounded, sub.data(), -1, charset);
    if (within >= 0) FUZZ_CHECK(within + static_cast<int32_t>(std::strlen(sub.data())) <= bounded);
    T_GetLastSubStr(text.data(), -1, sub.data(), -1, charset);
    if (first >= 0) T_GetNextSubStr(text.data() + first, -1, sub.data(), -1, charset);
    T_GetFirstAnyCharOffset(text.data(), -1, sub.data(), charset);
    T_GetFirstCharOffset(text.data(), bounded, sub.data()[0], charset);
    T_FindFromMultiStr(text.data(), sub.data(), ",;", charset);

    const int32_t ab = T_CompareCaseStr(text.data(), sub.data(), -1, charset);
    const int32_t ba = T_CompareCaseStr(sub.data(), text.data(), -1, charset);
    FUZZ_CHECK(sign(ab) == -sign(ba));
    FUZZ_CHECK(T_CompareCaseStr(text.data(), text.data(), -1, charset) == 0);

    T_CompareWildcardStr(text.data(), sub.data(), 0, pick & 0x10, charset);
    // Plain ASCII: the same answer as fnmatch without its bracket and escape forms, and without
    // "*?", after which this matcher deliberately does not backtrack.
    bool plain = true;
    for (const char* p = sub.data(); *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c >= 0x7F || c == '[' || c == ']' || c == '\\') plain = false;
        if (c == '*' && p[1] == '?') plain = false;
    }
    for (const char* p = text.data(); *p; ++p)
        if (static_cast<unsigned char>(*p) >= 0x80) plain = false;
    if (plain && charset != QAV_CHARSET_BIG5 && charset != QAV_CHARSET_GB18030) {
        const bool ours = T_CompareWildcardStr(text.data(), sub.data(), 0, 0, charset) == 0;
        const bool theirs = fnmatch(sub.data(), text.data(), 0) == 0;
        FUZZ_CHECK(ours == theirs);
    }

    // Segmenting works in place on a copy.
    std::string copy(text.data());
    fuzz::Input segment(reinterpret_cast<const uint8_t*>(copy.data()), copy.size(), true);
    T_SegmentMultiStr(segment.data(), ", ", charset);
    int32_t trimmed = 0;
    T_GetValidStrOffset(text.data(), -1, &trimmed);
    T_GetValidLineOffset(text.data(), bounded, &trimmed);
    return 0;
}
