// The plug-in registry: a profile that names document filters, URL fetchers and libraries of
// importable functions, and the environment variables that go with them.
//
// The registry is read once into three lists (newest entry first) and an environment buffer, all
// process-wide and unlocked: loading and freeing happen on one thread while no dispatch runs, and
// dispatch only reads. Each entry is one allocation holding its texts. A library named by several
// sections is loaded by the first and shared by the later ones, which never release it. Calls into
// a plug-in run guarded, so that a fault inside it fails the one call on the calling thread and
// leaves the process running. Which libraries are loaded is decided by the caller's registry file
// alone: nothing from a document or a URL ever names a library. Relies on the profile reader, the
// path rules, the list helpers of the string search module and the dynamic-library module.
#include <cstdint>
#include <cstring>

#include "dirwalk.h"
#include "kit_error.h"
#include "plat/module.h"
#include "plat/sys.h"
#include "qavkit.h"

KIT_MODULE("oemreg")

namespace {

constexpr size_t kEnvBytes = 4096;
constexpr size_t kEnvLimit = 4094;  // used + name + value stays below this
constexpr int32_t kItemBytes = 1100;
constexpr size_t kValueBytes = 1030;

struct FilterEntry {
    FilterEntry* next;
    char* formats;
    char* suffixes;  // null when the section gave none
    char* module;
    void* library;
    bool shared;  // the library belongs to another entry
    char* filter_name;
    PFN_OEMFilter filter;
    char* tracer_name;  // null when the section gave none
    PFN_AnyFunc tracer;
};

struct FetchEntry {
    FetchEntry* next;
    char* formats;
    char* module;
    void* library;
    bool shared;
    char* method_name;
    PFN_OEMFetcher method;
};

struct ImportEntry {
    ImportEntry* next;
    char* identity;
    char* name;
    char* module;
    void* library;
    bool shared;
    PFN_AnyFunc function;
};

struct Registry {
    char environment[kEnvBytes];
    size_t env_used;
    FilterEntry* filters;
    FetchEntry* fetchers;
    ImportEntry* imports;
    uint32_t charset;  // the locale charset when the registry was read
    bool loaded;
};

// Zero-initialised storage: nothing runs at load time.
Registry g_registry;

enum class Section { Other, Environment, Filter, Fetcher, Import };

Section section_kind(const char* name) {
    if (TSTRCMPI(name, "OEMEnvironment") == 0 || TSTRCMPI(name, "VAREnviron") == 0)
        return Section::Environment;
    if (TSTRCMPI(name, "OEMFilterDoc") == 0 || TSTRCMPI(name, "DOCExtract") == 0) return Section::Filter;
    if (TSTRCMPI(name, "OEMGetURL") == 0 || TSTRCMPI(name, "URLAcquire") == 0) return Section::Fetcher;
    if (TSTRCMPI(name, "DLLProduct") == 0) return Section::Import;
    return Section::Other;
}

// ---- the keys of a plug-in section ----

// The first non-empty value of each key a section knows.
struct Keys {
    static constexpr int kMax = 5;
    const char* const* names;
    int count;
    char values[kMax][kValueBytes];
    bool given[kMax];

