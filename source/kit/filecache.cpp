// Cache control of the buffered file handle and capture of a command's output.
//
// A handle's buffer grows within the memory the machine has available (40 % of it for a read-only
// handle), so that a whole file can be held in it; a file too large for that is read through once
// so the system's file cache holds it. A command's standard output is captured in a file named
// after the command and the calling thread, then handed back as a read-only handle.
#include <cstdio>
#include <cstring>

#include "filepath.h"
#include "kit_error.h"
#include "plat/fs.h"
#include "plat/handle.h"
#include "plat/sys.h"
#include "qavkit.h"

KIT_MODULE("filecache")

namespace kit {
namespace {

constexpr uint32_t kSmallCache = 65536;
constexpr uint32_t kLimitError = 17915;
constexpr uint64_t kWritableLimit = 0x40000000;
constexpr uint64_t kScratchBytes = 16u << 20;
constexpr uint64_t kSmallestScratch = 256u << 10;
constexpr uint64_t kAllOnes = 0xFFFFFFFFFFFFFFFFull;
constexpr size_t kLineBytes = 260;
constexpr int kNameLetters = 40;

bool file_size_of(tagHTFILE* f, uint64_t* size) {
    if (!plat::file_size(&f->os_handle, size)) {
        KIT_CAPTURE_FILE_ERROR(17408, f->name);
        f->error = 1;
        return false;
    }
    return true;
}

// Resizes the buffer; discard empties the cache instead of keeping its content. *over_limit (may
// be null) tells a refusal for the memory limit from other failures.
bool set_cache(tagHTFILE* f, uint64_t size, bool discard, bool* over_limit = nullptr) {
    if (f->mfs_file != nullptr || f->buffer == nullptr || size == f->capacity || size == 0) return true;
    if (size < f->capacity) {
        if (f->read_only != 0) {
            const uint64_t at = logical_offset(f);
            const bool had = f->unread != 0;
            f->capacity = size;
            f->unread = 0;
            f->read_index = 0;
            // The dropped bytes are read again from where the caller stands.
            if (had && !file_move_to(f, at)) return false;
        }
        return true;
    }
    tagS_UsageInfo usage;
    if (T_GetSystemUsageInfo(&usage) == 0) return false;
    const uint64_t available = usage.free_memory;
    const uint64_t limit = f->read_only != 0 || available <= 2560 ? available * 419430 + 1 : kWritableLimit;
    if (size > limit) {
        if (over_limit != nullptr) *over_limit = true;
        KIT_SET_ERROR(kLimitError, nullptr);
        return false;
    }
    if (f->read_only != 0 && size > kSmallCache && !discard) {
        uint64_t file_size = 0;
        if (!file_size_of(f, &file_size)) return false;
        if (file_size < size) {
            if (f->capacity >= file_size) return true;
            size = file_size;
        }
    }
    uint64_t allocated = 0;
    auto* fresh = static_cast<unsigned char*>(T_MemPagealloc(nullptr, 0, size, &allocated));
    if (fresh == nullptr) return false;
    if (discard) {
        const uint64_t at = logical_offset(f);
        const bool had = f->unread != 0;
        if (!file_write_out(f)) {
            T_MemFree(fresh);
            return false;
        }
        f->unread = 0;
        f->read_index = 0;
        if (had && !file_move_to(f, at)) {
            T_MemFree(fresh);
            return false;
        }
    } else if (f->unread != 0) {
        std::memcpy(fresh, f->buffer, f->capacity);
    } else if (f->pending != 0) {
        std::memcpy(fresh, f->buffer, f->pending);
    }
    T_MemFree(f->big_buffer);
    f->big_buffer = fresh;
    f->buffer = fresh;
    f->capacity = allocated;
    return true;
}

// Reads the file through once so that the system's file cache holds it; 0.
int32_t read_through(tagHTFILE* f, uint64_t file_size, PFN_FileProgress progress, void* data) {
    uint64_t chunk = kScratchBytes;
    void* scratch = nullptr;
    {
        ErrorLockup quiet;  // a smaller scratch buffer serves as well
        while (scratch == nullptr && chunk >= kSmallestScratch) {
            scratch = T_MemAlloc(chunk, 0);
            if (scratch == nullptr) chunk /= 2;
        }
    }
    if (scratch == nullptr) return 0;
    if (!file_write_out(f) || !file_move_to(f, 0)) {
        T_MemFree(scratch);
        return 0;
    }
    const int32_t bypass = f->read_bypass;
    f->read_bypass = -1;
    f->unread = 0;
    uint64_t total = 0;
    for (;;) {
        const uint32_t got = T_ReadFile(f, scratch, static_cast<uint32_t>(chunk), 0);
        total += got;
        if (got < chunk) break;
        if (progress != nullptr) {
            const uint32_t percent =
                file_size == 0 ? 100u
                               : static_cast<uint32_t>(total >= file_size ? 100 : total * 100 / file_size);
            if (progress(data, percent, total) < 1) {
                total = 0;
                break;
            }
        }
    }
    T_MemFree(scratch);
    f->read_bypass = bypass;
    f->unread = 0;
    if (progress != nullptr && total != 0) progress(data, 100, total);
    T_SeekFile(f, 0);
    return 0;
}

// ---- command capture ----

// Whether the command line uses anything that only a shell gives meaning to. Double quotes and
// backslashes are the splitter's own; an assignment before the program is the shell's.
bool needs_shell(const char* line) {
    for (const char* p = line; *p != '\0'; ++p) {
        if (std::strchr("|&;<>()$`'*?[]{}~#!\n\r", *p) != nullptr) return true;
    }
    const char* first_end = line;
    while (*first_end != '\0' && *first_end != ' ' && *first_end != '\t') ++first_end;
    for (const char* p = line; p < first_end; ++p)
        if (*p == '=') return true;
    return false;
}

// Appends text to out (size bytes); false when it does not fit.
bool append(char* out, size_t size, size_t* length, const char* text) {
    const size_t n = std::strlen(text);
    if (*length + n >= size) return false;
    std::memcpy(out + *length, text, n + 1);
    *length += n;
    return true;
}

// The path as one single-quoted shell word: nothing in it keeps a meaning for the shell.
bool append_quoted(char* out, size_t size, size_t* length, const char* path) {
    if (!append(out, size, length, "'")) return false;
    for (const char* p = path; *p != '\0'; ++p) {
        const char one[2] = {*p, '\0'};
        if (!append(out, size, length, *p == '\'' ? "'\\''" : one)) return false;
    }
    return append(out, size, length, "'");
}

tagHTFILE* open_output(const char* path, int32_t auto_delete, const char* src_file, int32_t src_line) {
    tagHTFILE* f = T_OpenFile(path, 1, 0, src_file, src_line);
    if (f != nullptr) T_AutoDeleteFile(f, auto_delete);
    return f;
}

}  // namespace
}  // namespace kit

