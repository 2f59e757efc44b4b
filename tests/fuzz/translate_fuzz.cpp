// Whole-text conversion with random charsets, flags and capacities: no read past the source's NUL,
// no write past the capacity, output NUL-terminated, and valid UTF-8 through GB18030 and back
// unchanged for every character GB18030 holds.
#include <cstring>

#include "fuzz_util.h"
#include "qavkit.h"

namespace {

// Two bits of the input index this table, for the source and again for the target, so it must keep
// exactly four entries while the callers mask with 3.
constexpr uint32_t kCharsets[] = {QAV_CHARSET_SINGLE, QAV_CHARSET_GB18030, QAV_CHARSET_BIG5,
                                  QAV_CHARSET_UTF8};
// Indexed by a charset value modulo 8, so the length of the table and that divisor have to change
// together.
constexpr uint32_t kCharsubs[] = {1001, 1002, 1005, 1250, 1251, 1252, 1253, 1258};
constexpr uint32_t kFlagBits[] = {QAV_TRANS_STRICT,
                                  QAV_TRANS_REFERENCE,
                                  QAV_TRANS_NO_CHINESE,
                                  QAV_TRANS_TRADITIONAL,
                                  QAV_TRANS_SIMPLIFIED,
                                  QAV_TRANS_BIG5_FORMS,
                                  QAV_TRANS_VERIFY_BIG5,
                                  0x1u,
                                  0x2u,
                                  0x40u};

// Bit i of a 16-bit draw switches on kFlagBits[i], so flags combine freely: a draw of 0x0005 gives
// QAV_TRANS_STRICT | QAV_TRANS_NO_CHINESE. The table has ten entries, so the top six bits have no
// effect. Reordering the table changes what a stored input means.
uint32_t pick_flags(fuzz::Reader& in) {
    const uint32_t bits = in.u16();
    uint32_t flags = 0;
    for (size_t i = 0; i < sizeof kFlagBits / sizeof kFlagBits[0]; ++i)
        if (bits & (1u << i)) flags |= kFlagBits[i];
    return flags;
}

void check_nul_within(const fuzz::Output& out, int32_t length) {
    if (length >= 0 && static_cast<size_t>(length) < out.capacity()) {
        FUZZ_CHECK(const_cast<fuzz::Output&>(out).data()[length] == '\0');
    }
}

void translate_text(const char* source, size_t size, uint32_t from, uint32_t to, uint32_t flags,
                    size_t capacity) {
    fuzz::Output out(capacity);
    const int32_t r = T_TranslateText(source, from, out.data(), to, flags, static_cast<int32_t>(capacity));
    out.check();
    // A positive result counts the NUL, so it may equal the capacity and the terminator sits at r
    // - 1. A negative one is decoded as -r - 1 and held to the source size: -1 gives 0, -6 gives
    // 5. Zero is accepted without a further check.
    if (r > 0) {
        FUZZ_CHECK(static_cast<size_t>(r) <= capacity);
        check_nul_within(out, r - 1);
    } else if (r < 0) {
        FUZZ_CHECK(static_cast<size_t>(-r - 1) <= size);
    }
}

void convert_stream(const char* source, uint32_t from, uint32_t to, uint32_t flags, size_t capacity) {
    fuzz::Output out(capacity);
    const int32_t r = T_ConvertStream(source, from, out.data(), to, static_cast<int32_t>(capacity), flags);
    out.check();
    // Unlike the count from T_TranslateText, this one leaves out the NUL, so it must stay strictly
    // below the capacity.
    if (r >= 0) FUZZ_CHECK(static_cast<size_t>(r) < capacity);
}

void transform(const char* source, uint32_t from, uint32_t to, uint32_t flags) {
    char* result = nullptr;
    const int32_t r = T_TransformText(source, from, to, &result, flags);
    // The result's length excludes the NUL. On zero or a negative result the pointer must still be
    // null, so no allocation is handed over on failure.
    if (r > 0) {
        FUZZ_CHECK(result != nullptr);
        FUZZ_CHECK(std::strlen(result) == static_cast<size_t>(r));
    } else {
        FUZZ_CHECK(result == nullptr);
    }
    T_MemFree(result);
}

// In place: a buffer of the text's bytes plus room, with canaries after the room.
void change_in_place(const char* source, size_t size, uint32_t from, uint32_t to, uint32_t flags, size_t room,
                     int which) {
    // The input may hold NUL bytes, so the text ends at the first one and can be shorter than
    // size.
    const size_t length = std::strlen(source);
    (void)size;
    fuzz::Output buffer(length + 1 + room);
    std::memcpy(buffer.data(), source, length + 1);
    // The capacity covers text, NUL and room: 5 bytes of text with a room of 3 give 9.
    const int32_t capacity = static_cast<int32_t>(length + 1 + room);
    int32_t r = -1;
    if (which == 0) r = T_ChangeCharset(buffer.data(), from, to, capacity, flags);
    // The charset argument of the two charsub calls is never 0, because 3 takes its place.
    if (which == 1) r = T_ChangeCharsub(buffer.data(), kCharsubs[from % 8], to ? to : 3, capacity, flags);
    if (which == 2) r = T_RevertCharsub(buffer.data(), from ? from : 3, kCharsubs[to % 8], capacity, flags);
    buffer.check();
    if (r >= 0) {
        FUZZ_CHECK(static_cast<size_t>(r) < static_cast<size_t>(capacity));
        FUZZ_CHECK(buffer.data()[r] == '\0');
    } else if (r == -1) {
        // A result of -1 promises an untouched buffer, NUL included. Other negative results carry
        // no such promise here.
        FUZZ_CHECK(std::memcmp(buffer.data(), source, length + 1) == 0);
    }
}

// Valid UTF-8 (as the decoder reads it) through GB18030 and back is unchanged.
void gb18030_round_trip(const char* source) {
    // Keep only what the UTF-8 decoder accepts as whole characters outside the surrogates.
    const size_t length = std::strlen(source);
    fuzz::Output valid(length + 1);
    size_t kept = 0;
    for (size_t at = 0; at < length;) {
        uint32_t step = 0;
        const uint32_t code = T_UTF8ToUnicode(source + at, &step);
        // A step of zero would keep the loop at the same byte for ever.
        if (step == 0) step = 1;
        // Only shortest forms are valid UTF-8: a surrogate pair written as two three-byte forms
        // decodes, but comes back in its four-byte form.
        char form[5];
        const bool shortest = code != 0 && T_UnicodeToUTF8(code, form) != 0 && std::strlen(form) == step &&
                              std::memcmp(form, source + at, step) == 0;
        if (shortest && !(code >= 0xD800 && code <= 0xDFFF)) {
            // Accepted characters are copied from separate stretches of the source, so kept never
            // passes length and the NUL still fits.
            std::memcpy(valid.data() + kept, source + at, step);
            kept += step;
        }
        at += step;
    }
    valid.data()[kept] = '\0';
    // A GB18030 character takes at most four bytes and each kept character at least one in UTF-8,
    // so 3 kept bytes need at most 13 with the NUL.
    const size_t cap = 4 * kept + 1;
    fuzz::Output gb(cap);
    const int32_t r = T_TranslateText(valid.data(), QAV_CHARSET_UTF8, gb.data(), QAV_CHARSET_GB18030,
                                      QAV_TRANS_NO_CHINESE | QAV_TRANS_STRICT, static_cast<int32_t>(cap));
    gb.check();
    if (r <= 0) return;  // a character GB18030 does not hold
    fuzz::Output back(kept + 1);
    const int32_t b =
        T_TranslateText(gb.data(), QAV_CHARSET_GB18030, back.data(), QAV_CHARSET_UTF8,
                        QAV_TRANS_NO_CHINESE | QAV_TRANS_STRICT, static_cast<int32_t>(kept + 1));
    back.check();
    // The buffer has no spare byte, and the count includes the NUL, so a text that comes back
    // longer or shorter fails here.
    FUZZ_CHECK(b == static_cast<int32_t>(kept + 1));
    FUZZ_CHECK(std::memcmp(back.data(), valid.data(), kept + 1) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Reader in(data, size);
    // One byte steers several choices. With 0x96, from is entry 2, to is entry 1, 9 % 3 = 0
    // selects T_ChangeCharset, and the set top bit adds the round trip.
    const uint8_t pick = in.byte();
    const uint32_t from = kCharsets[pick & 3];
    const uint32_t to = kCharsets[(pick >> 2) & 3];
    const uint32_t flags = pick_flags(in);
    // Gives 1 to 256, so small buffers that cut the output short are common, but never an empty
    // one.
    const size_t capacity = 1 + in.byte();
    const size_t room = in.byte() & 31;
    fuzz::Input source(in.rest(), in.rest_size(), true);
    const size_t n = source.size();

    translate_text(source.data(), n, from, to, flags, capacity);
    // The same conversion again with space that grows with the text, 56 bytes for n = 10, so that
    // longer outputs are reached too.
    translate_text(source.data(), n, from, to, flags, 4 * n + 16);
    convert_stream(source.data(), from, to, flags, capacity);
    transform(source.data(), from, to, flags);
    change_in_place(source.data(), n, from, to, flags, room, (pick >> 4) % 3);
    if (pick & 0x80) gb18030_round_trip(source.data());
    return 0;
}
