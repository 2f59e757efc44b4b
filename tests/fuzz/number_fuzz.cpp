// Fuzz target of the number readers: T_GetGeneralValue, T_GetDigitalValue, T_DigitizeStr,
// T_GetDigitalStrOffset, T_GetValueStrOffset and T_ChineseToDigit on any bytes in every charset.
//
// The first input byte picks the charset, the rest is the text, copied into a heap buffer of its
// exact size (no NUL) for the calls that take a length, and into one with a NUL for the others, so
// that any read past either end is caught. Offsets must stay inside the text, and a text of plain
// ASCII digits must read as strtoull reads it.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "qavkit.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool plain_digits(const char* text, size_t n) {
    if (n == 0) return false;
    for (size_t i = 0; i < n; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

void compare_with_strtoull(const char* terminated, size_t n) {
    errno = 0;
    const unsigned long long expected = std::strtoull(terminated, nullptr, 10);
    const bool overflow = errno == ERANGE;
    uint64_t integer = 0;
    int32_t end = 0;
    const int32_t general = T_GetGeneralValue(terminated, -1, &integer, nullptr, &end, 3);
    if (!overflow && expected <= QAV_GENERAL_VALUE_LIMIT) {
        check(general == 1 && integer == expected && end == static_cast<int32_t>(n));
    } else {
        check(general == 0);
    }
    uint32_t value = 0;
    const int32_t bounded = T_GetDigitalValue(terminated, -1, 0, 0xFFFFFFFF, &value, &end);
    if (!overflow && expected <= 0xFFFFFFFF) {
        check(bounded == 1 && value == expected && end == static_cast<int32_t>(n));
    } else {
        check(bounded == 0);
    }
    if (!overflow && expected <= INT64_MAX)
        check(T_DigitizeStr(terminated) == static_cast<int64_t>(expected));
}

// Formats a value and reads it back; the bytes after the 21-byte buffer must stay as they were.
void round_trip(uint64_t v) {
    char buffer[21 + 8];
    std::memset(buffer, 0xA5, sizeof buffer);
    T_UnsignedStr(buffer, v);
    for (size_t i = 21; i < sizeof buffer; ++i) check(static_cast<unsigned char>(buffer[i]) == 0xA5);
    check(std::strtoull(buffer, nullptr, 10) == v);
    T_SignedStr(buffer, static_cast<int64_t>(v));
    for (size_t i = 21; i < sizeof buffer; ++i) check(static_cast<unsigned char>(buffer[i]) == 0xA5);
    check(T_DigitizeStr(buffer) == static_cast<int64_t>(v));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 4096) return 0;
    static const uint32_t kCharsets[] = {0, 1, 2, 3, 1001, 1252, 7};
    const uint32_t charset = kCharsets[data[0] % (sizeof kCharsets / sizeof kCharsets[0])];
    const size_t n = size - 1;
    const auto length = static_cast<int32_t>(n);
    std::unique_ptr<char[]> exact(new char[n == 0 ? 1 : n]);
    std::memcpy(exact.get(), data + 1, n);
    std::unique_ptr<char[]> terminated(new char[n + 1]);
    std::memcpy(terminated.get(), data + 1, n);
    terminated[n] = '\0';
    const size_t terminated_length = std::strlen(terminated.get());

    uint64_t integer = 0;
    double fraction = 0.0;
    int32_t end = -1;
    if (T_GetGeneralValue(exact.get(), length, &integer, &fraction, &end, charset) == 1) {
        check(end > 0 && end <= length && integer <= QAV_GENERAL_VALUE_LIMIT);
        check(fraction >= 0.0 && fraction < 1.0);
    } else {
        check(end == 0);
    }
    if (T_GetGeneralValue(terminated.get(), -1, &integer, nullptr, &end, charset) == 1)
        check(end > 0 && static_cast<size_t>(end) <= terminated_length);

    uint32_t value = 0;
    if (T_GetDigitalValue(exact.get(), length, 10, 100000, &value, &end) == 1)
        check(value >= 10 && value <= 100000 && end > 0 && end <= length);
    (void)T_DigitizeStr(terminated.get());

    int32_t count = 0;
    const int32_t digits_at = T_GetDigitalStrOffset(exact.get(), length, &count);
    if (digits_at >= 0) check(count > 0 && digits_at + count <= length);

    // The key is the text up to its first '=' (at most 16 bytes), so that some lines match.
    char key[17] = {};
    for (size_t i = 0; i < n && i < 16 && terminated[i] != '='; ++i) key[i] = terminated[i];
    int32_t value_length = 0;
    const int32_t value_at = T_GetValueStrOffset(exact.get(), length, key, &value_length, charset);
    if (value_at >= 0) check(value_length > 0 && value_at + value_length <= length);
    (void)T_GetValueStrOffset(terminated.get(), -1, key, &value_length, charset);

    (void)T_ChineseToDigit(terminated.get(), charset);

    if (plain_digits(terminated.get(), n)) compare_with_strtoull(terminated.get(), n);
    uint64_t v = 0;
    std::memcpy(&v, data + 1, n < sizeof v ? n : sizeof v);
    round_trip(v);
    return 0;
}
