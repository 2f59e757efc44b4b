// Fuzz target of the URL parser: recognition of any text, and fetching it into a temporary file.
//
// The text is an exact-size heap copy; the temporary name goes into an input-chosen buffer with
// canary bytes after it; temporary files go to a private directory. No
// registry is loaded, so a fetch is either a "file:" copy or a refusal; texts that could name
// endless special files (devices and process files) are only recognised, never fetched.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_util.h"
#include "qavkit.h"

namespace {

char g_dir[] = "/tmp/kit-url-fuzz-XXXXXX";

void enter_scratch_dir() {
    static const bool once = [] {
        if (mkdtemp(g_dir) == nullptr) std::abort();
        setenv("QAVTEMP", g_dir, 1);
        std::atexit([] { std::remove(g_dir); });
        return true;
    }();
    (void)once;
}

bool may_fetch(const char* text) {
    static const char* const kSpecial[] = {"dev", "proc", "sys", "run"};
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    for (const char* s : kSpecial)
        if (lower.find(s) != std::string::npos) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    enter_scratch_dir();
    const size_t capacity = 1 + data[0] % 300;
    fuzz::Input text(data + 1, size - 1, true);
    const int32_t url = T_CheckURLName(text.data());
    FUZZ_CHECK(url == 0 || url == 1);
    if (!may_fetch(text.data())) return 0;
    fuzz::Output local(capacity);
    const int32_t r = T_GetURLFile(text.data(), local.data(), static_cast<int32_t>(capacity));
    local.check();
    FUZZ_CHECK(r == 0 || r == 1);
    if (r == 1) {
        FUZZ_CHECK(std::strlen(local.data()) < capacity);
        FUZZ_CHECK(std::remove(local.data()) == 0);
    }
    return 0;
}
