// Example document filter: a GB18030 text document rewritten in the charset the caller asks for,
// converted by the library itself.
//
// Registry section:
//   [OEMFilterDoc]
//   FORMAT = GBTEXT
//   SUFFIX = gbt
//   MODULE = charset_filter
//   FILTER = gb_text_filter
//
// The charset texts are "GB" (GB18030), "BIG5" and "UTF8" (also "GB18030" and "UTF-8"); "ENGLISH"
// asks for text any reader can take and is written as UTF-8.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "qavkit.h"

namespace {

uint32_t charset_of(const char* name) {
    if (std::strcmp(name, "GB") == 0 || std::strcmp(name, "GB18030") == 0) return 1;
    if (std::strcmp(name, "BIG5") == 0) return 2;
    if (std::strcmp(name, "UTF8") == 0 || std::strcmp(name, "UTF-8") == 0 ||
        std::strcmp(name, "ENGLISH") == 0)
        return 3;
    return 0;
}

bool read_all(const char* path, std::string* text) {
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return false;
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text->append(chunk, n);
    const bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t gb_text_filter(const char* document, char* target,
                                                                         const char* charset,
                                                                         PFN_OEMReport report) {
    const uint32_t target_charset = charset_of(charset);
    if (target_charset == 0) {
        report("the filter writes GB, BIG5 or UTF8 only");
        return 0;
    }
    std::string text;
    if (!read_all(document, &text)) {
        report("the document cannot be read");
        return 0;
    }
    if (text.find('\0') != std::string::npos) {
        report("the document is not a text");
        return 0;
    }
    char* converted = nullptr;
    int32_t length = 0;
    if (!text.empty()) {
        // Characters without a form in the target charset become numeric references.
        length = T_TransformText(text.c_str(), 1, target_charset, &converted, QAV_TRANS_REFERENCE);
        if (length < 0) {
            report("the document cannot be converted");
            return 0;
        }
    }
    FILE* out = std::fopen(target, "wb");
    bool ok = out != nullptr;
    if (ok && length > 0)
        ok = std::fwrite(converted, 1, static_cast<size_t>(length), out) == static_cast<size_t>(length);
    if (out != nullptr && std::fclose(out) != 0) ok = false;
    T_MemFree(converted);
    if (!ok) report("the converted text cannot be written");
    return ok ? 1 : 0;
}
