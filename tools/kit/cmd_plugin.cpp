// kit filter and kit fetch: documents and URLs through the plug-ins a registry names.
//
// The registry is the one given with -r, else plugins.ini beside the program. Only that file
// decides which libraries are loaded: no document, URL or output name ever does.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"
#include "qavkit.h"

namespace kit_cli {
namespace {

// Reports the library's last error, so it has to run before any further library call that could
// replace that error. It returns 1, which lets callers write "return fail(...)".
int fail(const char* command, const char* name) {
    char prompt[QAV_ERR_PROMPT_SIZE];
    T_GetLastErrorPrompt(prompt, sizeof prompt);
    std::fprintf(stderr, "kit %s: %s: %s (error %u)\n", command, name, prompt, T_GetLastError());
    return 1;
}

// The default registry: plugins.ini in the program's own directory.
std::string default_registry() {
    char self[4096];
    // The address of this very function tells T_DllTrace which module to look up. A path that
    // fills the buffer may have been cut short, so it is refused like a failed lookup, and the
    // registry is then sought in the working directory.
    if (T_DllTrace(reinterpret_cast<const void*>(&default_registry), nullptr, self, sizeof self) <= 0 ||
        std::strlen(self) >= sizeof self - 1)
        return "plugins.ini";
    std::string path = self;
    // The slash is kept when the file name is cut off: "/opt/kit/kit" becomes
    // "/opt/kit/plugins.ini". A path without a slash leaves the bare file name.
    const size_t slash = path.find_last_of('/');
    return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "plugins.ini";
}

// What parse found on the command line. The charset points to a literal or into argv and is not
// owned; an empty registry means that parse still has to fill in the default.
struct Options {
    std::string registry;
    const char* charset = "UTF8";
    int first = 0;  // index of the first operand
};

// Parses -r REGISTRY (and -c CHARSET where allowed); returns 0 or a usage status.
int parse(const char* command, int argc, char** argv, bool charset, Options* options) {
    int i = 0;
    for (; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--") == 0) {
            ++i;
            break;
        }
        // With charset false, as for kit fetch, "-c" does not match here and ends as an unknown
        // option below.
        if (std::strcmp(a, "-r") == 0 || (charset && std::strcmp(a, "-c") == 0)) {
            if (i + 1 >= argc) return usage_error(command, "an option needs a value");
            if (a[1] == 'r')
                options->registry = argv[i + 1];
            else
                options->charset = argv[i + 1];
            // Steps over the value; the loop's own step passes the option. For "-r x -c GB a b c"
            // i goes 0, 2, 4, and first becomes 4.
            ++i;
            continue;
        }
        // A lone "-" is an operand, not an option, because kit filter takes it as KIND.
        if (a[0] == '-' && a[1] != '\0') return usage_error(command, "unknown option");
        break;
    }
    options->first = i;
    // The default is worked out only when no registry was given, so "-r" avoids the module lookup
    // altogether.
    if (options->registry.empty()) options->registry = default_registry();
    return 0;
}

// Loads the registry's libraries; returns 0, or 1 after reporting the failure. Once it has
// returned 0, the caller must reach T_OEMFreeLib on each way out.
int load(const char* command, const Options& options) {
    if (T_OEMLoadLib(options.registry.c_str()) != 1) return fail(command, options.registry.c_str());
    return 0;
}

// Copies a finished temporary file to out and removes it.
bool deliver(const char* local, const char* out) {
    // The source is opened first, so when it is missing an existing output file is not truncated.
    FILE* in = std::fopen(local, "rb");
    if (in == nullptr) return false;
    FILE* to = std::fopen(out, "wb");
    bool ok = to != nullptr;
    char chunk[65536];
    // In the loop below ok is tested before each read: without a target, or after a short write,
    // nothing more is read.
    size_t n;
    while (ok && (n = std::fread(chunk, 1, sizeof chunk, in)) > 0) ok = std::fwrite(chunk, 1, n, to) == n;
    // fread returns 0 both at the end of the file and on an error; only ferror tells a complete
    // copy from a broken one.
    if (std::ferror(in)) ok = false;
    std::fclose(in);
    // The last buffered bytes are written by fclose, so its result decides about success too.
    if (to != nullptr && std::fclose(to) != 0) ok = false;
    // The temporary file goes even when the copy failed, so a failed fetch leaves none behind once
    // the file could be opened.
    std::remove(local);
    return ok;
}

}  // namespace

