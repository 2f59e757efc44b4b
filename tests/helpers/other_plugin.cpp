// A second plug-in library: its entries tell which library served a call.
#include <cstdint>
#include <cstdio>

#include "qavkit.h"

extern "C" {

__attribute__((visibility("default"))) int32_t other_filter(const char*, char* target, const char*,
                                                            PFN_OEMReport) {
    FILE* f = std::fopen(target, "wb");
    if (f == nullptr) return 0;
    std::fputs("other", f);
    // The text may sit in the buffer until the close, so a failed write can first show here and
    // gives 0.
    return std::fclose(f) == 0 ? 1 : 0;
}

__attribute__((visibility("default"))) int32_t other_fetch(const char* url, char* target, PFN_OEMReport) {
    FILE* f = std::fopen(target, "wb");
    if (f == nullptr) return 0;
    // For the url "a" the target holds "other:a", where copy_fetch in good_plugin.cpp would leave
    // "fetched:a".
    std::fprintf(f, "other:%s", url);
    return std::fclose(f) == 0 ? 1 : 0;
}

__attribute__((visibility("default"))) int32_t other_value() { return 42; }

}  // extern "C"
