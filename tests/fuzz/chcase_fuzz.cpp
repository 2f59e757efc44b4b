// Case and width conversion in place with random capacities, classification predicates with
// lengths, the cut-with-ellipsis copy and the error setters with long texts in each charset: no
// read past the length or NUL, no write past the capacity, results on whole characters.
#include <cstring>

#include "fuzz_util.h"
#include "qavkit.h"

namespace {

constexpr uint32_t kCharsets[] = {QAV_CHARSET_SINGLE, QAV_CHARSET_GB18030, QAV_CHARSET_BIG5,
                                  QAV_CHARSET_UTF8};

void case_in_place(const char* text, uint32_t charset, size_t room, bool upper) {
    const size_t length = std::strlen(text);
    fuzz::Output buffer(length + 1 + room);
    std::memcpy(buffer.data(), text, length + 1);
    const auto size = static_cast<int32_t>(length + 1 + room);
    const int32_t r =
        upper ? T_ToUpperStr(buffer.data(), size, charset) : T_ToLowerStr(buffer.data(), size, charset);
    buffer.check();
    const int32_t n = r < 0 ? -r : r;
    FUZZ_CHECK(n < size);
    FUZZ_CHECK(buffer.data()[n] == '\0');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Reader in(data, size);
    const uint8_t pick = in.byte();
    const uint32_t charset = kCharsets[pick & 3];
    const size_t room = in.byte() & 15;
    const size_t cut = in.byte();
    fuzz::Input text(in.rest(), in.rest_size(), true);
    fuzz::Input exact(in.rest(), in.rest_size(), false);
    const auto n = static_cast<int32_t>(text.size());

    case_in_place(text.data(), charset, room, true);
    case_in_place(text.data(), charset, room, false);

    // Lengths that end without a NUL: the exact copy has none after its last byte.
    T_IsBlankStr(exact.data(), n, charset);
    T_IsDigitalStr(exact.data(), n, charset);
    T_IsNumberStr(exact.data(), n, charset);
    T_IsNormalStr(exact.data(), n, charset);
    T_IsHexDigitStr(exact.data(), n);
    T_NumerateStr(exact.data(), n, static_cast<char>(pick), charset);
    const uint32_t whole = T_TruncateStr(exact.data(), n, charset);
    FUZZ_CHECK(whole <= static_cast<uint32_t>(n));
    if (n > 0) {
        uint32_t step = 0;
        T_ToUpperUnicode(exact.data(), n, charset, &step);
        FUZZ_CHECK(step <= static_cast<uint32_t>(n));
        T_ToLowerUnicode(exact.data(), n, charset, &step);
        FUZZ_CHECK(step <= static_cast<uint32_t>(n));
    }

    fuzz::Output wide(3 * text.size() + 1);
    const int32_t w = T_AsciiToChineseStr(text.data(), -1, wide.data(), charset);
    wide.check();
    if (w >= 0) {
        fuzz::Output narrow(std::strlen(wide.data()) + 1);
        T_ChineseToAsciiStr(wide.data(), -1, narrow.data(), charset);
        narrow.check();
    }

    // A copy cut to fit: within size, NUL-terminated.
    const size_t out_size = cut % (text.size() + 8) + 1;
    fuzz::Output omitted(out_size);
    T_CopyOmittedStr(omitted.data(), text.data(), static_cast<int32_t>(out_size), charset);
    omitted.check();
    FUZZ_CHECK(std::strlen(omitted.data()) < out_size);

    // Error prompts are bounded and cut on characters of their charset.
    T_SetLastErrorEx(17400, text.data(), charset ? charset : 3, (pick & 0x40) ? text.data() : nullptr,
                     static_cast<int32_t>(cut));
    const char* prompt = T_GetLastErrorPrompt(nullptr, 0);
    FUZZ_CHECK(prompt != nullptr && std::strlen(prompt) < 256);
    char small[17];
    std::memset(small, 0x5A, sizeof small);
    T_GetLastErrorPrompt(small, 16);
    FUZZ_CHECK(static_cast<unsigned char>(small[16]) == 0x5A);
    T_ClearError();
    return 0;
}
