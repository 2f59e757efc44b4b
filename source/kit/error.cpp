// Error records: one per thread, holding the last error code and its prompt.
//
// Records live in a process-wide list guarded by one lock; a record is read and written only by
// its own thread. The thread keeps a pointer to its record so that a lookup after the first costs
// nothing; the list stays the owner, so that thread end and process end can find every record.
// Setters never fail: when no record can be allocated, a static fallback record keeps the code
// and flags (but no prompt) until the next lookup tries to allocate again.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kit_error.h"
#include "plat/error.h"
#include "plat/lifecycle.h"
#include "plat/lock.h"
#include "plat/sys.h"
#include "qavkit.h"

namespace kit {
namespace {

// Size of the prompt buffer with its NUL; kPromptMax, 255, is the most text it can hold.
constexpr int kPromptBytes = 256;
constexpr int kPromptMax = kPromptBytes - 1;

// One thread's error state, a node of the doubly linked list. All zeros is a valid fresh state: no
// code, not locked, empty prompt. A prompt_charset of 0 means the prompt's charset is not stated,
// and such a prompt is never translated when read. lockup counts nested locks, and in_hook marks
// that this thread is inside the error hook.
struct ErrorRecord {
    ErrorRecord* previous;
    ErrorRecord* next;
    uint32_t thread_id;
    uint32_t lockup;
    uint32_t prompt_charset;
    uint32_t system_charset;
    uint32_t default_charset;
    uint32_t file_flag;
    uint32_t core_flag;
    uint32_t in_hook;
    uint32_t code;
    char prompt[kPromptBytes];
};

// The in-process lock that a tagCRITMUTEX is made of, zero (free) from load time on: a critical
// mutex cannot guard the list, since its own failures are recorded through it.
plat::InlineLock g_list_lock{};
// Newest record first; read and changed only while g_list_lock is held.
ErrorRecord* g_list_head = nullptr;
// Shared by all threads that cannot get a record; thread_id tells which thread the stored code
// belongs to.
ErrorRecord g_fallback;
// Copied into system_charset when a record is created. Accessed atomically because
// T_SetErrorSysCharset writes it without the list lock.
uint32_t g_process_charset = 0;
PFN_ErrorHook g_hook = nullptr;
// Never set to the fallback, so a thread living on the fallback searches and tries to allocate
// again at each lookup.
thread_local ErrorRecord* t_record = nullptr;

// Returns the calling thread's record, creating it on first use, and never returns null. The
// cached pointer is tried first, then the list by thread id, then a new allocation, then the
// fallback. Callers that need a real record compare the result with &g_fallback.
ErrorRecord* find_record() {
    if (t_record != nullptr) return t_record;
    const uint32_t tid = plat::thread_id();
    plat::ScopedLock hold(g_list_lock);
    for (ErrorRecord* r = g_list_head; r != nullptr; r = r->next) {
        if (r->thread_id == tid) {
            t_record = r;
            return r;
        }
    }
    // calloc matters here: the zeroed links, counters and prompt are the fresh state that the rest
    // of the code relies on.
    auto* r = static_cast<ErrorRecord*>(std::calloc(1, sizeof(ErrorRecord)));
    if (r == nullptr) {
        // A failed allocation can set errno, which a later capture would otherwise report as the
        // caller's own failure.
        T_ClearSystemError();
        // The fallback keeps the code a thread set in it until that thread gets a record, so a
        // failure recorded while memory ran out still reaches the thread's next reader.
        if (g_fallback.thread_id != tid) {
            // The fallback last served another thread, so it is wiped; otherwise this thread would
            // read that thread's code and lock count.
            std::memset(&g_fallback, 0, sizeof g_fallback);
            g_fallback.thread_id = tid;
            g_fallback.system_charset = __atomic_load_n(&g_process_charset, __ATOMIC_RELAXED);
        }
        return &g_fallback;
    }
    r->thread_id = tid;
    r->system_charset = __atomic_load_n(&g_process_charset, __ATOMIC_RELAXED);
    // Moves what this thread left in the fallback into its new record, including the lock count,
    // so that a later T_UnlockError still balances. There is no prompt to move. Wiping the
    // fallback afterwards keeps the same state from being taken over twice.
    if (g_fallback.thread_id == tid) {
        r->code = g_fallback.code;
        r->file_flag = g_fallback.file_flag;
        r->core_flag = g_fallback.core_flag;
        r->lockup = g_fallback.lockup;
        r->system_charset = g_fallback.system_charset;
        r->default_charset = g_fallback.default_charset;
        std::memset(&g_fallback, 0, sizeof g_fallback);
    }
    r->next = g_list_head;
    if (g_list_head != nullptr) g_list_head->previous = r;
    g_list_head = r;
    t_record = r;
    plat::arm_thread_exit();
    return r;
}

// Prompts move between the multi-byte charsets through whole-text translation (a white square
// stands for a character the target lacks). Whole-text translation reads any other charset as
// bytes without characters, so a prompt in a single-byte code page, or one read in a code page,
// passes unchanged rather than turning into squares.
int32_t translate_prompt(const char* source, uint32_t from, char* out, uint32_t to, int32_t capacity) {
    // The other branch copies at most capacity bytes and then adds a NUL, so out needs capacity +
    // 1 bytes. It returns the copied length plus one, hence always a positive number.
    if (from >= 1 && from <= 3 && to >= 1 && to <= 3)
        return T_TranslateText(source, from, out, to, 0, capacity);
    size_t n = std::strlen(source);
    if (n > static_cast<size_t>(capacity)) n = static_cast<size_t>(capacity);
    std::memcpy(out, source, n);
    out[n] = '\0';
    return static_cast<int32_t>(n) + 1;
}

// Covers space and the range tab to carriage return, whatever the locale. The unsigned type keeps
// bytes from 0x80 up, which occur in multi-byte text, from comparing as negative.
bool is_ascii_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// "{digits}" or "{digits@" at the start: the text already carries a location.
bool has_location(const char* text, size_t length) {
    // Three bytes is the shortest location, such as "{7}". A text like "{12" fails below because
    // the digits run to its end, and "{@x" fails because no digit was read.
    if (length < 3 || text[0] != '{') return false;
    size_t i = 1;
    while (i < length && text[i] >= '0' && text[i] <= '9') ++i;
    return i > 1 && i < length && (text[i] == '}' || text[i] == '@');
}

// Returns a pointer into path, not a copy. A colon counts only as the second character, so
// "C:x.cpp" gives "x.cpp" while "ab:c" stays whole. A path ending in a separator gives an empty
// name, which build_prompt treats as no file.
const char* base_name(const char* path) {
    const char* name = path;
    for (const char* p = path; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\' || (*p == ':' && p == path + 1)) name = p + 1;
    return name;
}

// Writes "{line@name,number}text" into the record, leaving out the number when it is 0. Without a
// file name the line is dropped as well, leaving "{number}text" or the text alone. The file name
// and the text are shortened as needed to keep the whole within kPromptMax bytes.
void build_prompt(ErrorRecord* r, const char* text, const char* file, int32_t line, uint32_t system_number) {
    char* prompt = r->prompt;
    std::memset(prompt, 0, kPromptBytes);

    const char* start = text != nullptr ? text : "";
    while (*start != '\0' && is_ascii_space(static_cast<unsigned char>(*start))) ++start;
    size_t length = std::strlen(start);
    while (length > 0 && is_ascii_space(static_cast<unsigned char>(start[length - 1]))) --length;
    const bool blank = length == 0;

    int used = 0;
    // A text that already carries a location keeps it and gets no second one; the system number is
    // then left out too.
    if (!has_location(start, length)) {
        char number[24] = "";
        if (system_number != 0)
            std::snprintf(number, sizeof number, "%lu", static_cast<unsigned long>(system_number));
        // The digits plus the comma before them: 2 bytes for error 2.
        const int number_room = system_number != 0 ? static_cast<int>(std::strlen(number)) + 1 : 0;

        const char* name = (file != nullptr && *file != '\0') ? base_name(file) : "";
        if (*name != '\0') {
            // The longest head, "{-2147483648@", takes 13 bytes, so this buffer cannot cut it and
            // head_len is the true length.
            char head[24];
            int head_len = std::snprintf(head, sizeof head, "{%d@", line);
            std::memcpy(prompt, head, static_cast<size_t>(head_len));
            used = head_len;
            // Room left for the name after "{line@" and before ",number}".
            int rest = kPromptMax - used - 1 - number_room;
            int limit = rest;
            if (!blank) {
                int wanted = 240 - static_cast<int>(length);
                limit = wanted > 64 ? wanted : 64;
                if (limit > rest) limit = rest;
            }
            if (limit > 0) {
                T_CopyOmittedStr(prompt + used, name, limit + 1, 0);
                used += static_cast<int>(std::strlen(prompt + used));
            }
            prompt[used++] = '}';
            if (system_number != 0) {
                used += std::snprintf(prompt + used - 1, sizeof r->prompt - static_cast<size_t>(used) + 1,
                                      ",%s}", number) -
                        1;
            }
        } else if (system_number != 0) {
            used = std::snprintf(prompt, kPromptBytes, "{%s}", number);
        }
    }

    if (!blank) {
        const int room = kPromptMax - used;
        if (static_cast<int>(length) <= room) {
            // The prompt was zeroed above, so the copy is terminated.
            std::memcpy(prompt + used, start, length);  // NOLINT(bugprone-not-null-terminated-result)
        } else if (room > 0) {
            // The charset for shortening: the prompt's own, else the thread's, else 1. record must
            // therefore store prompt_charset before it calls build_prompt.
            uint32_t cut = r->prompt_charset != 0   ? r->prompt_charset
                           : r->system_charset != 0 ? r->system_charset
                                                    : 1;
            T_CopyOmittedStr(prompt + used, start, room + 1, cut);
        }
    }
}

enum class Flags { Plain, File, Core };

// The common end of all setters and captures. The pending system error is cleared even when the
// record is locked and nothing is stored, so anyone needing its value must read it before calling.
void record(uint32_t code, const char* text, uint32_t charset, Flags flags, const char* file, int32_t line,
            uint32_t system_number) {
    T_ClearSystemError();
    ErrorRecord* r = find_record();
    if (r->lockup != 0) return;
    // Loaded once, so that the null test and the call see the same pointer even if another thread
    // changes the hook in between.
    PFN_ErrorHook hook = __atomic_load_n(&g_hook, __ATOMIC_ACQUIRE);
    if (hook != nullptr) {
        // An error raised by the hook itself is dropped here; without this the hook would be
        // entered again without end. The hook runs before the store, so T_GetLastError called
        // inside it still gives the previous code.
        if (r->in_hook != 0) return;
        r->in_hook = 1;
        hook(code, text);
        r->in_hook = 0;
    }
    // Both flags are rewritten each time, so a plain error also clears the file or core flag of
    // the one before.
    r->file_flag = flags == Flags::File ? 1 : 0;
    r->core_flag = flags == Flags::Core ? 1 : 0;
    r->code = code;
    r->prompt_charset = charset;
    if (r == &g_fallback) return;
    build_prompt(r, text, file, line, system_number);
}

// Prefers the mapped system error to the caller's code. With ENOENT pending and code 17420, 17007
// is recorded without a number, since the code already tells the cause. An errno value with no
// mapping records 17420 and puts the number in the prompt. With no system error pending, 17420 is
// recorded alone.
uint32_t capture(uint32_t code, const char* text, Flags flags, const char* file, int32_t line) {
    // Must come before record, which clears the system error.
    const uint32_t system = T_GetSystemError();
    const uint32_t mapped = T_MapSystemError(system);
    const uint32_t recorded = mapped != 0 ? mapped : code;
    const uint32_t number = (mapped == 0 || mapped == code) ? system : 0;
    record(recorded, text, 0, flags, file, line, number);
    return recorded;
}

Flags flags_of(ErrorKind kind) {
    return kind == ErrorKind::File ? Flags::File : kind == ErrorKind::Core ? Flags::Core : Flags::Plain;
}

}  // namespace

void set_errorf(ErrorKind kind, uint32_t code, const char* file, int32_t line, const char* format, ...) {
    // Longer messages are cut at 511 bytes, still more than a prompt can hold.
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    record(code, text, 0, flags_of(kind), file, line, 0);
}

uint32_t capture_errorf(ErrorKind kind, uint32_t code, const char* file, int32_t line, const char* format,
                        ...) {
    // The pending system error must be read before formatting can disturb it.
    const int saved_errno = errno;
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Both T_GetSystemError and T_MapSystemError look at errno, so it has to be back in place
    // before capture runs.
    errno = saved_errno;
    return capture(code, text, flags_of(kind), file, line);
}

// Unlinks and frees the calling thread's record. The lock is held throughout because other threads
// may be walking the list.
void error_thread_detach() {
    ErrorRecord* r = t_record;
    const uint32_t tid = plat::thread_id();
    plat::ScopedLock hold(g_list_lock);
    if (r == nullptr) {
        for (ErrorRecord* p = g_list_head; p != nullptr; p = p->next)
            if (p->thread_id == tid) r = p;
    }
    // This thread never got a record of its own.
    if (r == nullptr) return;
    if (r->previous != nullptr)
        r->previous->next = r->next;
    else
        g_list_head = r->next;
    if (r->next != nullptr) r->next->previous = r->previous;
    // Cleared so that a later lookup on this thread starts afresh instead of using freed memory.
    t_record = nullptr;
    std::free(r);
}

// At exit other threads may still be running and using their records, so the list is left in
// place: the process is ending and its memory goes with it.
void error_process_detach() {}

}  // namespace kit

using kit::Flags;

extern "C" {

QAV_API void T_SetLastError(uint32_t code, const char* text, const char* file, int32_t line) {
    kit::record(code, text, 0, Flags::Plain, file, line, 0);
}

QAV_API void T_SetLastErrorEx(uint32_t code, const char* text, uint32_t charset, const char* file,
                              int32_t line) {
    // Charset 0 stands for the thread's default from T_SetErrorDefCharset. If that is 0 too, the
    // prompt is stored with no charset stated.
    if (charset == 0) {
        T_ClearSystemError();
        charset = kit::find_record()->default_charset;
    }
    kit::record(code, text, charset, Flags::Plain, file, line, 0);
}

QAV_API void T_SetLastFileError(uint32_t code, const char* text, const char* file, int32_t line) {
    kit::record(code, text, 0, Flags::File, file, line, 0);
}

QAV_API void T_SetLastCoreError(uint32_t code, const char* text, const char* file, int32_t line) {
    kit::record(code, text, 0, Flags::Core, file, line, 0);
}

// Records a number in place of a text: mark 33 becomes the prompt "#33". The largest mark takes 11
// characters, so the buffer always suffices.
QAV_API void T_SetLastMarkError(uint32_t code, uint32_t mark, const char* file, int32_t line) {
    char text[16];
    std::snprintf(text, sizeof text, "#%u", mark);
    kit::record(code, text, 0, Flags::Plain, file, line, 0);
}

// Returns the code actually recorded, which differs from the one passed in when the system error
// maps to another.
QAV_API uint32_t T_CaptureError(uint32_t code, const char* text, const char* file, int32_t line) {
    return kit::capture(code, text, Flags::Plain, file, line);
}

QAV_API uint32_t T_CaptureFileError(uint32_t code, const char* text, const char* file, int32_t line) {
    return kit::capture(code, text, Flags::File, file, line);
}

QAV_API uint32_t T_CaptureCoreError(uint32_t code, const char* text, const char* file, int32_t line) {
    return kit::capture(code, text, Flags::Core, file, line);
}

QAV_API uint32_t T_GetLastError(void) { return kit::find_record()->code; }

QAV_API char* T_GetLastErrorPrompt(char* buffer, int32_t size) {
    return T_GetLastErrorPromptEx(buffer, size, 0);
}

// Translation rewrites the stored prompt, so its effect lasts beyond this call. With a null buffer
// the result points into the thread's record and holds only until the next error, clear or
// translation on this thread.
QAV_API char* T_GetLastErrorPromptEx(char* buffer, int32_t size, uint32_t charset) {
    kit::ErrorRecord* r = kit::find_record();
    if (r == &kit::g_fallback) {
        r->prompt[0] = '\0';
        if (buffer == nullptr) return r->prompt;
        // A size of 0 or less leaves the buffer untouched.
        if (size > 0) buffer[0] = '\0';
        return buffer;
    }
    const uint32_t target = charset != 0 ? charset : r->system_charset;
    if (r->prompt_charset != 0 && target != 0 && r->prompt_charset != target) {
        char work[kit::kPromptBytes];
        // The limit of 252 leaves room for "..." and its NUL, 256 bytes in all. The dots are added
        // when the translation returns 0 or less.
        int32_t n = kit::translate_prompt(r->prompt, r->prompt_charset, work, target, 252);
        work[252] = '\0';
        size_t len = std::strlen(work);
        std::memcpy(r->prompt, work, len + 1);
        if (n <= 0) std::memcpy(r->prompt + len, "...", 4);
        // Keeps the tag in step with the text; otherwise the next read would translate it a second
        // time.
        r->prompt_charset = target;
    }
    if (buffer == nullptr) return r->prompt;
    if (size <= 1) {
        if (size == 1) buffer[0] = '\0';
        return buffer;
    }
    const size_t len = std::strlen(r->prompt);
    // size counts the NUL, so a prompt of size - 1 bytes still fits whole.
    if (len > static_cast<size_t>(size) - 1) {
        uint32_t cut = r->prompt_charset != 0   ? r->prompt_charset
                       : r->system_charset != 0 ? r->system_charset
                                                : 1;
        T_CopyOmittedStr(buffer, r->prompt, size, cut);
    } else {
        std::memcpy(buffer, r->prompt, len + 1);
    }
    return buffer;
}

// Nonzero arguments ask for that kind of error, and either match is enough. With both 0 the
// question is whether any code is recorded, so a plain error is seen only that way.
QAV_API int T_ExistError(int core, int file) {
    const kit::ErrorRecord* r = kit::find_record();
    if (core != 0 && r->core_flag != 0) return 1;
    if (file != 0 && r->file_flag != 0) return 1;
    if (core == 0 && file == 0 && r->code != 0) return 1;
    return 0;
}

// Code 0 cancels whatever is recorded. Only the file flag goes; the code and prompt stay, so
// T_GetLastError still reports the error.
QAV_API void T_CancelFileError(uint32_t code) {
    kit::ErrorRecord* r = kit::find_record();
    if (code == 0 || code == r->code) r->file_flag = 0;
}

// A locked record keeps its error, though the system error is cleared regardless. The thread's
// charset settings survive.
QAV_API void T_ClearError(void) {
    T_ClearSystemError();
    kit::ErrorRecord* r = kit::find_record();
    if (r->lockup != 0) return;
    r->code = 0;
    r->file_flag = 0;
    r->core_flag = 0;
    r->prompt_charset = 0;
    r->prompt[0] = '\0';
}

QAV_API void T_LockupError(void) {
    kit::ErrorRecord* r = kit::find_record();
    // Stops at the maximum, since wrapping round to 0 would unlock the record.
    if (r->lockup != 0xFFFFFFFFu) ++r->lockup;
}

QAV_API void T_UnlockError(void) {
    kit::ErrorRecord* r = kit::find_record();
    // A surplus unlock is ignored rather than wrapping to a huge lock count.
    if (r->lockup != 0) --r->lockup;
}

QAV_API void T_SetErrorSysCharset(uint32_t charset, int32_t process) {
    if (process != 0) {
        // Reaches only records created from now on; existing ones keep their charset, the caller's
        // included.
        __atomic_store_n(&kit::g_process_charset, charset, __ATOMIC_RELAXED);
        return;
    }
    kit::find_record()->system_charset = charset;
    // Setting a charset for one thread also withdraws the process-wide one, so later records start
    // with 0.
    __atomic_store_n(&kit::g_process_charset, 0u, __ATOMIC_RELAXED);
}

QAV_API void T_SetErrorDefCharset(uint32_t charset) { kit::find_record()->default_charset = charset; }

// Settles the prompt in charset to. A prompt with no stated charset is taken to be in from. The
// final 0 stops later reads from translating it again.
QAV_API void T_FixLastErrorPrompt(uint32_t from, uint32_t to) {
    kit::ErrorRecord* r = kit::find_record();
    if (r->prompt_charset == 0) r->prompt_charset = from;
    // Called only for its in-place translation; the returned pointer is not needed.
    if (r->prompt_charset != to) T_GetLastErrorPromptEx(nullptr, 0, to);
    r->prompt_charset = 0;
}

// The release store pairs with the acquire load in record. A null hook turns the calls off.
QAV_API void T_SetErrorHook(PFN_ErrorHook hook) { __atomic_store_n(&kit::g_hook, hook, __ATOMIC_RELEASE); }

QAV_API uint32_t T_GetSystemError(void) {
    const int e = errno;
    // errno wins; the platform layer's own error slot is read only when errno is 0.
    return e != 0 ? static_cast<uint32_t>(e) : plat::last_error();
}

QAV_API void T_ClearSystemError(void) { kit::clear_system_error(); }

QAV_API uint32_t T_MapSystemError(uint32_t value) {
    // With errno at 0 the value did not come from errno, so it is returned unchanged instead of
    // being matched against errno constants.
    if (errno == 0) return value;
    switch (static_cast<int>(value)) {
        case EPERM: return 17037;
        case ENOENT: return 17007;
        case ESRCH: return 17038;
        case EINTR: return 17000;
        case EIO: return 17039;
        case ENXIO: return 17040;
        case E2BIG: return 17020;
        case ENOEXEC: return 17021;
        case EBADF: return 17001;
        case ECHILD: return 17024;
        case EAGAIN: return 17041;
        case ENOMEM: return 17010;
        case EACCES: return 17002;
        case EFAULT: return 17003;
        case EBUSY: return 17043;
        case EEXIST: return 17035;
        case EXDEV: return 17022;
        case ENODEV: return 17016;
        case ENOTDIR: return 17044;
        case EISDIR: return 17045;
        case EINVAL: return 17004;
        case ENFILE: return 17023;
        case EMFILE: return 17005;
        case ENOTTY: return 17025;
        case EFBIG: return 17027;
        case ENOSPC: return 17028;
        case ESPIPE: return 17029;
        case EROFS: return 17030;
        case EMLINK: return 17031;
        case EPIPE: return 17032;
        case EDOM: return 17033;
        case ERANGE: return 17034;
        case EDEADLK: return 17036;
        case ENAMETOOLONG: return 17111;
        case ENOLCK: return 17053;
        case ENOSYS: return 17072;
        case ENOTEMPTY: return 17112;
        case EILSEQ: return 17074;
        // 0 tells capture to keep the caller's code and show the system number in the prompt.
        default: return 0;
    }
}

}  // extern "C"
