// Single-character codecs: every decoder walks any bytes without reading past the NUL, and a code
// point it decodes encodes to a form that decodes back to the same code point.
#include <cstring>

#include "fuzz_util.h"
#include "qavkit.h"

namespace {

using Decoder = uint32_t (*)(const char*, uint32_t*);
using Encoder = uint32_t (*)(uint32_t, char*);

void walk(const char* text, size_t size, Decoder decode, Encoder encode) {
    size_t at = 0;
    while (at < size && text[at] != '\0') {
        const size_t left = std::strlen(text + at);
        uint32_t length = 0;
        const uint32_t code = decode(text + at, &length);
        FUZZ_CHECK(length <= left);
        if (code != 0) {
            FUZZ_CHECK(length > 0);
            char form[5];
            const uint32_t packed = encode(code, form);
            // The BIG5 encoder has a few best-fit fallbacks onto ASCII letters (U+00C0 -> 'A'),
            // which are the only forms allowed not to decode back.
            const bool best_fit = encode == T_UnicodeToBIG5 && packed < 0x80 && code >= 0x80;
            if (packed != 0 && !best_fit) {
                uint32_t again_length = 0;
                FUZZ_CHECK(decode(form, &again_length) == code);
                FUZZ_CHECK(again_length == std::strlen(form));
            }
        }
        at += length ? length : 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size, true);
    walk(input.data(), input.size(), T_GB18030ToUnicode, T_UnicodeToGB18030);
    walk(input.data(), input.size(), T_BIG5ToUnicode, T_UnicodeToBIG5);
    walk(input.data(), input.size(), T_UTF8ToUnicode, T_UnicodeToUTF8);
    return 0;
}
