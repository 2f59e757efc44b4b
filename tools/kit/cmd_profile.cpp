// kit profile: reads a profile file as the library does and shows its sections, the items of one
// section, or one item's value.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "qavkit.h"

namespace kit_cli {
namespace {

// The library's prompt for the last failure, after the name of the input.
int fail(const char* name) {
    char prompt[QAV_ERR_PROMPT_SIZE];
    T_GetLastErrorPrompt(prompt, sizeof prompt);
    std::fprintf(stderr, "kit profile: %s: %s (error %u)\n", name, prompt, T_GetLastError());
    return 1;
}

// Each call yields the next section name while it returns 1. A result of 0 is the regular end;
// anything else is a failure, reported after the names already printed.
int list_sections(tagHTFILE* f, const char* name) {
    char section[1024];
    int32_t r = 0;
    while ((r = T_ReadProfileSect(f, section, sizeof section, nullptr)) == 1) std::printf("%s\n", section);
    return r == 0 ? 0 : fail(name);
}

// Lists the items of the current section, or prints the value of the first item called item.
int read_items(tagHTFILE* f, const char* name, const char* section, const char* item) {
    char text[2048];
    for (;;) {
        // size goes in as the capacity of text and comes back as the offset of the value in it, so
        // it must be set again for each item. Carried over, a small offset would pass for the
        // buffer size of the next read.
        int32_t size = sizeof text;
        const int32_t r = T_ReadProfileItem(f, text, &size, nullptr, nullptr, nullptr);
        if (r < 0) return fail(name);
        if (r == 0) break;
        // Name and value share the one buffer: the name starts at text and the value size bytes
        // further on. Both are overwritten by the next read.
        const char* value = text + size;
        if (item == nullptr) {
            std::printf("%s = %s\n", text, value);
        } else if (TSTRCMPI(text, item) == 0) {
            // The first match ends the search; a later item of the same name is not looked at.
            std::printf("%s\n", value);
            return 0;
        }
    }
    // The end of the section is a success when listing, even if it has no items, but with a wanted
    // item it means that the item is absent.
    if (item == nullptr) return 0;
    std::fprintf(stderr, "kit profile: %s: no item '%s' in section [%s]\n", name, item, section);
    return 1;
}

}  // namespace

void help_profile(std::FILE* out) {
    std::fprintf(out,
                 "usage: kit profile FILE [SECTION [ITEM]]\n\n"
                 "Reads a profile (\"[section]\" heads, \"name = value\" items, lines starting with '#' are\n"
                 "comments) the way the library does. Without SECTION it lists the section names, one a\n"
                 "line; with SECTION the items of that section as \"name = value\"; with ITEM only that\n"
                 "item's value, alone on its line. Section and item names are compared without regard to\n"
                 "case. Exit status 1 when the section or item is absent or the profile is malformed\n"
                 "(the error names the line), 2 for a usage error.\n");
}

int cmd_profile(int argc, char** argv) {
    int first = 0;
    if (first < argc && std::strcmp(argv[first], "--") == 0) ++first;
    const int count = argc - first;
    if (count < 1) return usage_error("profile", "a FILE is required");
    if (count > 3) return usage_error("profile", "too many arguments");
    const char* name = argv[first];
    // Absent operands become null pointers, and these choose the mode: no section lists the
    // sections, no item lists the whole section.
    const char* section = count >= 2 ? argv[first + 1] : nullptr;
    const char* item = count >= 3 ? argv[first + 2] : nullptr;

    tagHTFILE* f = T_OpenFile(name, 4, 0, __FILE__, __LINE__);  // read only, sequential
    if (f == nullptr) return fail(name);
    int status = 0;
    if (section == nullptr) {
        status = list_sections(f, name);
    } else {
        // A result of 1 also leaves the file positioned at the section, which is where read_items
        // goes on reading. 0 means that there is no such section, and other values are failures
        // with a library prompt.
        const int32_t found = T_SeekProfileSect(f, section);
        if (found == 1) {
            status = read_items(f, name, section, item);
        } else if (found == 0) {
            std::fprintf(stderr, "kit profile: %s: no section [%s]\n", name, section);
            status = 1;
        } else {
            status = fail(name);
        }
    }
    // Every branch above comes through here, so the file is closed after a failure as well.
    T_CloseFile(f);
    if (std::fflush(stdout) != 0) status = 1;
    return status;
}

}  // namespace kit_cli
