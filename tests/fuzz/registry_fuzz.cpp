// Fuzz target of the plug-in registry reader on any bytes.
//
// The input is written as a registry file and loaded. Library names are the registry's to choose,
// so every MODULE value is replaced first: by a library that does not exist, or by the toolkit
// library itself (already loaded, so loading it runs nothing new), whose exported names then
// serve as entry points. Nothing of a loaded registry is called; the lookups (filters by format
// and suffix, imports) must answer, the environment buffer must be well formed and every variable
// it set is removed again before the registry is freed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_util.h"
#include "qavkit.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Rewrites the value of every MODULE item line to a harmless library name.
std::string tame_modules(fuzz::Input& input, bool self) {
    std::string out;
    const char* p = input.data();
    const char* end = p + input.size();
    while (p < end) {
        const char* eol = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        if (eol == nullptr) eol = end;
        std::string line(p, eol);
        const size_t eq = line.find('=');
        if (eq != std::string::npos) {
            size_t a = 0, b = eq;
            while (a < b && is_blank(line[a])) ++a;
            while (b > a && is_blank(line[b - 1])) --b;
            // Item names are compared without regard to case; a NUL ends the name as the reader sees it.
            std::string key = line.substr(a, b - a);
            key = key.substr(0, std::strlen(key.c_str()));
            if (TSTRCMPI(key.c_str(), "MODULE") == 0)
                line = line.substr(0, eq + 1) + (self ? "libqavkit64.so" : "no_such_fuzz_module");
        }
        out += line;
        if (eol < end) out += '\n';
        p = eol + 1;
    }
    return out;
}

void check_environment(char* environment, int32_t used) {
    FUZZ_CHECK(used >= 0 && used < 4096);
    if (used == 0) return;
    FUZZ_CHECK(environment != nullptr && environment[used] == '\0');
    for (int32_t at = 0; at < used;) {
        char* entry = environment + at;
        const size_t length = std::strlen(entry);
        char* equals = std::strchr(entry, '=');
        FUZZ_CHECK(length > 0 && equals != nullptr);
        *equals = '\0';
        unsetenv(entry);
        *equals = '=';
        at += static_cast<int32_t>(length) + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 65536) return 0;
    const bool self = (data[0] & 1) != 0;
    fuzz::Input input(data + 1, size - 1, false);
    const std::string registry = tame_modules(input, self);
    const std::string& path = fuzz::scratch_file("reg.ini");
    std::FILE* out = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(out != nullptr);
    FUZZ_CHECK(std::fwrite(registry.data(), 1, registry.size(), out) == registry.size());
    std::fclose(out);

    const int32_t loaded = T_OEMLoadLib(path.c_str());
    FUZZ_CHECK(loaded == 0 || loaded == 1);
    char* environment = nullptr;
    const int32_t used = T_OEMLoadEnv(path.c_str(), &environment);
    FUZZ_CHECK(used >= -1);
    if (used > 0) check_environment(environment, used);
    if (loaded == 1) {
        for (const char* format : {"FILE", "HTTP", "TEXT", "", "a"}) {
            const int32_t r = T_OEMFilterExist(format, "/some/dir/name.txt");
            FUZZ_CHECK(r == 0 || r == 1);
        }
        T_OEMImportFunc("a", "T_DllClose");
    }
    T_OEMFreeLib();
    FUZZ_CHECK(T_OEMImportFunc("a", "T_DllClose") == nullptr);
    return 0;
}
