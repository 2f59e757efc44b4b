// Whole-file operations by name: delete, rename, move, copy and clone, replacement with backups,
// directory copies, sizes and times, whole-file transfers, the temporary and log directories and
// unique temporary names, and the console line reader.
//
// Every name is a path text converted once (native_path) before the platform layer sees it. The
// memory file system is reached only through the common delete rule (delete_one with
// mfs::active()); copies, moves and renames work on disk files. Temporary names are taken under
// the library-wide mutex and reserved by an exclusive create, so no other thread or process can
// take a name between the check and the use.
#include <cstring>

#include "dirwalk.h"
#include "filepath.h"
#include "filepath_mfs.h"
#include "kit_error.h"
#include "plat/fileops.h"
#include "plat/sys.h"
#include "qavkit.h"
#include "startup.h"

KIT_MODULE("filepath")

namespace kit {

namespace {

constexpr uint32_t kCodeDefault = 0xFFFFFFFFu;
constexpr uint64_t kAllOnes = 0xFFFFFFFFFFFFFFFFull;
constexpr size_t kCopyBuffer = 1u << 20;
constexpr size_t kSmallCopyBuffer = 4096;
constexpr char kBackupSuffix[] = ".$BAK$";
// Whole-file transfers move at most this much per call of the handle.
constexpr uint64_t kTransferChunk = 0x40000000;

PFN_PathHook g_temp_hook = nullptr;
PFN_PathHook g_log_hook = nullptr;
// The four base-36 characters of the temporary-name counter, guarded by the library mutex.
char g_counter[4] = {'0', '0', '0', '0'};
// Key of the per-thread path text.
uint64_t g_path_key = 0;

// ---- small helpers ----

// A scratch buffer of 1 MiB, or 4 KiB when that cannot be had.
class CopyBuffer {
  public:
    CopyBuffer() {
        data_ = T_MemAlloc(kCopyBuffer, 0);
        bytes_ = kCopyBuffer;
        if (data_ == nullptr) {
            T_ClearError();
            data_ = T_MemAlloc(kSmallCopyBuffer, 0);
            bytes_ = kSmallCopyBuffer;
        }
    }
    ~CopyBuffer() {
        if (data_ != nullptr) T_MemFree(data_);
    }
    CopyBuffer(const CopyBuffer&) = delete;
    CopyBuffer& operator=(const CopyBuffer&) = delete;
    void* data() const { return data_; }
    size_t bytes() const { return bytes_; }