    const char* get(int i) const { return given[i] ? values[i] : nullptr; }
};

// Reads the items of the current section into keys; an unknown key records 17460. False on a
// reading error.
bool read_keys(tagHTFILE* file, Keys* keys) {
    for (int i = 0; i < keys->count; ++i) keys->given[i] = false;
    char text[kItemBytes];
    for (;;) {
        int32_t size = kItemBytes;
        const int32_t r = T_ReadProfileItem(file, text, &size, nullptr, nullptr, nullptr);
        if (r == 0) return true;
        if (r < 0) return false;
        const char* value = text + size;
        int found = -1;
        for (int i = 0; i < keys->count && found < 0; ++i)
            if (TSTRCMPI(text, keys->names[i]) == 0) found = i;
        if (found < 0) {
            T_SetProfileError(file, 17460);
            return false;
        }
        if (*value == '\0' || keys->given[found]) continue;
        std::strncpy(keys->values[found], value, kValueBytes - 1);
        keys->values[found][kValueBytes - 1] = '\0';
        keys->given[found] = true;
    }
}

// ---- lists of names ----

// Rewrites list in place as its entries joined by ';', dropping repeated entries (and for
// suffixes a leading '.', and entries that are a lone '.'). Returns false when nothing is left.
bool normalise_list(char* list, bool suffixes, uint32_t charset) {
    char pieces[kValueBytes];
    std::strcpy(pieces, list);
    const int32_t count = T_SegmentMultiStr(pieces, ";,", 0);
    list[0] = '\0';
    size_t used = 0;
    const char* piece = pieces;
    for (int32_t i = 0; i < count; piece += std::strlen(piece) + 1, ++i) {
        const char* item = piece;
        if (suffixes && *item == '.') ++item;
        if (*item == '\0') continue;
        if (used > 0 && T_FindFromMultiStr(list, item, ";", charset) >= 0) continue;
        if (used > 0) list[used++] = ';';
        const size_t n = std::strlen(item);
        std::memcpy(list + used, item, n + 1);
        used += n;
    }
    return used > 0;
}

// Removes from list (';'-joined) every entry that served (also ';'-joined) holds. Returns false
// when nothing is left.
bool remove_served(char* list, const char* served, uint32_t charset) {
    if (served == nullptr || list[0] == '\0') return list[0] != '\0';
    size_t w = 0;
    for (size_t r = 0; list[r] != '\0';) {
        size_t end = r;
        while (list[end] != '\0' && list[end] != ';') ++end;
        const char saved = list[end];
        list[end] = '\0';
        const bool drop = T_FindFromMultiStr(served, list + r, ";", charset) >= 0;
        if (!drop) {
            if (w > 0) list[w++] = ';';
            std::memmove(list + w, list + r, end - r);
            w += end - r;
        }
        list[end] = saved;
        r = saved == '\0' ? end : end + 1;
    }
    list[w] = '\0';
    return w > 0;
}

bool list_has(const char* list, const char* item, uint32_t charset) {
    return list != nullptr && T_FindFromMultiStr(list, item, ";", charset) >= 0;
}

// ---- entries ----

// Lays texts out after a record of type T in one allocation; null texts stay null.
template <typename T, size_t N>
T* make_entry(const char* const (&texts)[N], char* (&slots)[N]) {
    size_t bytes = sizeof(T);
    for (const char* t : texts)
        if (t != nullptr) bytes += std::strlen(t) + 1;
    T* entry = static_cast<T*>(T_MemAlloc(bytes, 1));
    if (entry == nullptr) return nullptr;
    char* at = reinterpret_cast<char*>(entry + 1);
    for (size_t i = 0; i < N; ++i) {
        slots[i] = nullptr;
        if (texts[i] == nullptr) continue;
        const size_t n = std::strlen(texts[i]) + 1;
        std::memcpy(at, texts[i], n);
        slots[i] = at;
        at += n;
    }
    return entry;
}

// The library of module when another list already loaded it.
void* shared_from_fetchers(const char* module) {
    for (FetchEntry* e = g_registry.fetchers; e != nullptr; e = e->next)
        if (T_IsSameFileName(e->module, module)) return e->library;
    return nullptr;
}
void* shared_from_filters(const char* module) {
    for (FilterEntry* e = g_registry.filters; e != nullptr; e = e->next)
        if (T_IsSameFileName(e->module, module)) return e->library;
    return nullptr;
}
void* shared_from_imports(const char* module) {
    for (ImportEntry* e = g_registry.imports; e != nullptr; e = e->next)
        if (T_IsSameFileName(e->module, module)) return e->library;
    return nullptr;
}

// Resolves an entry point; on failure releases a library of its own.
template <typename Fn>
bool resolve(void* library, bool shared, const char* name, Fn* out) {
    *out = reinterpret_cast<Fn>(T_DllLink(library, name));
    if (*out != nullptr) return true;
    if (!shared) T_DllClose(library);
    return false;
}

// Gives an entry its library: the shared one, or its own module loaded now. False (the entry
// freed) when the module cannot be loaded.
template <typename Entry>
bool attach_library(Entry* entry, void* library, bool shared) {
    if (!shared && (library = T_DllOpen(entry->module)) == nullptr) {
        T_MemFree(entry);
        return false;
    }
    entry->library = library;
    entry->shared = shared;
    return true;
}

// Resolves one entry point of an entry's library; false (the entry freed) when it is missing.
template <typename Entry, typename Fn>
bool bind_entry(Entry* entry, const char* name, Fn* out) {
    if (resolve(entry->library, entry->shared, name, out)) return true;
    T_MemFree(entry);
    return false;
}

const char* const kFilterKeys[] = {"FORMAT", "SUFFIX", "MODULE", "FILTER", "TRACER"};
const char* const kFetchKeys[] = {"FORMAT", "MODULE", "METHOD"};
const char* const kImportKeys[] = {"IDENTY", "IMPORT", "MODULE"};

bool load_filter_section(tagHTFILE* file) {
    Keys keys{kFilterKeys, 5, {}, {}};
    if (!read_keys(file, &keys)) return false;
    char* formats = keys.given[0] ? keys.values[0] : nullptr;
    char* suffixes = keys.given[1] ? keys.values[1] : nullptr;
    char* module = keys.given[2] ? keys.values[2] : nullptr;
    if (keys.get(3) == nullptr || formats == nullptr || module == nullptr) return true;
    const uint32_t charset = g_registry.charset;
    if (!normalise_list(formats, false, charset)) return true;
    if (suffixes != nullptr && !normalise_list(suffixes, true, charset)) suffixes = nullptr;
    T_CorrectSubdirSymbol(module);

    void* library = nullptr;
    bool shared = false;
    for (FilterEntry* e = g_registry.filters; e != nullptr; e = e->next) {
        if (suffixes != nullptr && !remove_served(suffixes, e->suffixes, charset)) suffixes = nullptr;
        if (!remove_served(formats, e->formats, charset)) return true;
        if (T_IsSameFileName(e->module, module)) {
            library = e->library;
            shared = true;
            break;
        }
    }
    if (!shared) {
        library = shared_from_fetchers(module);
        if (library == nullptr) library = shared_from_imports(module);
        shared = library != nullptr;
    }

    const char* const texts[] = {formats, suffixes, module, keys.get(3), keys.get(4)};
    char* slots[5];
    FilterEntry* entry = make_entry<FilterEntry>(texts, slots);
    if (entry == nullptr) return false;
    entry->formats = slots[0];
    entry->suffixes = slots[1];
    entry->module = slots[2];
    entry->filter_name = slots[3];
    entry->tracer_name = slots[4];
    if (!attach_library(entry, library, shared)) return false;
    if (!bind_entry(entry, entry->filter_name, &entry->filter) ||
        (entry->tracer_name != nullptr && !bind_entry(entry, entry->tracer_name, &entry->tracer)))
        return false;
    entry->next = g_registry.filters;
    g_registry.filters = entry;
    return true;
}

bool load_fetch_section(tagHTFILE* file) {
    Keys keys{kFetchKeys, 3, {}, {}};
    if (!read_keys(file, &keys)) return false;
    char* formats = keys.given[0] ? keys.values[0] : nullptr;
    char* module = keys.given[1] ? keys.values[1] : nullptr;
    if (keys.get(2) == nullptr || formats == nullptr || module == nullptr) return true;
    const uint32_t charset = g_registry.charset;
    if (!normalise_list(formats, false, charset)) return true;
    T_CorrectSubdirSymbol(module);

    void* library = nullptr;
    bool shared = false;
    for (FetchEntry* e = g_registry.fetchers; e != nullptr; e = e->next) {
        if (!remove_served(formats, e->formats, charset)) return true;
        if (T_IsSameFileName(e->module, module)) {
            library = e->library;
            shared = true;
            break;
        }
    }
    if (!shared) {
        library = shared_from_filters(module);
        if (library == nullptr) library = shared_from_imports(module);
        shared = library != nullptr;
    }

    const char* const texts[] = {formats, module, keys.get(2)};
    char* slots[3];
    FetchEntry* entry = make_entry<FetchEntry>(texts, slots);
    if (entry == nullptr) return false;
    entry->formats = slots[0];
    entry->module = slots[1];
    entry->method_name = slots[2];
    if (!attach_library(entry, library, shared) || !bind_entry(entry, entry->method_name, &entry->method))
        return false;
    entry->next = g_registry.fetchers;
    g_registry.fetchers = entry;
    return true;
}

// One import entry for name; the library is loaded unless shared.
bool add_import(const char* identity, const char* name, const char* module, void* library, bool shared) {
    const char* const texts[] = {identity, name, module};
    char* slots[3];
    ImportEntry* entry = make_entry<ImportEntry>(texts, slots);
    if (entry == nullptr) return false;
    entry->identity = slots[0];
    entry->name = slots[1];
    entry->module = slots[2];
    if (!attach_library(entry, library, shared) || !bind_entry(entry, entry->name, &entry->function))
        return false;
    entry->next = g_registry.imports;
    g_registry.imports = entry;
    return true;
}

bool load_import_section(tagHTFILE* file) {
    Keys keys{kImportKeys, 3, {}, {}};
    if (!read_keys(file, &keys)) return false;
    const char* identity = keys.get(0);
    char* names = keys.given[1] ? keys.values[1] : nullptr;
    char* module = keys.given[2] ? keys.values[2] : nullptr;
    if (identity == nullptr || names == nullptr || module == nullptr) return true;
    T_CorrectSubdirSymbol(module);

    void* library = nullptr;
    bool shared = false;
    for (ImportEntry* e = g_registry.imports; e != nullptr; e = e->next) {
        if (TSTRCMPI(e->identity, identity) == 0) return true;
        if (T_IsSameFileName(e->module, module)) {
            library = e->library;
            shared = true;
            break;
        }
    }
    if (!shared) {
        library = shared_from_filters(module);
        if (library == nullptr) library = shared_from_fetchers(module);
        shared = library != nullptr;
    }

    const int32_t count = T_SegmentMultiStr(names, ";,", 0);
    if (count <= 0) return true;
    if (!add_import(identity, names, module, library, shared)) return false;
    const ImportEntry* first = g_registry.imports;
    const char* name = names;
    for (int32_t i = 1; i < count; ++i) {
        name += std::strlen(name) + 1;
        if (T_OEMImportFunc(identity, name) != nullptr) continue;
        if (!add_import(first->identity, name, first->module, first->library, true)) return false;
    }
    return true;
}

// ---- the environment ----

bool env_has(const char* name) {
    const size_t n = std::strlen(name);
    for (size_t at = 0; at < g_registry.env_used;) {
        const char* entry = g_registry.environment + at;
        if (TSTRNCMPI(entry, name, n) == 0 && entry[n] == '=') return true;
        at += std::strlen(entry) + 1;
    }
    return false;
}

void env_publish() {
    for (size_t at = 0; at < g_registry.env_used;) {
        char* entry = g_registry.environment + at;
        const size_t length = std::strlen(entry);
        char* equals = std::strchr(entry, '=');
        if (equals != nullptr) {
            *equals = '\0';
            plat::crt_set_env(entry, equals + 1);
            *equals = '=';
        }
        at += length + 1;
    }
}

bool load_env_section(tagHTFILE* file) {
    if (g_registry.env_used > 0) return true;
    char text[kItemBytes];
    for (;;) {
        int32_t size = kItemBytes;
        const int32_t r = T_ReadProfileItem(file, text, &size, nullptr, nullptr, nullptr);
        if (r < 0) return false;
        if (r == 0) break;
        const char* value = text + size;
        if (*value == '\0' || env_has(text)) continue;
        const size_t name_length = std::strlen(text);
        const size_t value_length = std::strlen(value);
        if (g_registry.env_used + name_length + value_length >= kEnvLimit) break;
        char* at = g_registry.environment + g_registry.env_used;
        std::memcpy(at, text, name_length);
        at[name_length] = '=';
        std::memcpy(at + name_length + 1, value, value_length + 1);
        g_registry.env_used += name_length + value_length + 2;
        g_registry.environment[g_registry.env_used] = '\0';
    }
    env_publish();
    return true;
}

// ---- reading ----

enum class Pass { Environment, Plugins };

// Reads every section of the pass; true when the end of the file was reached cleanly.
bool read_sections(tagHTFILE* file, Pass pass) {
    char name[1024];
    for (;;) {
        const int32_t r = T_ReadProfileSect(file, name, sizeof name, nullptr);
        if (r == 0) return true;
        if (r < 0) return false;
        const Section kind = section_kind(name);
        bool ok = true;
        if (pass == Pass::Environment) {
            if (kind == Section::Environment) ok = load_env_section(file);
        } else if (kind == Section::Filter) {
            ok = load_filter_section(file);
        } else if (kind == Section::Fetcher) {
            ok = load_fetch_section(file);
        } else if (kind == Section::Import) {
            ok = load_import_section(file);
        }
        if (!ok) return false;
    }
}

tagHTFILE* open_registry(const char* registry) { return T_OpenFile(registry, 1, 0, __FILE__, __LINE__); }

// ---- dispatch ----

// Whatever a plug-in reports becomes the error of the call.
void report_filter(const char* text) { KIT_SET_ERROR(17470, text); }
void report_fetch(const char* text) { KIT_SET_ERROR(17471, text); }

const char* charset_text(const char* charset) {
    static const char* const kNames[] = {"ENGLISH", "GB", "BIG5", "UTF8"};
    const uintptr_t small = reinterpret_cast<uintptr_t>(charset);
    return small <= 3 ? kNames[small] : charset;
}

const FilterEntry* choose_filter(const char* format, const char* document) {
    const uint32_t charset = g_registry.charset;
    if (format != nullptr && *format != '\0') {
        for (const FilterEntry* e = g_registry.filters; e != nullptr; e = e->next)
            if (list_has(e->formats, format, charset)) return e;
    }
    if (document == nullptr) return nullptr;
    const int32_t dot = T_GetFileNameSuffixOffset(document);
    if (dot < 0) return nullptr;
    const size_t name_at = kit::name_offset(document, kit::path_charset_now());
    const char* suffix = document + dot + 1;
    if (static_cast<size_t>(dot) == name_at || *suffix == '\0') return nullptr;
    for (const FilterEntry* e = g_registry.filters; e != nullptr; e = e->next)
        if (list_has(e->suffixes, suffix, charset)) return e;
    return nullptr;
}

void delete_target(const char* target) {
    kit::ErrorLockup quiet;
    T_DeleteFile(target);
}

struct FilterCall {
    PFN_OEMFilter filter;
    const char* document;
    char* target;
    const char* charset;
    int32_t result;
};

void run_filter(void* context) {
    auto* call = static_cast<FilterCall*>(context);
    call->result = call->filter(call->document, call->target, call->charset, report_filter);
}

struct FetchCall {
    PFN_OEMFetcher method;
    const char* url;
    char* target;
    int32_t result;
};

void run_fetch(void* context) {
    auto* call = static_cast<FetchCall*>(context);
    call->result = call->method(call->url, call->target, report_fetch);
}

// Runs a plug-in call guarded: 1 returned normally, 0 faulted, -1 the guard could not be set up.
int guarded(void (*fn)(void*), void* context) {
    int signal = 0;
    if (plat::guarded_call(fn, context, &signal)) return 1;
    return signal != 0 ? 0 : -1;
}

// The URL kinds that fetchers serve.
const char* url_kind(const char* url) {
    if (TSTRNCMPI(url, "file:", 5) == 0) return "FILE";
    if (TSTRNCMPI(url, "ftp://", 6) == 0) return "FTP";
    if (TSTRNCMPI(url, "http://", 7) == 0 || TSTRNCMPI(url, "www.", 4) == 0) return "HTTP";
    if (std::strncmp(url, "//", 2) == 0) return "HTTP";
    return nullptr;
}

template <typename T>
void free_list(T*& head) {
    while (head != nullptr) {
        T* next = head->next;
        if (!head->shared) T_DllClose(head->library);
        T_MemFree(head);
        head = next;
    }
}

}  // namespace