void help_filter(std::FILE* out) {
    std::fprintf(out,
                 "usage: kit filter [-r REGISTRY] [-c CHARSET] KIND IN OUT\n\n"
                 "Converts the document IN into the text file OUT through the document filter that the\n"
                 "registry names for the format KIND (\"-\": by the suffix of IN). CHARSET is the charset\n"
                 "the filter is asked to write: GB, BIG5, UTF8 (the default) or ENGLISH.\n"
                 "REGISTRY defaults to plugins.ini beside the kit program.\n"
                 "Exit status 1 when no filter serves the document or the filter fails (the library's\n"
                 "prompt says why), 2 for a usage error.\n");
}

int cmd_filter(int argc, char** argv) {
    Options options;
    if (int status = parse("filter", argc, argv, true, &options)) return status;
    // Exactly three operands must remain after the options; this is checked before any library is
    // loaded.
    if (argc - options.first != 3) return usage_error("filter", "KIND, IN and OUT are required");
    const char* kind = argv[options.first];
    const char* in = argv[options.first + 1];
    const char* out = argv[options.first + 2];
    if (std::strcmp(kind, "-") == 0) kind = "";
    if (int status = load("filter", options)) return status;
    // This case gets its own message instead of the library's prompt, and the libraries are
    // released before the early return.
    if (T_OEMFilterExist(kind, in) != 1) {
        std::fprintf(stderr, "kit filter: %s: no filter of the registry serves it\n", in);
        T_OEMFreeLib();
        return 1;
    }
    char target[4096];
    std::snprintf(target, sizeof target, "%s", out);
    const int32_t r = T_OEMFilterDoc(kind, in, target, options.charset, 0);
    // The prompt is fetched before T_OEMFreeLib, while the last error is still that of the filter.
    const int status = r == 1 ? 0 : fail("filter", in);
    T_OEMFreeLib();
    return status;
}

void help_fetch(std::FILE* out) {
    std::fprintf(out,
                 "usage: kit fetch [-r REGISTRY] URL OUT\n\n"
                 "Fetches what URL names into the file OUT: through the URL fetcher that the registry\n"
                 "names for the URL's kind (FILE, FTP, HTTP), else, for file: URLs of local files, by the\n"
                 "library itself. REGISTRY defaults to plugins.ini beside the kit program.\n"
                 "Exit status 1 when the URL cannot be fetched (the library's prompt says why), 2 for a\n"
                 "usage error.\n");
}

int cmd_fetch(int argc, char** argv) {
    Options options;
    if (int status = parse("fetch", argc, argv, false, &options)) return status;
    if (argc - options.first != 2) return usage_error("fetch", "URL and OUT are required");
    const char* url = argv[options.first];
    const char* out = argv[options.first + 1];
    if (int status = load("fetch", options)) return status;
    char local[4096];
    int status = 0;
    // The fetch has two steps: the library leaves the content in a local file and writes its name
    // to local, then deliver copies that file to OUT and removes it.
    if (T_GetURLFile(url, local, sizeof local) != 1) {
        status = fail("fetch", url);
    } else if (!deliver(local, out)) {
        // Failing to copy is an error of this program's own file calls, so the library's prompt is
        // not used here.
        std::fprintf(stderr, "kit fetch: %s: cannot be written\n", out);
        status = 1;
    }
    T_OEMFreeLib();
    return status;
}

}  // namespace kit_cli