  private:
    void* data_;
    size_t bytes_;
};

bool to_native(const char* path, NativePath* native) { return native->from(path, path_charset_now()); }

// The name itself is a directory (a link to one is not).
bool names_directory(const char* path) {
    NativePath native;
    plat::FileInfo info;
    const bool dir = to_native(path, &native) && plat::file_info(native.text, &info, false) &&
                     info.kind == plat::Kind::Directory;
    clear_system_error();
    return dir;
}

bool exists(const char* path) { return T_GetFileStatus(path, nullptr, 0) != 0; }

// Both names reach one existing file.
bool same_file(const char* a, const char* b) {
    NativePath na, nb;
    ErrorLockup quiet;
    return to_native(a, &na) && to_native(b, &nb) && plat::same_file(na.text, nb.text);
}

// Copies text into out (cap bytes); false, recording 17419 with the text, when it does not fit.
bool copy_text(char* out, size_t cap, const char* text) {
    const size_t length = std::strlen(text);
    if (length >= cap) {
        KIT_SET_ERROR(17419, text);
        return false;
    }
    std::memcpy(out, text, length + 1);
    return true;
}

// dir + separator (unless dir ends in one or is empty) + name into out.
bool join_path(char* out, size_t cap, const char* dir, const char* name) {
    if (std::strlen(dir) + 1 + std::strlen(name) >= cap) {
        KIT_SET_ERROR(17419, name);
        return false;
    }
    std::strcpy(out, dir);
    T_AppendSubdirSymbol(out, 0);
    std::strcat(out, name);
    return true;
}

// ---- copies ----

// The system copy: data, permission bits and last-write time; an existing target is replaced.
bool system_copy(const char* from, const char* to) {
    NativePath nf, nt;
    CopyBuffer buffer;
    if (buffer.data() == nullptr) return false;
    if (!to_native(from, &nf) || !to_native(to, &nt) ||
        !plat::copy_file(nf.text, nt.text, buffer.data(), buffer.bytes())) {
        KIT_CAPTURE_FILE_ERROR(17414, from);
        return false;
    }
    return true;
}

tagHTFILE* create_target(const char* to) {
    tagHTFILE* out = T_CreateFile(to, 0, 0, __FILE__, __LINE__);
    if (out == nullptr && T_GetLastError() == 17026 && !T_IsValidFileName(to))
        out = T_CreateFile(to, 0, 0, __FILE__, __LINE__);
    return out;
}

// Gives the target the access and modification times of the source (whole seconds), by the
// open handles so that neither name is looked up again; the target's bytes are written out
// first, so that no later write moves its time.
bool take_times(tagHTFILE* in, tagHTFILE* out, const char* to) {
    uint64_t access_time = 0, modify_time = 0;
    if (T_FlushFile(out, 0) == 0) return false;
    if (!plat::file_times(&in->os_handle, &access_time, &modify_time) ||
        !plat::file_set_times(&out->os_handle, access_time, modify_time)) {
        KIT_CAPTURE_ERROR(17400, to);
        return false;
    }
    return true;
}

// How a by-hand copy treats its target.
struct HandCopy {
    bool keep_times = false;  // the target then gets the times of the source
    // The target lies in a directory this call made, so it cannot be the source: the check that
    // keeps a copy from emptying its own source is not needed.
    bool fresh_dir = false;
};

// The copy through the library's own handles (a failure to take the times deletes the target
// too).
bool copy_by_hand(const char* from, const char* to, HandCopy how = {}) {
    // Creating the target would empty the source first.
    if (!how.fresh_dir && same_file(from, to)) {
        plat::set_last_error(plat::err::kSharingViolation);
        KIT_CAPTURE_FILE_ERROR(17414, from);
        return false;
    }
    tagHTFILE* in = T_OpenFile(from, 4, 0, __FILE__, __LINE__);
    if (in == nullptr) return false;
    tagHTFILE* out = create_target(to);
    if (out == nullptr) {
        T_CloseFile(in);
        return false;
    }
    bool ok = true;
    {
        CopyBuffer buffer;
        ok = buffer.data() != nullptr;
        const auto bytes = static_cast<uint32_t>(buffer.bytes());
        while (ok && T_EndOfFile(in) == 0) {
            const uint32_t got = T_ReadFile(in, buffer.data(), bytes, 0);
            const uint32_t put = got != 0 ? T_WriteFile(out, buffer.data(), got) : 0;
            if ((got == 0 || put != got) && (T_FileError(in) != 0 || T_FileError(out) != 0)) ok = false;
            // A read that delivers nothing without failing is the end, whatever the flag says.
            if (ok && got == 0) break;
        }
    }
    if (ok && how.keep_times) ok = take_times(in, out, to);
    T_CloseFile(in);
    if (!ok) T_AutoDeleteFile(out, 1);
    if (T_CloseFile(out) == 0) ok = false;
    if (!ok) {
        ErrorLockup quiet;
        T_DeleteFile(to);
    }
    return ok;
}

// ---- replacement ----

bool is_blank(const char* text) { return text == nullptr || *text == '\0' || T_IsBlankStr(text, -1, 0) != 0; }

// Puts the existing source in the place of the existing target.
bool replace_one(const char* source, const char* target) {
    // A file put in its own place stays as it is (deleting the target would delete it).
    if (same_file(source, target)) return true;
    tagS_ContrastFile how;
    T_ContrastFile(source, target, &how);
    if (how.same_dir != 0) {
        T_DeleteFile(target);
        return T_RenameFile(source, target) != 0;
    }
    if (how.same_device != 0) return T_MoveFile(source, target) != 0;
    char name[kPathBytes];
    if (!copy_text(name, sizeof name, target)) return false;
    if (T_CopyFile(source, name, static_cast<int32_t>(sizeof name), 1) == 0) {
        T_DeleteFile(target);
        return false;
    }
    T_DeleteFile(source);
    return true;
}

bool backup_name(char* out, const char* target) {
    const size_t length = std::strlen(target);
    if (length + sizeof kBackupSuffix > kPathBytes) {
        KIT_SET_ERROR(17419, target);
        return false;
    }
    std::memcpy(out, target, length);
    std::memcpy(out + length, kBackupSuffix, sizeof kBackupSuffix);
    return true;
}

void report(char** leftovers, int32_t i, const char* name) {
    if (leftovers[0] != nullptr && leftovers[i] != nullptr) std::strcpy(leftovers[i], name);
}

void report_or_delete(char** leftovers, int32_t i, const char* name) {
    if (leftovers[0] != nullptr) {
        report(leftovers, i, name);
    } else {
        T_DeleteFile(name);
    }
}

// State of one pair during a replacement with backups.
struct Pair {
    bool backup = false;  // the target was renamed to its backup name
    bool moved = false;   // the source now stands at the target name
    char backup_name[kPathBytes];
};

// Gives every backed-up target its backup back. A source that already took its target's place
// goes back to its own name instead of being deleted, so that no file is lost.
void roll_back(char** sources, char** targets, Pair* pairs, int32_t count) {
    ErrorLockup quiet;
    for (int32_t i = 0; i < count; ++i) {
        if (!pairs[i].backup) continue;
        if (pairs[i].moved && !exists(sources[i])) T_MoveFile(targets[i], sources[i]);
        T_DeleteFile(targets[i]);
        T_RenameFile(pairs[i].backup_name, targets[i]);
    }
}

int32_t replace_with_backups(char** sources, char** targets, int32_t count, char** leftovers) {
    for (int32_t i = 0; i < count; ++i)
        if (leftovers[0] != nullptr && leftovers[i] != nullptr) leftovers[i][0] = '\0';
    Pair* pairs = static_cast<Pair*>(T_MemAlloc(sizeof(Pair) * static_cast<uint64_t>(count), 1));
    if (pairs == nullptr) return 0;
    bool ok = true;
    for (int32_t i = 0; ok && i < count; ++i) {
        if (targets[i] == nullptr || !exists(targets[i])) continue;
        ok = backup_name(pairs[i].backup_name, targets[i]);
        if (ok) ok = T_RenameFile(targets[i], pairs[i].backup_name) != 0;
        if (ok) pairs[i].backup = true;
    }
    for (int32_t i = 0; ok && i < count; ++i) {
        if (sources[i] == nullptr || !exists(sources[i])) continue;
        if (pairs[i].backup && targets[i] != nullptr) {
            ok = replace_one(sources[i], targets[i]);
            pairs[i].moved = ok;
        } else {
            report_or_delete(leftovers, i, sources[i]);
        }
    }
    if (!ok) {
        roll_back(sources, targets, pairs, count);
        T_MemFree(pairs);
        return 0;
    }
    for (int32_t i = 0; i < count; ++i)
        if (pairs[i].backup) report_or_delete(leftovers, i, pairs[i].backup_name);
    T_MemFree(pairs);
    return 1;
}

int32_t replace_plain(char** sources, char** targets, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        const char* source = sources[i];
        const char* target = targets[i];
        const bool has_source = source != nullptr && exists(source);
        const bool has_target = target != nullptr && exists(target);
        if (!has_source) {
            if (target != nullptr) T_DeleteFile(target);
        } else if (has_target) {
            if (!replace_one(source, target)) return 0;
        } else {
            T_DeleteFile(source);
        }
    }
    return 1;
}

// ---- directory copies ----

// Removes a directory this call made, without recording anything.
void undo_dir(const char* dir, bool created) {
    if (!created) return;
    ErrorLockup quiet;
    T_RemoveDir(dir);
}

// A copy of a directory into itself or below itself would copy its own output without end.
bool into_itself(const char* from_dir, const char* to_dir) {
    if (T_UnderlieDir(from_dir, to_dir) == 0) return false;
    KIT_SET_ERROR(17400, to_dir);
    return true;
}

// Clones the files of from_dir matching pattern into to_dir; false at the first failure.
bool clone_files(const char* from_dir, const char* to_dir, const char* pattern, PFN_FileFilter fn,
                 bool fresh_dir) {
    tagHTDIR* scan = T_FindDirOpen(from_dir, pattern, 1, 0);
    if (scan == nullptr) return false;
    bool ok = true;
    char source[kPathBytes], target[kPathBytes];
    for (char* name = T_FindDirFirst(scan); ok && name != nullptr; name = T_FindDirNext(scan)) {
        if (!join_path(source, sizeof source, from_dir, name)) {
            ok = false;
            break;
        }
        const int32_t verdict = fn != nullptr ? fn(source) : 1;
        if (verdict < 0) ok = false;
        if (verdict <= 0) continue;
        ok =
            join_path(target, sizeof target, to_dir, name) && copy_by_hand(source, target, {true, fresh_dir});
    }
    T_FindDirClose(scan);
    return ok;
}

bool copy_subdirs(const char* from_dir, const char* to_dir, PFN_FileFilter fn, int32_t must_create) {
    tagHTDIR* scan = T_FindDirOpen(from_dir, "*", 0, 1);
    if (scan == nullptr) return false;
    bool ok = true;
    char source[kPathBytes], target[kPathBytes];
    for (char* name = T_FindDirFirst(scan); ok && name != nullptr; name = T_FindDirNext(scan))
        ok = join_path(source, sizeof source, from_dir, name) &&
             join_path(target, sizeof target, to_dir, name) &&
             T_DuplicateDir(source, target, fn, must_create) != 0;
    T_FindDirClose(scan);
    return ok;
}

// ---- temporary and log directories ----

char* thread_path_text() {
    uint64_t value = 0;
    if (T_GetTLSInst(&g_path_key, &value) != 0 && value != 0) return reinterpret_cast<char*>(value);
    auto* text = static_cast<char*>(T_MemAlloc(kPathBytes + 1, 1));
    if (text == nullptr) return nullptr;
    if (T_SetTLSInst(&g_path_key, reinterpret_cast<uint64_t>(text), QAV_TLS_RELEASE_MEMFREE) == 0) {
        T_MemFree(text);
        return nullptr;
    }
    return text;
}

size_t effective_size(uint64_t size) { return size == 0 || size >= kPathBytes ? kPathBytes - 1 : size; }

// Outcome of one source of a special directory.
enum class Found { No, Yes, Failed };

Found ask_hook(PFN_PathHook hook, char* text, size_t size) {
    if (hook == nullptr) return Found::No;
    const int32_t verdict = hook(text, size);
    if (verdict > 0) return Found::Yes;
    return verdict < 0 ? Found::Failed : Found::No;
}

// The first of the variables that names an existing writable directory, with a separator.
Found from_environment(const char* const* names, char* text, size_t size) {
    for (const char* const* name = names; *name != nullptr; ++name) {
        size_t length = 0;
        char value[4096];
        const bool fits_here = plat::env_value(*name, value, sizeof value, &length);
        if (length == 0) continue;  // unset or empty
        if (!fits_here || length >= size) {
            clear_system_error();
            KIT_SET_ERROR(17419, fits_here ? value : *name);
            return Found::Failed;
        }
        NativePath native;
        if (!to_native(value, &native) || !plat::dir_writable(native.text)) continue;
        std::memcpy(text, value, length + 1);
        T_AppendSubdirSymbol(text, 0);
        clear_system_error();
        return Found::Yes;
    }
    clear_system_error();
    return Found::No;
}

const char* const kTempNames[] = {"QAVTEMP", "QAV_TEMP", "QAVTMP", "QAV_TMP", "TEMP", "TMP", nullptr};
const char* const kLogNames[] = {"QAVLOG", "QAV_LOG", "LOG", nullptr};

// The hook, then the variables, into text.
Found lookup(PFN_PathHook hook, const char* const* names, char* text, size_t size) {
    text[0] = '\0';
    const Found found = ask_hook(hook, text, size);
    return found != Found::No ? found : from_environment(names, text, size);
}

char* temp_dir(uint64_t requested) {
    char* text = thread_path_text();
    if (text == nullptr) return nullptr;
    const size_t size = effective_size(requested);
    const Found found = lookup(__atomic_load_n(&g_temp_hook, __ATOMIC_ACQUIRE), kTempNames, text, size);
    if (found == Found::Failed) return nullptr;
    if (found == Found::Yes) return text;
    {
        ErrorLockup quiet;
        if (T_GetCurrentDir(text, static_cast<int32_t>(size)) == nullptr) text[0] = '\0';
    }
    clear_system_error();
    if (std::strlen(text) + 1 < size) T_AppendSubdirSymbol(text, 0);
    return text;
}

char* log_dir(uint64_t requested) {
    char* text = thread_path_text();
    if (text == nullptr) return nullptr;
    const Found found =
        lookup(__atomic_load_n(&g_log_hook, __ATOMIC_ACQUIRE), kLogNames, text, effective_size(requested));
    if (found == Found::Failed) return nullptr;
    return found == Found::Yes ? text : temp_dir(requested);
}

// ---- temporary names ----

constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Advances the counter by one in base 36 (after Z comes 0 with a carry).
void advance_counter() {
    for (int i = 3; i >= 0; --i) {
        const char* at = std::strchr(kDigits, g_counter[i]);
        const size_t digit = at != nullptr ? static_cast<size_t>(at - kDigits) : 0;
        if (digit + 1 < 36) {
            g_counter[i] = kDigits[digit + 1];
            return;
        }
        g_counter[i] = '0';
    }
}

bool usable_suffix(const char* suffix) {
    if (std::strstr(suffix, "..") != nullptr) return false;
    return std::strpbrk(suffix, ":*?/\\ \t\r\n") == nullptr;
}

// Holds the library-wide mutex for its lifetime.
class LibraryLock {
  public:
    LibraryLock() : mutex_(library_mutex()) {
        if (mutex_->state == 0) T_CreateCritMutex(mutex_, 1);
        T_HoldCritMutex(mutex_);
    }
    ~LibraryLock() { T_ReleaseCritMutex(mutex_); }
    LibraryLock(const LibraryLock&) = delete;
    LibraryLock& operator=(const LibraryLock&) = delete;