QAV_API int32_t T_OEMLoadLib(const char* registry) {
    if (g_registry.loaded) return 1;
    tagHTFILE* file = open_registry(registry);
    if (file == nullptr) return 0;
    g_registry.charset = T_LocaleCharset(0);
    if (g_registry.env_used == 0) {
        if (!read_sections(file, Pass::Environment) || T_SeekFile(file, 0) == 0) {
            T_CloseFile(file);
            return 0;
        }
    }
    const bool ok = read_sections(file, Pass::Plugins);
    T_CloseFile(file);
    if (!ok) {
        // The error of the failed section stays the caller's to read.
        T_OEMFreeLib();
        return 0;
    }
    g_registry.loaded = true;
    return 1;
}

QAV_API int32_t T_OEMLoadEnv(const char* registry, char** environment) {
    if (g_registry.env_used == 0) {
        tagHTFILE* file = open_registry(registry);
        if (file == nullptr) return -1;
        const bool ok = read_sections(file, Pass::Environment);
        T_CloseFile(file);
        if (!ok) return -1;
    }
    const int32_t used = static_cast<int32_t>(g_registry.env_used);
    if (used > 0 && environment != nullptr) *environment = g_registry.environment;
    return used;
}

QAV_API int32_t T_OEMFilterExist(const char* format, const char* document) {
    return choose_filter(format, document) != nullptr ? 1 : 0;
}