using namespace kit;

extern "C" {

QAV_API int32_t T_SetFileCache(tagHTFILE* file, uint32_t size) {
    if (file == nullptr) {
        KIT_MARK_ERROR(17400, 6);
        return 0;
    }
    return set_cache(file, size, false) ? 1 : 0;
}

QAV_API int32_t T_TryCacheFile(tagHTFILE* file, uint32_t max_mb, PFN_FileProgress progress, void* data) {
    if (file == nullptr) {
        KIT_MARK_ERROR(17400, 6);
        return 0;
    }
    if (file->read_only == 0) return 0;
    uint64_t size = 0;
    if (file->mfs_file != nullptr) {
        if (T_SeekFileEnd(file) == 0 || T_GetFileOffset(file, &size) == 0) return -1;
    } else if (!file_size_of(file, &size)) {
        return -1;
    }
    if (max_mb == 0 || max_mb >= (size >> 20)) {
        const uint64_t before = file->capacity;
        bool over_limit = false;
        if (set_cache(file, size, true, &over_limit)) {
            if (file->capacity != before) {
                if (T_SeekFile(file, 0) == 0) return -1;
                file->progress_hook = progress;
                file->progress_data = data;
                const int32_t first = T_ReadFileChar(file);
                file->progress_hook = nullptr;
                file->progress_data = nullptr;
                return first < 0 ? -1 : 1;
            }
        } else if (!over_limit) {
            return -1;
        }
    }
    return read_through(file, size, progress, data);
}

QAV_API int32_t T_BackcacheFile(tagHTFILE* file, uint64_t offset, uint32_t size) {
    if (file == nullptr) {
        KIT_MARK_ERROR(17400, 15);
        return 0;
    }
    if (offset == 0 || size == 0 || size > file->capacity / 2 || file->buffer == nullptr ||
        file->bypass_after_seek != 0 || file->read_bypass != 0)
        return 1;
    if (offset == kAllOnes) {
        T_OverflowFile(file);
        return 0;
    }
    if (!file_write_out(file)) return 0;
    const uint64_t at = logical_offset(file);
    if (offset == at) return 1;
    const uint64_t cached = file->unread + file->read_index;
    if (cached != 0 && offset >= file->os_offset - cached && offset < file->os_offset) return 1;
    const uint64_t room = file->capacity - size;
    const uint64_t start = offset - (room < offset ? room : offset);
    if (!file_move_to(file, start)) return 0;
    file->seek_target = start;
    file->just_sought = 1;
    file->end_state = 0;
    bool ok = true;
    const uint64_t got = file_read_direct(file, file->buffer, file->capacity, &ok);
    if (!ok) {
        // The position stays at the start of the range.
        file_move_to(file, start);
        return 0;
    }
    file->read_index = 0;
    file->unread = got;
    file->fill_offset = start;
    return 1;
}

QAV_API tagHTFILE* T_GetStdoutFile(const char* command, const char* arguments, int32_t auto_delete,
                                   const char* src_file, int32_t src_line) {
    if (command == nullptr || *command == '\0') {
        KIT_MARK_ERROR(17400, 5);
        return nullptr;
    }
    const size_t argument_length = arguments != nullptr ? std::strlen(arguments) : 0;
    if (std::strlen(command) + argument_length >= kLineBytes) {
        KIT_SET_ERROR(17400, command);
        return nullptr;
    }
    // The command as the caller wrote it.
    char program_line[kLineBytes + 2];
    size_t program_length = 0;
    append(program_line, sizeof program_line, &program_length, command);
    if (arguments != nullptr && *arguments != '\0') {
        append(program_line, sizeof program_line, &program_length, " ");
        append(program_line, sizeof program_line, &program_length, arguments);
    }

    // The output file: <current directory>/<letters and digits of the name>_<thread id>.out
    char path[4096 + 64];
    if (T_GetCurrentDir(path, 4096) == nullptr) return nullptr;
    T_AppendSubdirSymbol(path, 1);
    size_t path_length = std::strlen(path);
    const char* name = command + T_GetFileNamePathLength(command);
    for (int i = 0; i < kNameLetters; ++i) {
        const char c = name[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letter) break;
        path[path_length++] = c;
    }
    std::snprintf(path + path_length, sizeof path - path_length, "_%lu.out",
                  static_cast<unsigned long>(T_GetCurrentThreadID()));
    {
        ErrorLockup quiet;
        plat::remove_file(path);
    }

    // Without shell syntax the command runs as it stands, its output sent to the file.
    if (!needs_shell(program_line)) {
        char spawn_line[kLineBytes + 4200];
        size_t spawn_length = 0;
        char comspec[1024];
        size_t comspec_length = 0;
        bool fits = true;
        if (plat::env_get("COMSPEC", comspec, sizeof comspec, &comspec_length) &&
            comspec_length < sizeof comspec) {
            fits = append(spawn_line, sizeof spawn_line, &spawn_length, "\"") &&
                   append(spawn_line, sizeof spawn_line, &spawn_length, comspec) &&
                   append(spawn_line, sizeof spawn_line, &spawn_length, "\" /c ");
        }
        fits = fits && append(spawn_line, sizeof spawn_line, &spawn_length, program_line);
        plat::Handle* process = fits ? plat::process_spawn(spawn_line, path) : nullptr;
        if (process != nullptr) {
            plat::handle_wait(process, 0xFFFFFFFFu);
            plat::handle_close(process);
            ErrorLockup quiet;  // a missing output falls back to the shell below
            tagHTFILE* f = open_output(path, auto_delete, src_file, src_line);
            if (f != nullptr) return f;
        }
    }

    // Through the shell: the caller's command line, then the output path as one quoted word.
    char shell_line[kLineBytes + 8300];
    size_t shell_length = 0;
    if (!append(shell_line, sizeof shell_line, &shell_length, program_line) ||
        !append(shell_line, sizeof shell_line, &shell_length, " >") ||
        !append_quoted(shell_line, sizeof shell_line, &shell_length, path)) {
        KIT_SET_ERROR(17400, command);
        return nullptr;
    }
    if (T_RunShellCommand(shell_line) == -1) {
        KIT_CAPTURE_ERROR(17495, shell_line);
    } else {
        tagHTFILE* f = open_output(path, auto_delete, src_file, src_line);
        if (f != nullptr) return f;
    }
    ErrorLockup quiet;
    plat::remove_file(path);
    return nullptr;
}

}  // extern "C"