  private:
    tagCRITMUTEX* mutex_;
};

// Takes the next free name: out holds the directory; the eight name characters and the suffix
// follow at name_at. The name is reserved by creating the file exclusively.
bool take_name(char* out, size_t name_at, const char* suffix) {
    char thread[4];
    uint32_t id = plat::thread_id();
    for (int i = 3; i >= 0; --i, id /= 36) thread[i] = kDigits[id % 36];
    LibraryLock lock;
    char remembered[4];
    std::memcpy(remembered, g_counter, sizeof remembered);
    for (;;) {
        advance_counter();
        if (std::memcmp(remembered, g_counter, sizeof remembered) == 0) {
            KIT_CAPTURE_FILE_ERROR(17413, out);
            return false;
        }
        std::memcpy(out + name_at, thread, 4);
        std::memcpy(out + name_at + 4, g_counter, 4);
        size_t end = name_at + 8;
        if (*suffix != '\0') {
            out[end++] = '.';
            std::strcpy(out + end, suffix);
        } else {
            out[end] = '\0';
        }
        NativePath native;
        if (!to_native(out, &native)) {
            KIT_CAPTURE_FILE_ERROR(17413, out);
            return false;
        }
        if (plat::create_new_file(native.text)) {
            clear_system_error();
            return true;
        }
        if (plat::last_error() != plat::err::kFileExists && plat::last_error() != plat::err::kAlreadyExists) {
            KIT_CAPTURE_FILE_ERROR(17413, out);
            return false;
        }
    }
}

int32_t make_temp_name(char* out, int32_t size, const char* suffix, const char* dir) {
    if (suffix == nullptr) suffix = "";
    if (!usable_suffix(suffix)) {
        KIT_SET_ERROR(17421, suffix);
        return 0;
    }
    if (*suffix == '.') ++suffix;
    char directory[kPathBytes + 1];
    if (dir == nullptr) {
        const char* temp = temp_dir(kPathBytes);
        if (temp == nullptr) return 0;
        std::strcpy(directory, temp);
    } else if (*dir == '\0') {
        directory[0] = '\0';
    } else {
        if (std::strlen(dir) >= kPathBytes) {
            KIT_SET_ERROR(17419, dir);
            return 0;
        }
        if (T_IsValidFilePath(dir, kCodeDefault) == 0) return 0;
        std::strcpy(directory, dir);
        T_AppendSubdirSymbol(directory, 0);
    }
    const size_t dir_length = std::strlen(directory);
    const size_t suffix_length = *suffix != '\0' ? std::strlen(suffix) + 1 : 0;
    if (size <= 0 || static_cast<size_t>(size) <= dir_length + 1 + suffix_length + 8) {
        KIT_MARK_ERROR(17400, 41);
        return 0;
    }
    std::memcpy(out, directory, dir_length);
    return take_name(out, dir_length, suffix) ? 1 : 0;
}

// ---- console ----

bool is_blank_char(int c) { return c == ' ' || c == '\t'; }

}  // namespace

}  // namespace kit