QAV_API int32_t T_OEMFilterDoc(const char* format, const char* document, char* target, const char* charset,
                               int32_t soft) {
    const FilterEntry* filter = choose_filter(format, document);
    if (filter == nullptr) {
        delete_target(target);
        return 0;
    }
    T_ClearError();
    FilterCall call{filter->filter, document, target, charset_text(charset), 0};
    const int ran = guarded(run_filter, &call);
    if (ran == 0) {
        KIT_SET_ERROR(17472, filter->filter_name);
        delete_target(target);
        return -1;
    }
    if (ran > 0 && call.result != 0) return target != nullptr && target[0] != '\0' ? 1 : 0;
    if (ran < 0) KIT_CAPTURE_ERROR(17470, filter->filter_name);
    if (T_GetLastError() == 0) KIT_SET_ERROR(17470, filter->filter_name);
    const int32_t result = soft != 0 && T_GetLastError() == 17470 ? 0 : -1;
    delete_target(target);
    return result;
}

QAV_API int32_t T_OEMGetURLFile(const char* url, char* target) {
    const FetchEntry* fetcher = nullptr;
    if (g_registry.fetchers != nullptr && url != nullptr) {
        if (const char* kind = url_kind(url)) {
            for (const FetchEntry* e = g_registry.fetchers; e != nullptr && fetcher == nullptr; e = e->next)
                if (list_has(e->formats, kind, 0)) fetcher = e;
        }
    }
    if (fetcher == nullptr) {
        delete_target(target);
        return 0;
    }
    T_ClearError();
    FetchCall call{fetcher->method, url, target, 0};
    const int ran = guarded(run_fetch, &call);
    if (ran == 0) {
        KIT_SET_ERROR(17472, fetcher->method_name);
        delete_target(target);
        return -1;
    }
    if (ran > 0 && call.result != 0) return target != nullptr && target[0] != '\0' ? 1 : 0;
    if (ran < 0) KIT_CAPTURE_ERROR(17471, fetcher->method_name);
    if (T_GetLastError() == 0) KIT_SET_ERROR(17471, fetcher->method_name);
    delete_target(target);
    return -1;
}

QAV_API PFN_AnyFunc T_OEMImportFunc(const char* identity, const char* name) {
    if (identity == nullptr || *identity == '\0' || name == nullptr || *name == '\0') return nullptr;
    for (const ImportEntry* e = g_registry.imports; e != nullptr; e = e->next)
        if (TSTRCMPI(e->identity, identity) == 0 && TSTRCMPI(e->name, name) == 0) return e->function;
    return nullptr;
}

QAV_API void T_OEMFreeLib(void) {
    free_list(g_registry.filters);
    free_list(g_registry.fetchers);
    free_list(g_registry.imports);
    g_registry.env_used = 0;
    g_registry.environment[0] = '\0';
    g_registry.loaded = false;
}
