// URL names: whether a name is a URL, and fetching what a URL names into a new temporary file.
//
// A fetcher plug-in of the registry has the first word; without one, "file:" URLs that name local
// paths are copied by the library itself. Drive and network paths do not exist on this system:
// their copies fail at the path boundary with the system's codes (path not found, bad network
// path). A URL never chooses which library is loaded: that is the caller's registry alone.
// Relies on the plug-in registry, the path rules and the whole-file operations.
#include <cstring>

#include "dirwalk.h"
#include "kit_error.h"
#include "qavkit.h"

KIT_MODULE("urlfile")

namespace {

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Length of the URL prefix that may introduce a host, or 0.
size_t url_prefix(const char* name) {
    if (std::strncmp(name, "//", 2) == 0) return 2;
    if (TSTRNCMPI(name, "http://", 7) == 0) return 7;
    if (TSTRNCMPI(name, "ftp://", 6) == 0) return 6;
    if (TSTRNCMPI(name, "www.", 4) == 0) return 4;
    if (std::strncmp(name, "\\\\", 2) == 0) return 2;
    return 0;
}

// A network path goes to the system copy; this system has no network paths, so the path
// boundary refuses it (53) before any copy.
int32_t copy_network_path(const char* path, char* local) {
    kit::NativePath native;
    if (native.from(path, kit::path_charset_now()) && T_CopyFile(path, local, 0, 0) != 0) return 1;
    KIT_CAPTURE_ERROR(17457, path);
    kit::ErrorLockup quiet;
    T_DeleteFile(local);
    return 0;
}

// The path a "file:" URL names (text after the scheme, its '/' turned into '\'), copied into
// local. Drive paths begin at their letter; two or four leading backslashes make a network path.
int32_t copy_file_url(const char* url, char* local) {
    const char* text = url + 5;
    const size_t length = std::strlen(text);
    char small[kit::kPathBytes + 1];
    char* path = small;
    if (length > kit::kPathBytes) {
        path = static_cast<char*>(T_MemAlloc(length + 1, 0));
        if (path == nullptr) {
            kit::ErrorLockup quiet;
            T_DeleteFile(local);
            return 0;
        }
    }
    std::memcpy(path, text, length + 1);
    for (size_t i = 0; i < length; ++i)
        if (path[i] == '/') path[i] = '\\';
    size_t slashes = 0;
    while (path[slashes] == '\\') ++slashes;

    int32_t result = 0;
    const char* from = path;
    bool network = false;
    if (is_letter(path[slashes]) && (path[slashes + 1] == ':' || path[slashes + 1] == '|')) {
        from = path + slashes;
        path[slashes + 1] = ':';
    } else if (slashes == 2) {
        network = true;
    } else if (slashes == 4) {
        from = path + 2;
        network = true;
    }
    if (network) {
        result = copy_network_path(from, local);
    } else {
        result = T_CopyFile(from, local, 0, 1);
        if (result == 0) {
            kit::ErrorLockup quiet;
            T_DeleteFile(local);
        }
    }
    if (path != small) T_MemFree(path);
    return result;
}

}  // namespace

QAV_API int32_t T_CheckURLName(const char* name) {
    if (name == nullptr || T_IsValidFilePath(name, 0) == 1) return 0;
    if (TSTRNCMPI(name, "file:", 5) == 0) return 1;
    const size_t prefix = url_prefix(name);
    if (prefix == 0) return 0;
    // A host part followed by a separator.
    return T_GetFirstAnyCharOffset(name + prefix, -1, "\\/", T_LocaleCharset(0)) > 0 ? 1 : 0;
}

QAV_API int32_t T_GetURLFile(const char* url, char* local, int32_t size) {
    if (url == nullptr) {
        KIT_SET_ERROR(17486, nullptr);
        return 0;
    }
    const int32_t dot = T_GetFileNameSuffixOffset(url);
    const int32_t named = dot >= 0 ? T_MakeTempFileNameEx(local, size, url + dot, nullptr)
                                   : T_MakeTempFileName(local, size, nullptr);
    if (named == 0) return 0;
    const int32_t fetched = T_OEMGetURLFile(url, local);
    if (fetched < 0) return 0;
    if (fetched > 0) return 1;
    if (TSTRNCMPI(url, "file:", 5) == 0) return copy_file_url(url, local);
    if (std::strncmp(url, "\\\\", 2) == 0) return copy_network_path(url, local);
    KIT_SET_ERROR(17486, nullptr);
    kit::ErrorLockup quiet;
    T_DeleteFile(local);
    return 0;
}
