// Example URL fetcher for "file:" URLs: the local file a URL names, copied into the target.
//
// Registry section:
//   [OEMGetURL]
//   FORMAT = FILE
//   MODULE = file_fetcher
//   METHOD = file_fetch
//
// It takes the URL forms of local files: file:/path, file:///path and file://localhost/path, with
// %XX escapes decoded. URLs naming another host are refused.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "qavkit.h"

namespace {

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The local path of a file: URL, or an empty text with *why set.
std::string local_path(const char* url, const char** why) {
    const char* rest = url + 5;  // after "file:"
    if (std::strncmp(rest, "//", 2) == 0) {
        rest += 2;
        const char* slash = std::strchr(rest, '/');
        const size_t host = slash == nullptr ? std::strlen(rest) : static_cast<size_t>(slash - rest);
        if (host != 0 && !(host == 9 && std::strncmp(rest, "localhost", 9) == 0)) {
            *why = "the URL names another host";
            return {};
        }
        rest += host;
    }
    if (*rest != '/') {
        *why = "the URL does not name an absolute path";
        return {};
    }
    std::string path;
    for (const char* p = rest; *p != '\0'; ++p) {
        if (*p == '%') {
            const int hi = hex(p[1]);
            const int lo = hi < 0 ? -1 : hex(p[2]);
            if (lo < 0 || (hi == 0 && lo == 0)) {
                *why = "the URL holds a malformed escape";
                return {};
            }
            path += static_cast<char>(hi * 16 + lo);
            p += 2;
        } else {
            path += *p;
        }
    }
    return path;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t file_fetch(const char* url, char* target,
                                                                     PFN_OEMReport report) {
    const char* why = nullptr;
    const std::string path = local_path(url, &why);
    if (path.empty()) {
        report(why);
        return 0;
    }
    FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) {
        report("the file the URL names cannot be read");
        return 0;
    }
    FILE* out = std::fopen(target, "wb");
    bool ok = out != nullptr;
    char chunk[65536];
    size_t n;
    while (ok && (n = std::fread(chunk, 1, sizeof chunk, in)) > 0) ok = std::fwrite(chunk, 1, n, out) == n;
    if (std::ferror(in)) ok = false;
    std::fclose(in);
    if (out != nullptr && std::fclose(out) != 0) ok = false;
    if (!ok) report("the copy failed");
    return ok ? 1 : 0;
}