using namespace kit;

extern "C" {

// ---- delete, rename, move ----

QAV_API int32_t T_DeleteFile(const char* path) {
    if (path == nullptr || *path == '\0') return 1;
    if (names_directory(path)) {
        KIT_SET_ERROR(17045, path);
        return 0;
    }
    clear_system_error();
    return delete_one(path, mfs::active(), path_charset_now()) ? 1 : 0;
}

QAV_API int32_t T_RenameFile(const char* from, const char* to) {
    if (from == nullptr || to == nullptr) {
        KIT_MARK_ERROR(17400, 27);
        return 0;
    }
    NativePath nf, nt;
    if (!to_native(from, &nf) || !to_native(to, &nt) || !plat::crt_rename_no_replace(nf.text, nt.text)) {
        KIT_CAPTURE_ERROR(17415, from);
        return 0;
    }
    return 1;
}

QAV_API int32_t T_MoveFile(const char* from, const char* to) {
    if (from == nullptr || to == nullptr) {
        KIT_MARK_ERROR(17400, 28);
        return 0;
    }
    // Deleting the target first would delete the source itself.
    if (same_file(from, to)) {
        plat::set_last_error(plat::err::kSharingViolation);
        KIT_CAPTURE_ERROR(17416, from);
        return 0;
    }
    NativePath nf, nt;
    if (!to_native(from, &nf) || !to_native(to, &nt)) {
        KIT_CAPTURE_ERROR(17416, from);
        return 0;
    }
    // A missing source leaves the target alone.
    plat::FileInfo info;
    if (!plat::file_info(nf.text, &info, false)) {
        KIT_CAPTURE_ERROR(17416, from);
        return 0;
    }
    {
        ErrorLockup quiet;
        T_DeleteFile(to);
    }
    if (plat::rename_no_replace(nf.text, nt.text)) return 1;
    // Only a move to another file system copies, and only then is a buffer needed.
    if (plat::last_error() == plat::err::kNotSameDevice) {
        CopyBuffer buffer;
        if (buffer.data() == nullptr) return 0;
        if (plat::move_file(nf.text, nt.text, buffer.data(), buffer.bytes())) return 1;
    }
    KIT_CAPTURE_ERROR(17416, from);
    return 0;
}

// ---- copies ----

QAV_API int32_t T_CopyFile(const char* from, char* to, int32_t size, int32_t by_hand) {
    if (from == nullptr || to == nullptr) {
        KIT_MARK_ERROR(17400, 25);
        return 0;
    }
    if (*to == '\0' && T_MakeTempFileName(to, size, nullptr) == 0) return 0;
    if (by_hand == 0 && T_CompareCaseStr(to, "prn", -1, 0) != 0) return system_copy(from, to) ? 1 : 0;
    return copy_by_hand(from, to) ? 1 : 0;
}

QAV_API int32_t T_CloneFile(const char* from, const char* to) {
    if (from == nullptr || to == nullptr || *to == '\0') {
        KIT_MARK_ERROR(17400, 26);
        return 0;
    }
    return copy_by_hand(from, to, {true, false}) ? 1 : 0;
}

QAV_API int32_t T_ReplaceFiles(char** sources, char** targets, int32_t count, char** leftovers) {
    if (sources == nullptr || targets == nullptr) {
        KIT_MARK_ERROR(17400, 29);
        return 0;
    }
    if (count <= 0) return 1;
    return leftovers != nullptr ? replace_with_backups(sources, targets, count, leftovers)
                                : replace_plain(sources, targets, count);
}

// ---- directory copies ----

QAV_API int32_t T_DuplicateFiles(const char* from_dir, const char* to_dir, const char* pattern,
                                 int32_t create, PFN_FileFilter fn) {
    if (T_IsValidFilePath(from_dir, kCodeDefault) == 0) return 0;
    if (to_dir == nullptr || pattern == nullptr) {
        KIT_MARK_ERROR(17400, 31);
        return 0;
    }
    if (create == 0 && T_IsValidFilePath(to_dir, kCodeDefault) == 0) return 0;
    if (create != 0 && T_CreateDir(to_dir, 0) == 0) return 0;
    if (!clone_files(from_dir, to_dir, pattern, fn, create != 0)) {
        undo_dir(to_dir, create != 0);
        return 0;
    }
    return 1;
}

QAV_API int32_t T_DuplicateDir(const char* from_dir, const char* to_dir, PFN_FileFilter fn,
                               int32_t must_create) {
    if (T_IsValidFilePath(from_dir, kCodeDefault) == 0) return 0;
    if (to_dir == nullptr) {
        KIT_MARK_ERROR(17400, 32);
        return 0;
    }
    if (into_itself(from_dir, to_dir)) return 0;
    bool created = true;
    if (must_create == 0 && T_IsValidFilePath(to_dir, 0) != 0) {
        created = false;
    } else if (T_CreateDir(to_dir, 0) == 0) {
        return 0;
    }
    if (!clone_files(from_dir, to_dir, "*", fn, created) ||
        !copy_subdirs(from_dir, to_dir, fn, created ? 1 : 0)) {
        undo_dir(to_dir, created);
        return 0;
    }
    return 1;
}

// ---- sizes and times ----

QAV_API int32_t T_GetFileSize(const char* path, uint64_t* size) {
    tagS_FileStatus st;
    if (T_GetFileStatus(path, &st, kCodeDefault) == 0) return 0;
    if (size == nullptr) return 1;
    if (st.is_dir != 0) {
        KIT_SET_ERROR(17400, path);
        return 0;
    }
    *size = static_cast<uint64_t>(st.size);
    if (*size == kAllOnes) {
        KIT_SET_ERROR(17407, path);
        return 0;
    }
    if (*size == 0) T_ClearError();
    return 1;
}

QAV_API uint32_t T_GetFileSizeEx(const char* path, uint32_t limit) {
    uint64_t size = 0;
    if (T_GetFileSize(path, &size) == 0) return 0;
    const uint32_t effective = limit == 0 ? 0x7FFFFFFFu : limit == 0xFFFFFFFFu ? 0xFFFFFFFEu : limit;
    if (size > effective) {
        KIT_SET_ERROR(17407, path);
        return 0;
    }
    return static_cast<uint32_t>(size);
}

QAV_API int32_t T_SetFileSize(const char* path, uint64_t size) {
    if (path == nullptr || size == kAllOnes) {
        KIT_MARK_ERROR(17400, 36);
        return 0;
    }
    NativePath native;
    plat::File file;
    bool ok = to_native(path, &native) &&
              plat::file_open(native.text, plat::Access::ReadWrite, plat::Disp::OpenExisting, &file);
    if (ok) {
        ok = plat::file_set_size(&file, size);
        const uint32_t code = plat::last_error();
        plat::file_close(&file);
        if (!ok) plat::set_last_error(code);
    }
    if (!ok) {
        KIT_CAPTURE_FILE_ERROR(17412, path);
        return 0;
    }
    return 1;
}

QAV_API int32_t T_SetFileTime(const char* path, const char* reference) {
    if (path == nullptr) {
        KIT_MARK_ERROR(17400, 37);
        return 0;
    }
    tagS_FileStatus st;
    const bool from_reference = !is_blank(reference);
    if (from_reference && T_GetFileStatus(reference, &st, kCodeDefault) == 0) return 0;
    NativePath native;
    const bool ok = to_native(path, &native) &&
                    (from_reference ? plat::crt_set_file_times(native.text, st.access_time, st.modify_time)
                                    : plat::crt_set_file_times_now(native.text));
    if (!ok) {
        KIT_CAPTURE_ERROR(17400, path);
        return 0;
    }
    return 1;
}

// ---- whole-file transfers ----

QAV_API int32_t T_DownloadToFile(const char* path, const void* data, uint64_t size) {
    tagHTFILE* file = T_CreateFile(path, 0, 0, __FILE__, __LINE__);
    if (file == nullptr) return 0;
    // Large blocks go in pieces, so that no byte beyond 32 bits of count is dropped.
    bool ok = true;
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (uint64_t done = 0; ok && done < size;) {
        const uint64_t piece = size - done < kTransferChunk ? size - done : kTransferChunk;
        ok = T_WriteFile(file, bytes + done, static_cast<uint32_t>(piece)) == piece;
        done += piece;
    }
    if (!ok) T_AutoDeleteFile(file, 1);
    if (T_CloseFile(file) == 0) ok = false;
    if (!ok) {
        ErrorLockup quiet;
        T_DeleteFile(path);
    }
    return ok ? 1 : 0;
}

QAV_API uint64_t T_UploadFromFile(const char* path, void* data, uint64_t size, int32_t exact) {
    tagHTFILE* file = T_OpenFile(path, 4, 0, __FILE__, __LINE__);
    if (file == nullptr) return 0;
    auto* bytes = static_cast<unsigned char*>(data);
    uint64_t done = 0;
    bool ok = true;
    while (done < size) {
        const uint64_t piece = size - done < kTransferChunk ? size - done : kTransferChunk;
        const uint32_t got = T_ReadFile(file, bytes + done, static_cast<uint32_t>(piece), exact);
        if (got == 0 && T_FileError(file) != 0) ok = false;
        done += got;
        if (got < piece) break;
    }
    T_CloseFile(file);
    return ok ? done : 0;
}

// ---- temporary and log directories ----

QAV_API char* T_GetTempFilePath(uint64_t size) { return temp_dir(size); }

QAV_API char* T_GetLogFilePath(uint64_t size) { return log_dir(size); }

QAV_API PFN_PathHook T_SetTempFilePathHook(PFN_PathHook hook) {
    return __atomic_exchange_n(&g_temp_hook, hook, __ATOMIC_ACQ_REL);
}

QAV_API PFN_PathHook T_SetLogFilePathHook(PFN_PathHook hook) {
    return __atomic_exchange_n(&g_log_hook, hook, __ATOMIC_ACQ_REL);
}

QAV_API int32_t T_MakeTempFileNameEx(char* out, int32_t size, const char* suffix, const char* dir) {
    if (out == nullptr) {
        KIT_MARK_ERROR(17400, 40);
        return 0;
    }
    const int32_t ok = make_temp_name(out, size, suffix, dir);
    if (ok == 0 && size > 0) out[0] = '\0';
    return ok;
}

QAV_API int32_t T_MakeTempFileName(char* out, int32_t size, const char* dir) {
    return T_MakeTempFileNameEx(out, size, nullptr, dir);
}

// ---- console ----

QAV_API int32_t T_InputConsoleLine(char* out, int32_t size, int32_t unquote) {
    if (out == nullptr || size <= 0) {
        KIT_SET_ERROR(17400, nullptr);
        return -1;
    }
    const int32_t room = size - 1;
    int32_t read = 0;  // characters of the line, stored or not
    int c;
    while ((c = plat::console_read_char()) >= 0) {
        if (c == '\r') continue;
        if (c == '\n') {
            if (read == 0) continue;
            break;
        }
        if (read == 0 && is_blank_char(c)) continue;
        if (read < room) out[read] = static_cast<char>(c);
        ++read;
    }
    if (c < 0 && read == 0) {
        out[0] = '\0';
        return -1;
    }
    if (read > room) {
        out[room] = '\0';
        return read;
    }
    while (read > 0 && is_blank_char(out[read - 1])) --read;
    out[read] = '\0';
    if (unquote != 0 && read >= 2 && out[0] == '"' && out[read - 1] == '"') {
        std::memmove(out, out + 1, static_cast<size_t>(read - 2));
        read -= 2;
        out[read] = '\0';
    }
    return read;
}

}  // extern "C"
