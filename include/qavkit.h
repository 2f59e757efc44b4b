/*
 * qavkit.h - the public interface of the kit system toolkit (libqavkit64.so).
 *
 * One flat C interface: every exported function, record, callback type and the four string
 * comparison variables. The header compiles as C99 and later and as C++. Texts are narrow,
 * NUL-terminated byte strings in a charset named by a charset identifier; failures leave a
 * numbered error and a prompt in the calling thread's error record (T_GetLastError,
 * T_GetLastErrorPrompt).
 */
#ifndef QAVKIT_H
#define QAVKIT_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#if defined(_WIN32)
#if defined(QAV_BUILDING)
#define QAV_API __declspec(dllexport)
#else
#define QAV_API __declspec(dllimport)
#endif
#else
#define QAV_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define QAV_VERSION_MAJOR 1
#define QAV_VERSION_MINOR 0
#define QAV_VERSION_PATCH 0

/* ==== Records and callback types shared across the interface ==== */

typedef struct tagCRITMUTEX tagCRITMUTEX;
typedef struct tagCRITEVENT tagCRITEVENT;
typedef struct tagHTMPOOL tagHTMPOOL;
typedef struct tagS_AVLNode tagS_AVLNode;
typedef struct tagS_CataDesc tagS_CataDesc;
typedef struct tagS_TransTrace tagS_TransTrace;
typedef struct tagHTFILE tagHTFILE;
typedef struct tagHTDIR tagHTDIR;
typedef struct tagS_FileStatus tagS_FileStatus;
typedef struct tagS_ContrastFile tagS_ContrastFile;
typedef struct tagMFSFILE tagMFSFILE;
typedef struct tagHTTHREAD tagHTTHREAD;
typedef struct tagHTTPOOL tagHTTPOOL;
typedef struct tagHTTGROUP tagHTTGROUP;
typedef struct tagHTTFLOW tagHTTFLOW;
typedef struct tagHTSHARE tagHTSHARE;
typedef struct tagS_TokenInfo tagS_TokenInfo;
typedef struct tagS_TimerStartInfo tagS_TimerStartInfo;
typedef struct tagS_UsageInfo tagS_UsageInfo;

/* error hook: (code, caller's unchanged text) -> nothing */
typedef void (*PFN_ErrorHook)(uint32_t code, const char* text);
/* wait predicate: non-zero when the awaited condition already holds */
typedef int (*PFN_CritPredicate)(void* argument);
/* AVL tree */
typedef int (*PFN_AVLKeyCompare)(void* key, tagS_AVLNode* node); /* <0 key before node */
typedef int (*PFN_AVLNodeCompare)(tagS_AVLNode* a, tagS_AVLNode* b);
typedef tagS_AVLNode* (*PFN_AVLAllocate)(void* key, void* argument); /* fills key fields */
typedef void (*PFN_AVLRelease)(tagS_AVLNode* node, void* argument);
typedef int (*PFN_AVLVisit)(tagS_AVLNode* node, void* argument); /* 0 stops the walk */
/* range-set enumeration: 0 goes on, non-zero stops */
typedef int (*PFN_RangeVisit)(void* user_data, uint32_t member);
/* sort comparator; (PFN_SortCompare)-1 selects the built-in TSTRCMP text comparator */
typedef int (*PFN_SortCompare)(const void* a, const void* b, void* context);
/* byte-float scale function */
typedef float (*PFN_ByteFloatScale)(uint64_t value, int64_t user_data);
/* types of the exported variables TSTRCMP, TSTRCMPI / TSTRNCMP, TSTRNCMPI */
typedef int32_t (*PFN_StrCmp)(const char* a, const char* b);
typedef int32_t (*PFN_StrNCmp)(const char* a, const char* b, uint64_t n);
/* disk-full hook: <0 give up, >0 sleep that many seconds, then retry */
typedef int32_t (*PFN_RewriteHook)(void* data);
/* progress of a whole-file load: <0 fail, 0 stop (success), >0 go on */
typedef int32_t (*PFN_FileProgress)(void* data, uint32_t percent, uint64_t bytes_so_far);
/* directory walk / file search visitor: <=0 stops and is returned */
typedef int32_t (*PFN_DirVisit)(void* data, const char* path);
/* copy filter of T_DuplicateFiles / T_DuplicateDir: <0 fail, 0 skip, >0 copy */
typedef int32_t (*PFN_FileFilter)(const char* source_path);
/* temporary- and log-directory hooks: >0 answer in out, <0 failure, 0 go on */
typedef int32_t (*PFN_PathHook)(char* out, uint64_t size);
/* thread routine */
typedef uint16_t (*PFN_ThreadRoutine)(void* argument);
/* pool job: cancelled 1 = release the argument only */
typedef void (*PFN_PoolJob)(void* argument, int cancelled);
/* thread callback: starting 1 at worker start (0 returned = failure), 0 at end */
typedef int (*PFN_ThreadCallback)(void* argument, int starting);
/* group job: non-zero = success; writes its result through the second parameter */
typedef int (*PFN_GroupJob)(void* argument, void** result);
/* stage function: stage in *stage (0..N-1, or -s to release an item meant for stage s) */
typedef int (*PFN_FlowStage)(void* item, void** next_item, int32_t* stage);
typedef void (*PFN_FlowIdle)(void* context);
/* thread-local instances; (PFN_TLSRelease)1 means "free the value with T_MemFree" */
typedef void (*PFN_TLSRelease)(uint64_t value, int flag);
typedef int (*PFN_TLSVisit)(uint64_t value); /* non-zero stops */
/* named-object hook: returns a system handle or null */
typedef void* (*PFN_SynobjectHook)(void* hook_data, const char* operation, const char* name, int32_t first,
                                   int32_t second);
/* timer callback (field of tagS_TimerStartInfo) and trigger callback */
typedef void (*PFN_TimerCallback)(uint32_t timer_id, void* user_data, void* timer);
typedef void (*PFN_TriggerCallback)(void* data);
/* untyped function pointer: result of T_DllLink and T_OEMImportFunc;
   also the type of a plug-in's TRACER entry, which the registry never calls */
typedef void (*PFN_AnyFunc)(void);
/* plug-in entry points (called by the library, not exported by it) */
typedef void (*PFN_OEMReport)(const char* text); /* records 17470/17471 */
typedef int32_t (*PFN_OEMFilter)(const char* document, char* target, const char* charset,
                                 PFN_OEMReport report);
typedef int32_t (*PFN_OEMFetcher)(const char* url, char* target, PFN_OEMReport report);
/* target is char* because the library tests it for emptiness after the call */

/* ==== end ==== */

/* ==== Error records and reporting ==== */

/* Error code space: below 17000 system codes, 17000-17112 runtime-library conditions, 17400 and
   17496 argument errors (prompt "#mark"), 17402-17499 and 17900-17917 the library's own failures,
   19801-19823 the memory file system. */
#define QAV_ERR_NONE 0u
#define QAV_ERR_WAIT_TIMEOUT 17058u
#define QAV_ERR_ARGUMENT 17400u
#define QAV_ERR_ARGUMENT_EX 17496u
#define QAV_ERR_NO_MEMORY 17009u
#define QAV_ERR_PROMPT_SIZE 256

/* Each thread has its own error record: a code, a prompt of at most 255 bytes and a file flag and
   a core flag. Library operations set it only when they fail, so it keeps the last failure until
   the next one, T_ClearError or the end of the thread.

   Setters. Each first clears the system error (errno and the last-error slot), then records code
   and a prompt: "{line@name}" when file is non-null and non-empty (name is the file's base name),
   then text with its leading and trailing ASCII spaces trimmed, cut with "..." where it would pass
   255 bytes. A null file gives the text alone. A text that already begins with "{digits}" or
   "{digits@" is kept as it stands, without a second location. While the thread's errors are
   locked up (T_LockupError) they change nothing. An installed hook (T_SetErrorHook) is called
   first with code and the unchanged text. They never fail. */
/* Records code and text; clears the file and core flags. */
QAV_API void T_SetLastError(uint32_t code, const char* text, const char* file, int32_t line);
/* As T_SetLastError, with text in charset (0: the thread's default charset, T_SetErrorDefCharset);
   the prompt is translated when read in another of GB18030, BIG5 and UTF-8. */
QAV_API void T_SetLastErrorEx(uint32_t code, const char* text, uint32_t charset, const char* file,
                              int32_t line);
/* As T_SetLastError, and sets the file flag (T_ExistError (0, 1)). */
QAV_API void T_SetLastFileError(uint32_t code, const char* text, const char* file, int32_t line);
/* As T_SetLastError, and sets the core flag (T_ExistError (1, 0)). */
QAV_API void T_SetLastCoreError(uint32_t code, const char* text, const char* file, int32_t line);
/* Records code with the text "#mark": with a null file the prompt is exactly "#mark"; with a
   file it is "{line@name}#mark". The library's argument errors (17400, 17496) are recorded this
   way, so their mark number is what follows the prompt's last "#". */
QAV_API void T_SetLastMarkError(uint32_t code, uint32_t mark, const char* file, int32_t line);
/* Captures the pending system error (read before anything else): with errno set, its mapped
   condition (T_MapSystemError) is recorded when it has one, else code; with errno clear, the
   last-error slot's system code is recorded when non-zero, else code. When code itself is
   recorded while a system error was pending, the system number follows the location
   ("{line@name,number}", or "{number}" without a file). Returns the code recorded (also while
   locked up, when nothing is recorded). Clears the file and core flags. */
QAV_API uint32_t T_CaptureError(uint32_t code, const char* text, const char* file, int32_t line);
/* As T_CaptureError, and sets the file flag. */
QAV_API uint32_t T_CaptureFileError(uint32_t code, const char* text, const char* file, int32_t line);
/* As T_CaptureError, and sets the core flag. */
QAV_API uint32_t T_CaptureCoreError(uint32_t code, const char* text, const char* file, int32_t line);

/* Readers. */
/* The calling thread's last error code; 0 when none was recorded. */
QAV_API uint32_t T_GetLastError(void);
/* T_GetLastErrorPromptEx (buffer, size, 0). T_GetLastErrorPrompt (NULL, 0) returns the calling
   thread's own prompt buffer: its text stays until the thread's next error, T_ClearError or a
   read in another charset, and the buffer lives until the thread ends (T_FreeThreadResource). */
QAV_API char* T_GetLastErrorPrompt(char* buffer, int32_t size);
/* The prompt in charset (0: the thread's system charset, T_SetErrorSysCharset). A prompt recorded
   in another multi-byte charset is translated, in the record itself, first. With a null buffer:
   returns the record's own prompt text. Otherwise copies the prompt and a NUL into buffer and
   returns buffer; a longer prompt is cut to size - 4 bytes on a character boundary and ended with
   "..." (a size below 5 gives an empty text); a size of 0 or less writes nothing. When no record
   could be allocated for the thread the prompt is empty. */
QAV_API char* T_GetLastErrorPromptEx(char* buffer, int32_t size, uint32_t charset);
/* 1 when core is non-zero and the core flag is set, or file is non-zero and the file flag is set,
   or both are 0 and the code is not 0; else 0. */
QAV_API int T_ExistError(int core, int file);
/* Clears the file flag when code is 0 or the recorded code; keeps the code and prompt. */
QAV_API void T_CancelFileError(uint32_t code);
/* Clears the system error, then (unless locked up) the code, both flags and the prompt. */
QAV_API void T_ClearError(void);
/* Locks up the calling thread's errors: until the matching T_UnlockError, setters and captures
   leave the record untouched and T_ClearError keeps it. Calls nest (the count stops at
   0xFFFFFFFF). */
QAV_API void T_LockupError(void);
/* Undoes one T_LockupError; does nothing when none is in force. */
QAV_API void T_UnlockError(void);
/* The charset in which prompts are read by default: with process non-zero, for threads whose
   record is created afterwards; with process 0, for the calling thread (and the process default
   goes back to 0). */
QAV_API void T_SetErrorSysCharset(uint32_t charset, int32_t process);
/* The charset T_SetLastErrorEx assumes for the calling thread when it is given 0. */
QAV_API void T_SetErrorDefCharset(uint32_t charset);
/* Fixes the prompt in charset to: a prompt of no stated charset is taken to be in from, translated
   into to when they differ; afterwards it is read as it stands, without translation. */
QAV_API void T_FixLastErrorPrompt(uint32_t from, uint32_t to);
/* Installs a process-wide hook called on the failing thread with (code, unchanged text) before
   each recorded error; null removes it. An error raised by the hook itself is not recorded. */
QAV_API void T_SetErrorHook(PFN_ErrorHook hook);
/* The pending system error: errno when it is non-zero, else the thread's last-error slot (a
   system code below 17000 left by the library's system calls); 0 when none is pending. */
QAV_API uint32_t T_GetSystemError(void);
/* Sets errno and the last-error slot to 0. */
QAV_API void T_ClearSystemError(void);
/* With errno clear, returns value unchanged (a system code). With errno set, returns the library
   code of the runtime condition value (17000-17112), or 0 for a value that has none. */
QAV_API uint32_t T_MapSystemError(uint32_t value);

/* ==== end ==== */

/* ==== Memory allocation and resizing ==== */

/* Blocks are the runtime heap's own: any of these functions may take a block from another.
   T_MemFree always returns null, so callers write p = T_MemFree(p). */
QAV_API void* T_MemAlloc(uint64_t size, int zero);
QAV_API void* T_MemRealloc(void* block, uint64_t size);
QAV_API void* T_MemClone(const void* block, uint64_t size);
QAV_API void* T_MemFree(void* block);
QAV_API void* T_MemIncrease(void* block, uint64_t size, uint64_t extra, int zero);
QAV_API int T_MemResize(void** block, uint64_t size, uint64_t granularity, uint64_t* allocated);
QAV_API void* T_MemPagealloc(void* block, uint64_t length, uint64_t need, uint64_t* allocated);
QAV_API void* T_MemKiloalloc(void* block, uint64_t length, uint64_t need, uint64_t* allocated);
QAV_API void* T_MemMove(void* destination, const void* source, uint64_t size);
QAV_API uint32_t T_MemPagesize(void);
/* The machine's physical memory in MB, a part of a megabyte counting as a whole one, rounded up
   to a multiple of unit (32-bit arithmetic); unit 0 or an unknown total (0) returns it as is. */
QAV_API uint32_t T_MemDetect(uint32_t unit);
QAV_API int T_MemOverflow(int reset);
QAV_API void T_MemLeakable(void);

/* ==== end ==== */

/* ==== Memory tracing ==== */

/* Tracing is off until T_MemTraceStart. From then on the traced forms record each block with its
   size and the caller's source file and line (pass __FILE__ and __LINE__); T_MemFree forgets it.
   A traced call with a null or empty file is not recorded. T_MemTracePrint prints the live blocks
   on standard output, T_MemTraceClose prints them and releases the tracer's storage (tracing
   stays on, and starts a fresh bookkeeping). */
QAV_API int T_MemTraceStart(void);
QAV_API void* T_MemTraceAlloc(uint64_t size, int zero, const char* file, int32_t line);
QAV_API void* T_MemTraceRealloc(void* block, uint64_t size, const char* file, int32_t line);
QAV_API void* T_MemTraceClone(const void* block, uint64_t size, const char* file, int32_t line);
QAV_API void* T_MemTraceIncrease(void* block, uint64_t size, uint64_t extra, int zero, const char* file,
                                 int32_t line);
QAV_API int T_MemTraceResize(void** block, uint64_t size, uint64_t granularity, uint64_t* allocated,
                             const char* file, int32_t line);
QAV_API void* T_MemTracePagealloc(void* block, uint64_t length, uint64_t need, uint64_t* allocated,
                                  const char* file, int32_t line);
QAV_API void* T_MemTraceKiloalloc(void* block, uint64_t length, uint64_t need, uint64_t* allocated,
                                  const char* file, int32_t line);
QAV_API void T_MemTracePrint(void);
QAV_API void T_MemTraceClose(void);

/* ==== end ==== */

/* ==== Memory pools ==== */

/* A pool hands out pieces of large chunks and frees them all together; it has no lock (one
   thread uses it at a time). Every piece becomes invalid at the next reset or at close.
   T_MemPoolBuild: the pool's own allocation is unit x count + 80 bytes rounded up to the page
   granularity; later chunks have the same size. unit of 8 or more makes a fixed-size pool (every
   piece exactly unit bytes; T_MemPoolReuse gives single units back for the next allots), a smaller
   unit a variable-size pool. Requests of threshold bytes or more get a block of their own
   (a threshold below 64 means none). *counter, when counter is given, receives the address of
   the pool's heap counter: the bytes the last T_MemPoolAllot took from the heap (0 when the pool
   served it). A non-empty file traces the pool's memory (the pool itself with file and line).
   Null, with mark error 17496 #11, when unit x count is 0 or does not fit in 32 bits. */
QAV_API tagHTMPOOL* T_MemPoolBuild(uint32_t unit, uint32_t count, int32_t threshold, uint32_t** counter,
                                   const char* file, int32_t line);
/* A piece of size bytes, zero-filled when zero is non-zero. alignment's low three bits: 0 a
   multiple of 8, 4 of 4, 2 or 6 of 2, odd values none. Null with mark error 17496 #12 for a null
   pool or size 0, #14 for a size other than a fixed-size pool's unit; out of memory as the
   allocator reports it (the pool unchanged). */
QAV_API void* T_MemPoolAllot(tagHTMPOOL* pool, uint32_t size, int zero, uint32_t alignment);
/* Gives a unit of a fixed-size pool back; nothing for a variable-size pool. Returns null. */
QAV_API void* T_MemPoolReuse(tagHTMPOOL* pool, void* unit);
/* Empties the pool. keep non-zero keeps every chunk for the allots that follow; 0 frees all but
   the pool's own allocation. Blocks of their own are freed either way. */
QAV_API void T_MemPoolReset(tagHTMPOOL* pool, int keep);
/* Frees the pool and everything it handed out. Null is ignored. */
QAV_API void T_MemPoolClose(tagHTMPOOL* pool);

/* ==== end ==== */

/* ==== Critical mutex and event ==== */

/* Compile-time checks of the records' layout (C11 and C++11; skipped by older C compilers). */
#if defined(__cplusplus) && __cplusplus >= 201103L
#define QAV_STATIC_ASSERT(condition, message) static_assert(condition, message)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define QAV_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#else
#define QAV_STATIC_ASSERT(condition, message) extern int qav_static_assert_skipped
#endif

/* A critical mutex lives in the caller's memory: zero-filled before T_CreateCritMutex, never
   copied or moved while created. state: 0 not created, 1 created, -1 created and protected (a
   close leaves it alone). handle: the kernel-kind mutex (robust: a hold that finds its owner
   ended counts as held), or NULL when the in-process section below is the lock. */
#if defined(_WIN32)
#pragma pack(push, 4)
struct tagCRITMUTEX {
    int32_t state;
    void* handle;
    unsigned char section[40];
};
#pragma pack(pop)
#else
#define QAV_CRIT_SECTION_BYTES 48
struct tagCRITMUTEX {
    int32_t state;
    int32_t reserved; /* zero */
    void* handle;
    union {
        unsigned char bytes[QAV_CRIT_SECTION_BYTES];
        uint64_t align_u64;
        void* align_ptr;
    } section;
};
#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
QAV_STATIC_ASSERT(sizeof(struct tagCRITMUTEX) == 64, "tagCRITMUTEX is 64 bytes");
QAV_STATIC_ASSERT(offsetof(struct tagCRITMUTEX, handle) == 8, "tagCRITMUTEX handle at 8");
QAV_STATIC_ASSERT(offsetof(struct tagCRITMUTEX, section) == 16, "tagCRITMUTEX section at 16");
#endif
#endif

/* A critical event lives in the caller's memory, zero-filled before T_CreateCritEvent, and is
   always used with a critical mutex that guards the awaited condition. manual_reset 1: sends
   pulse the event (only threads waiting at that moment are released); 0: sends are counted in
   pending until a wait consumes them. */
struct tagCRITEVENT {
    int32_t state;
    int32_t manual_reset;
    uint64_t pending;
    void* handle;
};
#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
QAV_STATIC_ASSERT(sizeof(struct tagCRITEVENT) == 24, "tagCRITEVENT is 24 bytes");
QAV_STATIC_ASSERT(offsetof(struct tagCRITEVENT, pending) == 8, "tagCRITEVENT pending at 8");
#endif

/* Idempotent: a null or already created mutex returns 1 unchanged. in_process 0 makes the
   kernel kind. */
QAV_API int T_CreateCritMutex(tagCRITMUTEX* mutex, int in_process);
/* 1 when held (a null mutex, or any mutex once T_IgnoreCritMutex ran, counts as held). */
QAV_API int T_HoldCritMutex(tagCRITMUTEX* mutex);
QAV_API void T_ReleaseCritMutex(tagCRITMUTEX* mutex);
QAV_API void T_CloseCritMutex(tagCRITMUTEX* mutex);
QAV_API void T_ProtectCritMutex(tagCRITMUTEX* mutex);
/* For good: every later hold succeeds at once and every release does nothing. */
QAV_API void T_IgnoreCritMutex(void);

QAV_API int T_CreateCritEvent(tagCRITEVENT* event, int manual_reset);
/* Called with the mutex held; on success the mutex is released. */
QAV_API int T_SendCritEvent(tagCRITEVENT* event, tagCRITMUTEX* mutex);
/* Holds the mutex and sends. */
QAV_API int T_RaiseCritEvent(tagCRITEVENT* event, tagCRITMUTEX* mutex);
/* Waits (timeout in ms, 0 = no limit) and returns 1 with the mutex held, or 0 without it
   (17058 on time-out). */
QAV_API int T_WaitCritEvent(tagCRITEVENT* event, tagCRITMUTEX* mutex, uint32_t timeout);
/* As T_WaitCritEvent, returning at once when predicate(argument) is non-zero under the mutex
   (auto-reset events only). */
QAV_API int T_WaitCritEventEx(tagCRITEVENT* event, tagCRITMUTEX* mutex, uint32_t timeout,
                              PFN_CritPredicate predicate, void* argument);
/* As T_WaitCritEvent, but a successful wait releases the mutex before returning 1. */
QAV_API int T_CheckCritEvent(tagCRITEVENT* event, tagCRITMUTEX* mutex, uint32_t timeout);
QAV_API void T_CloseCritEvent(tagCRITEVENT* event);

/* ==== end ==== */

/* ==== Library start-up and per-thread resources ==== */

/* The library initialises itself when it is loaded. T_MultithreadEnable runs the one-time
   initialisation of the process if it has not run yet: 2 when it ran now, 1 when it had already
   run (or enable is 0). The initialisation ends with a 200 ms pause, so loading the library
   takes 200 ms once per process. */
QAV_API uint32_t T_MultithreadEnable(int enable);
/* Frees what the library keeps for the calling thread; runs by itself when a thread ends. */
QAV_API void T_FreeThreadResource(void);
/* Detaches the process from its terminal; redirected standard streams keep working. */
QAV_API void T_FreePrcoessConsole(void);
/* 1 until T_FreePrcoessConsole was called, then 0. */
QAV_API int T_ValidPrcoessConsole(void);
/* Accepted and ignored. */
QAV_API void T_CasenTempFileName(int value);
QAV_API void T_ResetProcessUserID(const char* text);
QAV_API void T_SetAtforkFunction(int value);
QAV_API void T_UseLowLevelFile(int value);

/* ==== end ==== */

/* ==== AVL tree ==== */

/* The node header at the start of every record kept in a tree. The tree orders nodes through the
   caller's comparators and never copies keys. In a chain, left is the previous node and right the
   next. balance is the height of the left subtree minus that of the right (+1, 0 or -1). */
struct tagS_AVLNode {
    tagS_AVLNode* left;
    tagS_AVLNode* right;
    int16_t balance;
};

/* Special keys: a null key selects the smallest node, QAV_AVL_LARGEST the largest. */
#ifdef __cplusplus
#define QAV_AVL_LARGEST (reinterpret_cast<void*>(static_cast<intptr_t>(-1)))
#else
#define QAV_AVL_LARGEST ((void*)(intptr_t)-1)
#endif

/* Walk orders of T_AVLTravelTree and T_AVLChainizeTree (any other value is ascending). */
#define QAV_AVL_DESCENDING (-1)
#define QAV_AVL_ASCENDING 0
#define QAV_AVL_PREORDER 1
#define QAV_AVL_PREORDER_RIGHT 2

QAV_API tagS_AVLNode* T_AVLSearchTree(tagS_AVLNode* root, PFN_AVLKeyCompare key_comparator, void* key);
/* Finds the node equal to key or inserts a new one (from the allocator, or a zero-filled header
   alone); null when the allocation failed (the tree is then unchanged). */
QAV_API tagS_AVLNode* T_AVLInsertTree(tagS_AVLNode** root, PFN_AVLAllocate allocator, void* argument,
                                      PFN_AVLKeyCompare key_comparator, void* key);
/* Links a node the caller made; 1 also when an equal node exists (the new node is then not linked). */
QAV_API int T_AVLInsertNode(tagS_AVLNode** root, PFN_AVLNodeCompare node_comparator, tagS_AVLNode* node);
/* Unlinks the node equal to key and hands it to the releaser (or T_MemFree without one). */
QAV_API void T_AVLDeleteNode(tagS_AVLNode** root, PFN_AVLKeyCompare key_comparator, void* key,
                             PFN_AVLRelease releaser, void* argument);
/* Releases every node in post-order; the caller resets its root pointer. */
QAV_API void T_AVLDeleteTree(tagS_AVLNode* root, PFN_AVLRelease releaser, void* argument);
/* 1 when every node was visited, 0 as soon as a visitor returns 0. */
QAV_API int T_AVLTravelTree(tagS_AVLNode* root, PFN_AVLVisit visitor, void* argument, int order);
/* Null when the tree is consistent, else the first node found at fault. */
QAV_API tagS_AVLNode* T_AVLVerifyTree(tagS_AVLNode* root, PFN_AVLNodeCompare node_comparator);
/* Relinks the whole tree into a doubly linked chain in the given walk order; returns its head. */
QAV_API tagS_AVLNode* T_AVLChainizeTree(tagS_AVLNode* root, int order);
QAV_API tagS_AVLNode* T_AVLForwardChain(tagS_AVLNode* node);
/* one non-zero: releases the front node and returns the next; 0: releases the rest of the chain. */
QAV_API tagS_AVLNode* T_AVLReleaseChain(tagS_AVLNode* node, PFN_AVLRelease releaser, void* argument, int one);

/* ==== end ==== */

/* ==== Range-number sets ==== */

/* A range set is a caller-owned array of uint32_t entries and an int32_t entry count. Members are
   1 to 4294967295; an entry 0 between two numbers lo and hi makes every number from lo to hi a
   member. Sorted form: non-zero entries strictly ascending, ranges low to high, nothing stated
   twice. Compact form (what T_SortRangeSet makes of a set with ranges, and what insertion
   keeps): runs of three or more numbers are lo, 0, hi, and touching ranges are one range; so
   1-5, 7, 9, 10 is 1, 0, 5, 7, 9, 10. Only T_MakeRangeSet allocates. */

/* Builds an unsorted set from a text of numbers separated by ',' or white space and ranges
   written with '-', '~', TO or TILL ("3-5, 8 10 TO 12" gives 3, 0, 5, 8, 10, 0, 12); the text is
   rewritten in place into its normal form. lowest and highest (0: no limit) bound the accepted
   numbers. Returns the set (free it with T_MemFree; it has room for 7 more entries) and its
   count, or null: mark error 17400 #500 for a null text or count or an empty text, 17424 for a
   syntax error or a text ending in a separator, 17425 for a number that is 0, too large or
   outside the limits (count 0). */
QAV_API uint32_t* T_MakeRangeSet(char* text, int32_t* count, uint32_t lowest, uint32_t highest);
/* Sorts a set in place and keeps the members m with lower < m < upper (0: no limit; a lower
   limit needs an upper one). A set without ranges is sorted with repeats dropped; any other is
   rebuilt in compact form. Returns the number of members (0 and an empty set for a count below
   1, upper < lower, or lower = upper != 0). */
QAV_API uint32_t T_SortRangeSet(uint32_t* entries, int32_t* count, uint32_t lower, uint32_t upper);
/* Inserts a number into a sorted set, keeping a compact set compact; needs room for 1 entry. */
QAV_API void T_InsertRangeNo(uint32_t* entries, int32_t* count, uint32_t number);
/* Inserts the range between two bounds (either order) into a sorted set, joining what it touches;
   needs room for 3 entries. A bound 0 inserts nothing. */
QAV_API void T_InsertRangeSet(uint32_t* entries, int32_t* count, uint32_t first, uint32_t second);
/* 1 when number is a member of a set in any form, else 0; empty_result for an empty set. */
QAV_API int T_CheckRangeNo(const uint32_t* entries, int32_t count, uint32_t number, int empty_result);
/* The same for a sorted set, by binary search. */
QAV_API int T_CheckSortedRangeNo(const uint32_t* entries, int32_t count, uint32_t number, int empty_result);
/* In a sorted set, from index start: start itself when that entry is at least number; else the
   index of the entry equal to number, of the marker of the range that holds it between its
   bounds, of the first entry above it, or count. 0 for number 0. */
QAV_API int32_t T_LocateRangeNo(const uint32_t* entries, int32_t count, int32_t start, uint32_t number);
/* Walks a sorted set with a cursor (*current, *position): forwards from (0, 0), returning each
   member and finally 0; backwards from a position of count, returning members downwards and
   finally 0. T_SeekRangeNo passes over skip members and returns the one after them (0 past the
   end). */
QAV_API uint32_t T_GetNextRangeNo(const uint32_t* entries, int32_t count, uint32_t* current,
                                  int32_t* position);
QAV_API uint32_t T_GetBackRangeNo(const uint32_t* entries, int32_t count, uint32_t* current,
                                  int32_t* position);
QAV_API uint32_t T_SeekRangeNo(const uint32_t* entries, int32_t count, uint32_t* current, int32_t* position,
                               uint32_t skip);
/* Passes every member to callback(user_data, member), in the order of the entries and each range
   upwards (ranges must be written low to high). 1 when the callback stopped the walk by
   returning non-zero, else 0; 0 with mark error 17400 #501 for null entries or callback or a
   count below 1. */
QAV_API int T_EnumRangeNo(const uint32_t* entries, int32_t count, PFN_RangeVisit callback, void* user_data);
/* The largest and smallest member (either out may be null); 1, or 0 with mark error 17400 #502
   for null entries or a count below 1. */
QAV_API int T_GetMaxMinRangeNo(const uint32_t* entries, int32_t count, uint32_t* largest, uint32_t* smallest);
/* The largest member (0 for an empty set) and the smallest (4294967295 for an empty set, both
   with mark error 17400 #501). */
QAV_API uint32_t T_GetMaxRangeNo(const uint32_t* entries, int32_t count);
QAV_API uint32_t T_GetMinRangeNo(const uint32_t* entries, int32_t count);

/* ==== end ==== */

/* ==== Sorting ==== */

/* Arrays of count elements of size bytes at base, ordered by comparator(a, b, context) (negative
   when a sorts first). The comparator (PFN_SortCompare)-1 sorts an array of text pointers by the
   texts, through TSTRCMP. The results, including the arrangement of equal-comparing elements, are
   the same on every run. Heaps are max-heaps: element i (1 to count) at base + (i - 1) x size, its
   children 2i and 2i + 1, the largest at base. Count below 2 or size 0 does nothing; so does a
   null base or comparator (T_HSortCheck then returns 0). */
QAV_API void T_QuickSort(void* base, uint32_t count, uint32_t size, PFN_SortCompare comparator,
                         void* context);
/* Ascending, through T_HSortBuild and T_HSortEject. */
QAV_API void T_HeapSort(void* base, uint32_t count, uint32_t size, PFN_SortCompare comparator, void* context);
/* Turns the array into a max-heap. */
QAV_API void T_HSortBuild(void* base, uint32_t count, uint32_t size, PFN_SortCompare comparator,
                          void* context);
/* Takes a max-heap apart into ascending order. */
QAV_API void T_HSortEject(void* base, uint32_t count, uint32_t size, PFN_SortCompare comparator,
                          void* context);
/* 1 when no parent compares below one of its children (also for count below 2), else 0. */
QAV_API int T_HSortCheck(void* base, uint32_t count, uint32_t size, PFN_SortCompare comparator,
                         void* context);
/* Repairs a max-heap of count elements after one change. mode > 0: a new element was stored at
   0-based index count and joins (the heap then has count + 1 elements); mode 0: the top was
   overwritten; mode < 0: the top is removed (the last element takes its place; the caller then
   counts count - 1 elements). */
QAV_API void T_HSortRenew(void* base, uint32_t count, uint32_t size, int mode, PFN_SortCompare comparator,
                          void* context);

/* ==== end ==== */

/* ==== Compressed integers and byte floats ==== */

/*
 * 32-bit code: 1 to 4 bytes, the length in the top two bits of the first byte, values below 2^30.
 * 64-bit code: 1 to 8 bytes, the length less one in the top three bits, values below 2^61.
 * Both are written most significant byte first; larger values lose their top bits.
 * Single-value forms: a null buffer asks for the length a value needs, a null out for the length
 * that the first byte announces. Array compressors need 4 (8) bytes a value; the As forms 3 (5).
 * Array decompressors never read past the input length: they decode whole encodings only, and
 * return the values stored plus, when the capacity (0 = unlimited) stopped them, the encodings
 * in the rest of the input; with a null output they count the encodings.
 */
QAV_API uint32_t T_CompressINT32(uint32_t value, uint8_t* buffer);
QAV_API uint32_t T_UncompressINT32(const uint8_t* input, uint32_t* value);
QAV_API uint32_t T_CompressINT64(uint64_t value, uint8_t* buffer);
QAV_API uint32_t T_UncompressINT64(const uint8_t* input, uint64_t* value);
QAV_API uint32_t T_CompressINT32Ex(const uint32_t* values, uint32_t count, uint8_t* output);
QAV_API uint32_t T_UncompressINT32Ex(const uint8_t* input, uint32_t length, uint32_t* values,
                                     uint32_t capacity);
QAV_API uint32_t T_CompressINT32As(const uint16_t* values, uint32_t count, uint8_t* output);
QAV_API uint32_t T_UncompressINT32As(const uint8_t* input, uint32_t length, uint16_t* values,
                                     uint32_t capacity);
QAV_API uint32_t T_CompressINT64Ex(const uint64_t* values, uint32_t count, uint8_t* output);
QAV_API uint32_t T_UncompressINT64Ex(const uint8_t* input, uint32_t length, uint64_t* values,
                                     uint32_t capacity);
QAV_API uint32_t T_CompressINT64As(const uint32_t* values, uint32_t count, uint8_t* output);
QAV_API uint32_t T_UncompressINT64As(const uint8_t* input, uint32_t length, uint32_t* values,
                                     uint32_t capacity);

/* Truncated integers: width > 0 writes the low width bytes most significant first and returns
   width; width 0 writes the fewest bytes that hold the value (0 for zero; buffer of 4 / 8). */
QAV_API uint32_t T_TruncateLONG(uint32_t value, uint8_t* buffer, uint32_t width);
QAV_API uint32_t T_TruncateLARGE(uint64_t value, uint8_t* buffer, uint32_t width);
QAV_API void T_UntruncateLONG(const uint8_t* bytes, uint32_t length, uint32_t* value);
QAV_API void T_UntruncateLARGE(const uint8_t* bytes, uint32_t length, uint64_t* value);

/* Byte floats: a byte b >= 1 stands for 2^((b >> 4) - 5) x (1 + (b & 15) / 16), 0 for 0.0;
   conversion to a byte truncates. The Ex forms keep 0 to 110 exact and scale the rest by 29, or
   by the caller's scale function. */
QAV_API uint8_t T_FloatToByte(float value);
QAV_API float T_ByteToFloat(uint8_t byte);
QAV_API uint8_t T_FloatToByteEx(uint64_t value, PFN_ByteFloatScale scale, int64_t user_data);
QAV_API float T_ByteToFloatEx(uint8_t byte, PFN_ByteFloatScale scale, int64_t user_data);

/* ==== end ==== */

/* ==== Catalog ==== */

/* A catalog maps record numbers from base upwards to records, in a sparse tree of 2048-slot
   nodes that grows along the numbers written. It lives in the caller's descriptor, which
   T_CatalogOpen fills; one thread uses a catalog at a time. record_size 0: variable-length
   records, written once each; 1 to 8: records kept in the tree's slots (an all-zero record
   counts as none); above 8: records taken from a pool of units_per_chunk records a chunk. */
struct tagS_CataDesc {
    uint32_t base;        /* lowest record number accepted */
    uint32_t record_size; /* 0 variable-length; 1-8 in the slots; above 8 from the pool */
    int32_t depth;        /* levels of the tree (0: no tree yet) */
    void* root;           /* top node of the tree */
    void* write_block;    /* newest block of variable-length records */
    void* read_buffer;    /* where split records are joined for reading */
    uint32_t read_buffer_size;
    uint32_t bytes_allocated; /* running total for nodes, blocks and pool chunks */
    uint32_t* pool_counter;   /* the pool's heap counter */
    tagHTMPOOL* pool;         /* the record pool (records above 8 bytes) */
};
#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
QAV_STATIC_ASSERT(sizeof(struct tagS_CataDesc) == 64, "tagS_CataDesc is 64 bytes");
#endif

/* Fills the process-wide level tables once; the library runs it at start-up. */
QAV_API void T_CatalogInit(void);
/* Zero-fills and opens the descriptor: record_size and units_per_chunk both non-zero fix the
   record size, else the records are variable-length. 1, or 0 (mark error 17400 #400 for a null
   descriptor; a failed pool build as reported). */
QAV_API int T_CatalogOpen(tagS_CataDesc* descriptor, uint32_t record_size, uint32_t units_per_chunk,
                          uint32_t base);
/* Stores length bytes as record number. A fixed-size record is replaced; a variable-length record
   that exists is kept (the result is still 1). 0 with mark error 17400 #403 for a null descriptor,
   a number below the base or null data, #404 for a length other than the fixed record size (or
   above 2^31 - 1); 0 when memory runs out. */
QAV_API int T_CatalogWrite(tagS_CataDesc* descriptor, uint32_t number, const void* data, uint32_t length);
/* The record's length, with *out (when given) pointing at its bytes; 0 when there is none, -1 on
   failure. create (fixed-size records only, out required) makes the record's slot, and a
   zero-filled record for records above 8 bytes (result 0, *out the new record; an inline slot is
   given out to be written). The bytes of a record split across blocks are joined in the read
   buffer and stay valid until the next such read; all others until the catalog is closed. Mark
   error 17400 #401 for a null descriptor, create on a variable-length catalog or without out;
   #402 for create below the base. */
QAV_API int32_t T_CatalogRead(tagS_CataDesc* descriptor, uint32_t number, int create, const void** out);
/* Frees everything the catalog holds and zero-fills the descriptor. Null is ignored. */
QAV_API void T_CatalogClose(tagS_CataDesc* descriptor);

/* ==== end ==== */

/* ==== Charset identifiers and code-point codecs ==== */

/* Charset identifiers: 0 single-byte text, 1 GB18030, 2 BIG5, 3 UTF-8 (the multi-byte charsets);
   1001-1011 and 1013-1016 ISO-8859-1..16, 1250-1258 Windows code pages (charsubs). */
#define QAV_CHARSET_SINGLE 0u
#define QAV_CHARSET_GB18030 1u
#define QAV_CHARSET_BIG5 2u
#define QAV_CHARSET_UTF8 3u

/* Encoders return the byte form packed first byte most significant, 0 for none; out (5 bytes, may
   be null) receives the bytes and a NUL, or the empty string. Decoders read a NUL-terminated text,
   never past its NUL, return the code point (0 for none) and store the bytes used in length (may be
   null). */
QAV_API uint32_t T_UnicodeToGB18030(uint32_t code_point, char* out);
QAV_API uint32_t T_GB18030ToUnicode(const char* text, uint32_t* length);
QAV_API uint32_t T_UnicodeToBIG5(uint32_t code_point, char* out);
QAV_API uint32_t T_BIG5ToUnicode(const char* text, uint32_t* length);
QAV_API uint32_t T_UnicodeToUTF8(uint32_t code_point, char* out);
QAV_API uint32_t T_UTF8ToUnicode(const char* text, uint32_t* length);
QAV_API uint32_t T_UnicodeToLocal(uint32_t code_point, char* out, uint32_t charset);
QAV_API uint32_t T_LocalToUnicode(const char* text, uint32_t* length, uint32_t charset);
/* Dense numbering of every well-formed byte form of a charset. */
QAV_API uint32_t T_SequenceToCode(uint32_t sequence, char* out, uint32_t charset);
QAV_API uint32_t T_CodeToSequence(const char* text, uint32_t* length, uint32_t charset);
/* Settings: process-wide values with per-thread overrides (process_wide 0). */
QAV_API uint32_t T_LocaleCharset(int32_t raw);
QAV_API int32_t T_AssignCharset(uint32_t charset, int32_t process_wide);
QAV_API uint32_t T_GetPathPanCharset(int32_t fresh);
QAV_API int32_t T_SetPathPanCharset(uint32_t charset, int32_t process_wide);

/* ==== end ==== */

/* ==== Text translation and conversion ==== */

/* Translation flags of T_TranslateCode and the text operations. */
#define QAV_TRANS_STRICT 0x100u       /* an unconvertible character gives no output and result 0 */
#define QAV_TRANS_REFERENCE 0x200u    /* write "&#N;" for it; the text operations keep going */
#define QAV_TRANS_ONE_CHAR 0x400u     /* the source is exactly one character */
#define QAV_TRANS_VERIFY_BIG5 0x800u  /* BIG5 output must decode back to the code point meant */
#define QAV_TRANS_NO_CHINESE 0x1000u  /* no Simplified/Traditional conversion */
#define QAV_TRANS_TRADITIONAL 0x2000u /* convert to Traditional whatever the charsets */
#define QAV_TRANS_SIMPLIFIED 0x4000u  /* convert to Simplified unless the target is BIG5 */
#define QAV_TRANS_BIG5_FORMS 0x10000u /* with QAV_TRANS_TRADITIONAL: BIG5 variants for any target */

/* Error codes of the text operations (the prompt holds the source text). */
#define QAV_ERR_TRANS_NO_ROOM 17489u     /* the converted text did not fit */
#define QAV_ERR_TRANS_UNCONVERTED 17490u /* a character has no form in the target charset */

/* Context of the Simplified/Traditional rules across the T_TranslateCode calls of one text.
   Zero it before the first character; keep one per text and caller. */
struct tagS_TransTrace {
    uint16_t ring[16]; /* decoded code points: the current one, those ahead and those behind */
    uint32_t current;  /* ring index of the current character */
    int32_t ahead;     /* decoded characters from the current one onward (1 to 8) */
    uint32_t behind;   /* valid characters behind the current one (0 to 7) */
    uint32_t decoded;  /* bytes from the current character to the first one not yet decoded */
    const char* next;  /* where the next call is expected; null: no context */
};

/* One character; returns the source bytes consumed, 0 for failure. output (12 bytes are always
   enough: the longest piece is a reference such as "&#1114111;") may be null. */
QAV_API uint32_t T_TranslateCode(const char* source, uint32_t source_charset, char* output,
                                 uint32_t target_charset, uint32_t flags, tagS_TransTrace* trace);
/* Output length + 1; 0 when the output did not fit; -(p + 1) for an unconvertible character at p.
   capacity <= 0: 2 * source length + 1. */
QAV_API int32_t T_TranslateText(const char* source, uint32_t source_charset, char* output,
                                uint32_t target_charset, uint32_t flags, int32_t capacity);
/* Output length, or -1 with 17489 or 17490 recorded. capacity <= 0: 5 * source length + 1. */
QAV_API int32_t T_ConvertStream(const char* source, uint32_t source_charset, char* output,
                                uint32_t target_charset, int32_t capacity, uint32_t flags);
/* Output length into *result (free it with T_MemFree); 0 for an empty source, -1 on failure,
   -2 when memory ran out; *result is null unless the length is positive. */
QAV_API int32_t T_TransformText(const char* source, uint32_t source_charset, uint32_t target_charset,
                                char** result, uint32_t flags);
/* In place: the new length, or -1 with the text unchanged. text's buffer holds capacity bytes;
   capacity <= 0 means 5 * the text's length + 1, and the caller's buffer must then be that large. */
QAV_API int32_t T_ChangeCharset(char* text, uint32_t source_charset, uint32_t target_charset,
                                int32_t capacity, uint32_t flags);
/* In place, a single-byte code page to a multi-byte charset: new length, -1 (text unchanged) or -2
   (no memory). capacity <= 0 means 5 * the text's length + 1 bytes, which the buffer must hold. */
QAV_API int32_t T_ChangeCharsub(char* text, uint32_t charsub, uint32_t target_charset, int32_t capacity,
                                uint32_t flags);
/* In place, a multi-byte charset to a single-byte code page: new length, -1 (text unchanged) or -2
   (no memory). capacity <= 0 means 5 * the text's length + 1 bytes, which the buffer must hold. */
QAV_API int32_t T_RevertCharsub(char* text, uint32_t source_charset, uint32_t charsub, int32_t capacity,
                                uint32_t flags);
/* In place: surrogate pairs written as two three-byte forms become four-byte forms. */
QAV_API uint32_t T_DesurrogateUTF8(char* text);

/* ==== end ==== */

/* ==== Character subsets ==== */

/* Single-byte code pages (charsubs) 1001-1011, 1013-1016, 1250-1258. A byte argument may be a
   sign-extended char (0xFFFFFF8A is 0x8A). */
#define QAV_CHARSUB_STRICT 0x100u    /* T_TranslateCharsub: no substitute */
#define QAV_CHARSUB_REFERENCE 0x200u /* T_TranslateCharsub: numeric character reference */

QAV_API uint16_t T_CharsubToUnicode(uint32_t byte, uint32_t charsub);
QAV_API uint16_t T_UnicodeToCharsub(uint32_t code_point, uint32_t charsub);
QAV_API int32_t T_CharsubToCharset(uint32_t byte, uint32_t charsub, char* out, uint32_t charset);
QAV_API uint16_t T_CharsetToCharsub(const char* text, uint32_t charset, uint32_t* length, uint32_t charsub);
/* out needs 13 bytes: a reference is at most "&#xffffffff;" (a byte argument of 256 or more) */
QAV_API int32_t T_TranslateCharsub(uint32_t byte, uint32_t charsub, char* out, uint32_t charset,
                                   uint32_t flags);
/* charset out (may be null) receives 1, 2 or 3 for the names of the multi-byte charsets */
QAV_API uint32_t T_RecogniseCharsub(const char* name, uint32_t* charset);

/* ==== end ==== */

/* ==== Character classification ==== */

/* The character at a text position in a charset (0 single-byte, 1 GB18030, 2 BIG5, 3 UTF-8):
   character functions return its byte length when it belongs to the class, else 0; outs that
   report a class or block are set to 0 whenever the result is 0. A block is the first code point
   of the Unicode block of the character's script (0 for Latin letters and ASCII digits). String
   predicates return 1 when the text (to its NUL for a negative length, else its first length
   bytes) holds only characters of the class; a null or empty text gives 0. */
#define QAV_PUNCT_OPENING 255
QAV_API uint32_t T_IsBlank(const char* text, uint32_t charset);
/* punct_class: the ASCII mark the character stands for ('.', ',', ';', '?', '!'), 255 for an
   opening mark, else 0 */
QAV_API uint32_t T_IsPunct(const char* text, uint32_t charset, char* punct_class);
/* gb2312: 1 when the character lies in the GB2312 area of GB18030 (set even for 0 results) */
QAV_API uint32_t T_IsIdeograph(const char* text, uint32_t charset, int32_t* gb2312);
QAV_API uint32_t T_IsAlphabet(const char* text, uint32_t charset, uint32_t* block);
/* digit: the ASCII digit of the same value, written only on success */
QAV_API uint32_t T_IsDigital(const char* text, uint32_t charset, char* digit, uint32_t* block);
QAV_API uint32_t T_IsDigitComma(const char* text, uint32_t charset, uint32_t* block);
QAV_API uint32_t T_IsDigitDot(const char* text, uint32_t charset, uint32_t* block);
QAV_API int32_t T_IsBlankStr(const char* text, int32_t length, uint32_t charset);
QAV_API int32_t T_IsDigitalStr(const char* text, int32_t length, uint32_t charset);
QAV_API int32_t T_IsNumberStr(const char* text, int32_t length, uint32_t charset);
QAV_API int32_t T_IsNormalStr(const char* text, int32_t length, uint32_t charset);
QAV_API int32_t T_IsHexDigitStr(const char* text, int32_t length);

/* ==== end ==== */

/* ==== Case, width and character counting ==== */

/* Case of the character at text (length: bytes available, negative up to the NUL); length_out
   (may be null) receives its byte length. A character without another case maps to itself. */
QAV_API uint32_t T_ToUpperUnicode(const char* text, int32_t length, uint32_t charset, uint32_t* length_out);
QAV_API uint32_t T_ToLowerUnicode(const char* text, int32_t length, uint32_t charset, uint32_t* length_out);
/* In place; size is the buffer's capacity in bytes (negative: no spare room). A converted
   character may need more bytes than the one it replaces: the result is the new length, negated
   when some character was left unconverted for lack of room or of a form in the charset. */
QAV_API int32_t T_ToUpperStr(char* text, int32_t size, uint32_t charset);
QAV_API int32_t T_ToLowerStr(char* text, int32_t size, uint32_t charset);
/* Full-width forms: '!'..'~' <-> U+FF01..U+FF5E, ' ' <-> U+3000. out holds 5 bytes. */
QAV_API uint32_t T_AsciiToChinese(char ascii, char* out, uint32_t charset);
QAV_API char T_ChineseToAscii(const char* text, uint32_t charset);
/* out holds three times the source length plus 1 */
QAV_API int32_t T_AsciiToChineseStr(const char* source, int32_t length, char* out, uint32_t charset);
QAV_API int32_t T_ChineseToAsciiStr(const char* source, int32_t length, char* out, uint32_t charset);
/* Characters counted: multi-byte ones always, single bytes above threshold (unsigned). */
QAV_API uint32_t T_NumerateStr(const char* text, int32_t length, char threshold, uint32_t charset);
/* Bytes of the longest prefix of whole characters within length. */
QAV_API uint32_t T_TruncateStr(const char* text, int32_t length, uint32_t charset);

/* ==== end ==== */

/* ==== Search and comparison ==== */

/* Every search and comparison moves by whole characters of the charset: a match begins only at
   the first byte of a character, so a trail byte of a double-byte character never matches.
   Lengths: negative means up to the NUL. Offsets are -1 when nothing is found. */
QAV_API int32_t T_GetFirstSubStrOffset(const char* text, int32_t text_length, const char* sub,
                                       int32_t sub_length, uint32_t charset);
QAV_API char* T_GetFirstSubStr(const char* text, int32_t text_length, const char* sub, int32_t sub_length,
                               uint32_t charset);
/* the next occurrence after the character at position (length counts from position) */
QAV_API char* T_GetNextSubStr(const char* position, int32_t length, const char* sub, int32_t sub_length,
                              uint32_t charset);
QAV_API char* T_GetLastSubStr(const char* text, int32_t text_length, const char* sub, int32_t sub_length,
                              uint32_t charset);
QAV_API int32_t T_GetFirstCharOffset(const char* text, int32_t length, char byte, uint32_t charset);
QAV_API int32_t T_GetFirstAnyCharOffset(const char* text, int32_t length, const char* set, uint32_t charset);
/* Offset of the first non-blank byte (ASCII white space); trimmed_length (may be null) gets the
   length from there to just after the last non-blank byte. */
QAV_API int32_t T_GetValidStrOffset(const char* text, int32_t length, int32_t* trimmed_length);
/* Offset of the start of the line that holds the first non-blank byte. */
QAV_API int32_t T_GetValidLineOffset(const char* text, int32_t length, int32_t* line_length);
/* Splits text in place at characters whose first byte is in separators; trimmed, non-empty
   pieces are kept one after another, each with its NUL. Returns the number kept. */
QAV_API int32_t T_SegmentMultiStr(char* text, const char* separators, uint32_t charset);
QAV_API void T_UnSegmentMultiStr(char* multi_string, int32_t count, char joiner);
QAV_API int32_t T_FindFromMultiStr(const char* list, const char* item, const char* separators,
                                   uint32_t charset);
/* 0 when equal without regard to case (cased letters of every script the case table knows) */
QAV_API int32_t T_CompareCaseStr(const char* a, const char* b, int32_t length, uint32_t charset);
/* 0 when text matches pattern: many_wildcard (0 means '*'), '?', and with escapes '\' */
QAV_API int32_t T_CompareWildcardStr(const char* text, const char* pattern, char many_wildcard,
                                     int32_t escapes, uint32_t charset);
/* Fits text into size bytes: whole, or cut on a character boundary followed by "..." */
QAV_API void T_CopyOmittedStr(char* out, const char* text, int32_t size, uint32_t charset);

/* ==== end ==== */

/* ==== Number parsing and formatting ==== */

/* Numeral symbols of T_ChineseToDigit: '0' to '9' for the digits, then the units. */
#define QAV_NUMERAL_TEN ':'
#define QAV_NUMERAL_HUNDRED ';'
#define QAV_NUMERAL_THOUSAND '<'
#define QAV_NUMERAL_TEN_THOUSAND '='
#define QAV_NUMERAL_HUNDRED_MILLION '>'
/* The largest number T_GetGeneralValue reads (2^50 - 1, exact in a double). */
#define QAV_GENERAL_VALUE_LIMIT 1125899906842623ULL

/* Reads a number after leading blanks: ASCII digits and, with charsets 1 to 3, script digits and
   Chinese numerals with their units (一万二千 is 12000), at most QAV_GENERAL_VALUE_LIMIT. With a
   fraction out, a decimal point ('.', a full-width dot or the Chinese point) directly after the
   integer part starts a fraction, which the fraction out receives alone (below 1). end receives
   the offset after the number and the blanks that follow it. Every out may be null and is 0 when
   the result is 0 (the integer out may keep the integer part when the fraction is malformed).
   Returns 1 when a number was read, else 0 (no sign is read). Negative length: to the NUL. */
QAV_API int32_t T_GetGeneralValue(const char* text, int32_t length, uint64_t* integer, double* fraction,
                                  int32_t* end, uint32_t charset);
/* An ASCII decimal integer after ASCII white space, within [minimum, maximum]; end receives the
   offset after the blanks that follow it. Returns 1, or 0 (outs untouched). */
QAV_API int32_t T_GetDigitalValue(const char* text, int32_t length, uint32_t minimum, uint32_t maximum,
                                  uint32_t* value, int32_t* end);
/* Blanks, one optional '+' or '-', ASCII digits: the value (0 for a null text). */
QAV_API int64_t T_DigitizeStr(const char* text);
/* Decimal text of value in buffer (21 bytes); returns buffer. */
QAV_API char* T_SignedStr(void* buffer, int64_t value);
QAV_API char* T_UnsignedStr(void* buffer, uint64_t value);
/* Offset of the first non-blank byte, -1 for a null, empty or blank text. With digit_count, the
   count of ASCII digits from there, and -1 when there is none. */
QAV_API int32_t T_GetDigitalStrOffset(const char* text, int32_t length, int32_t* digit_count);
/* In a line "key = value" (key compared without regard to case in charset): the offset of the value,
   trimmed of blanks, whose length value_length receives; -1 when the line is not key and '=', -2
   when the value is empty. */
QAV_API int32_t T_GetValueStrOffset(const char* text, int32_t length, const char* key, int32_t* value_length,
                                    uint32_t charset);
/* The numeral symbol of the Chinese numeral at text (charsets 1 to 3), 0 for any other character. */
QAV_API char T_ChineseToDigit(const char* text, uint32_t charset);

/* ==== end ==== */

/* ==== String function table ==== */

/* Byte-exact comparisons for every byte of 0x80 and above; the case-insensitive forms fold only
   ASCII letters. Usable before any initialisation (the first call resolves them); a pointer the
   caller sets is kept. */
extern QAV_API PFN_StrCmp TSTRCMP;
extern QAV_API PFN_StrCmp TSTRCMPI;
extern QAV_API PFN_StrNCmp TSTRNCMP;
extern QAV_API PFN_StrNCmp TSTRNCMPI;
QAV_API void T_SetStringFunc(void);

/* ==== end ==== */

/* ==== Buffered file handle ==== */

/* A tagHTFILE owns one file and one buffer (4 KiB) that is either its write buffer or its read
   cache; one thread uses a handle at a time. Offsets are unsigned 64-bit; all ones is never a
   valid offset. Modes (low 16 bits): 0 read-write, 1 read-only, 2 read-write random access,
   3 read-only random access, 4 read-only sequential, 5 read-write temporary. T_CreateFile and
   T_AppendFile take the writing modes 0, 2 and 5. use_mfs lets the file live in the memory file
   system while it runs. src_file and src_line are the caller's position (__FILE__, __LINE__),
   against which the leak tracer reports a handle that is never closed. A creator that fails
   creates, truncates and removes nothing. */
#define QAV_FILE_OPEN_LIMIT 1024u

/* Creates or empties the file (17402 on failure). */
QAV_API tagHTFILE* T_CreateFile(const char* name, uint32_t mode, int32_t use_mfs, const char* src_file,
                                int32_t src_line);
/* Opens an existing file (17403 on failure). */
QAV_API tagHTFILE* T_OpenFile(const char* name, uint32_t mode, int32_t use_mfs, const char* src_file,
                              int32_t src_line);
/* Opens or creates the file; every write goes to its end. */
QAV_API tagHTFILE* T_AppendFile(const char* name, uint32_t mode, int32_t use_mfs, const char* src_file,
                                int32_t src_line);
/* Writes out, closes, cuts or deletes as asked, and frees the handle; null returns 1. */
QAV_API int32_t T_CloseFile(tagHTFILE* file);
/* Non-zero: the file is deleted when the handle is closed (unwritten bytes are dropped). */
QAV_API void T_AutoDeleteFile(tagHTFILE* file, int32_t auto_delete);
/* Writes out the buffer; to_disk also waits until the system has stored the file. */
QAV_API int32_t T_FlushFile(tagHTFILE* file, int32_t to_disk);
/* Disk-full handler: on a write that fails for lack of space, hook(data) < 0 gives up, > 0
   sleeps that many seconds, then the write is tried again. */
QAV_API void T_SetRewriteHook(tagHTFILE* file, PFN_RewriteHook hook, void* data);
/* policy > 0 read through the cache; 0 never; < 0 bypass it for the first read after a seek. */
QAV_API void T_SwicthReadCache(tagHTFILE* file, int32_t policy);

/* Bytes read; a short count marks the end of the file. With exact a short read fails (0; 17404
   when some bytes were read, 17903 when none). */
QAV_API uint32_t T_ReadFile(tagHTFILE* file, void* dst, uint32_t count, int32_t exact);
/* count or 0. */
QAV_API uint32_t T_WriteFile(tagHTFILE* file, const void* src, uint32_t count);
/* The next byte (0-255), -1 at the end or on failure. */
QAV_API int32_t T_ReadFileChar(tagHTFILE* file);
QAV_API int32_t T_WriteFileChar(tagHTFILE* file, int32_t ch);
/* Writes text and a line feed; returns its length plus 1, or 0. */
QAV_API uint32_t T_WriteFileLine(tagHTFILE* file, const char* text);
/* Writes text with every line feed as CR LF and carriage returns dropped; returns the bytes
   written. With terminate, or when nothing was written, a CR LF follows (counted). */
QAV_API uint32_t T_WriteFileLineEx(tagHTFILE* file, const char* text, int32_t terminate);

/* Seeks inside the cached bytes make no system call. 17407 for an offset beyond the largest. */
QAV_API int32_t T_SeekFile(tagHTFILE* file, uint64_t offset);
QAV_API int32_t T_SeekFileFore(tagHTFILE* file, uint64_t count);
/* Seeks back count bytes, or to 0 when count reaches the start. */
QAV_API int32_t T_SeekFileBack(tagHTFILE* file, uint64_t count);
QAV_API int32_t T_SeekFileEnd(tagHTFILE* file);
QAV_API int32_t T_GetFileOffset(tagHTFILE* file, uint64_t* offset);
/* The offset as 32 bits when it does not exceed limit (0: 0x7FFFFFFF, 0xFFFFFFFF: 0xFFFFFFFE);
   else 0 is stored and 17407 recorded. */
QAV_API int32_t T_GetFileOffsetEx(tagHTFILE* file, uint32_t* offset, uint32_t limit);
/* now: cut the file at size at once (a larger size changes nothing); 0: seek to size and cut there
   on close, unless the handle was then written beyond size. */
QAV_API int32_t T_TruncateFile(tagHTFILE* file, uint64_t size, int32_t now);
/* 1 after a seek to the end or a read that met the end. */
QAV_API int32_t T_EndOfFile(tagHTFILE* file);
/* 1 when the last operation on the handle failed; 0 for null. */
QAV_API int32_t T_FileError(tagHTFILE* file);
/* Records 17407 for the handle's file and marks the handle failed. */
QAV_API void T_OverflowFile(tagHTFILE* file);

/* The name given to the creator (an empty text for null). */
QAV_API char* T_GetFileName(tagHTFILE* file);
/* A copy from T_MemAlloc; the caller frees it. */
QAV_API char* T_DuplicateFileName(tagHTFILE* file);
/* The path text helpers applied to the handle's name (0, an empty text and -1 for null). */
QAV_API int32_t T_GetFilePathLength(tagHTFILE* file);
QAV_API void T_GetFilePath(tagHTFILE* file, char* out);
QAV_API int32_t T_GetFileSuffixOffset(tagHTFILE* file);
/* Always 1024. */
QAV_API uint32_t T_GetFileOpenLimit(void);

/* ==== end ==== */

/* ==== Line reading and profiles ==== */

/* Errors of profile lines; their prompt ends "the line N in "FILE"". */
#define QAV_ERR_PROFILE_LONG_LINE 17459u /* a line of 1024 bytes or more; a name or value too long */
#define QAV_ERR_PROFILE_BAD_LINE 17460u  /* a head without ']', an item without '=' or a name */

/* Reads one line into dst (at most size - 1 bytes and a NUL; size >= 2) without its carriage
   returns and line feed. complete (may be null) becomes 1 when the line ended with a line feed or
   at the end of the file, 0 when dst filled up first (the rest follows on the next call).
   Returns the bytes stored plus 1 (1 for an empty line), or 0 at the end of the file or on a
   failure. */
QAV_API uint32_t T_ReadFileLine(tagHTFILE* file, char* dst, int32_t size, int32_t* complete);
/* The same; a backslash before the line feed joins the next line, unless it is the trail byte of a
   double-byte character of charset, follows a multi-byte character or another backslash (then
   the line ends with the bytes kept). */
QAV_API uint32_t T_ReadFileLineEx(tagHTFILE* file, char* dst, int32_t size, int32_t* complete,
                                  uint32_t charset);
/* Profiles: "[section]" heads, "name = value" items, '#' comment lines. T_ReadProfileSect reads on
   to the next head and stores its trimmed name (size bytes): 1, 0 at the end of the file, -1 on
   error. copy (may be null) receives every line passed over (not the head). */
QAV_API int32_t T_ReadProfileSect(tagHTFILE* file, char* name, int32_t size, tagHTFILE* copy);
/* Reads heads until one equals name without regard to ASCII case: 1, else 0 or -1 as above. */
QAV_API int32_t T_SeekProfileSect(tagHTFILE* file, const char* name);
/* The next item of the current section. *size is the size of text on input; on success text holds
   the name, a NUL, the value and a NUL, and *size the offset of the value. Returns 1 (a text
   value), 2 (TRUE/YES/ON or FALSE/NO/OFF, stored in *flag as 1 or 0; only when flag is given),
   3 (an optionally signed decimal number, stored in *number as unsigned 32 bits; only when number
   is given), 0 at the next head (left to be read) or the end of the file, -1 on error. */
QAV_API int32_t T_ReadProfileItem(tagHTFILE* file, char* text, int32_t* size, int32_t* flag, uint32_t* number,
                                  tagHTFILE* copy);
/* Remembers the position and line counter, and goes back to them: 1, or 0 on failure. */
QAV_API int32_t T_SaveProfileSite(tagHTFILE* file);
QAV_API int32_t T_SeekProfileSite(tagHTFILE* file);
/* Records code with the text "the line N in "FILE"" of the handle's line counter and name. */
QAV_API void T_SetProfileError(tagHTFILE* file, uint32_t code);

/* ==== end ==== */

/* ==== Paths and directories ==== */

/* Path texts are narrow texts in the path charset (T_GetPathPanCharset(0)); every scan for a
   separator or a dot moves by its characters, so a 0x5C trail byte of a GB18030 or BIG5 character
   is never a separator. Both '\' and '/' are separators; a drive prefix is an ASCII letter and ':'.
   Separators that the library adds are the system's own ('/' here). On this system a drive prefix
   reaches no file (error 3), a network name \\host\share fails with 53 and the \\?\ and \\.\
   forms with 123; a backslash is never part of a file name. Names are compared exactly (case
   matters); scan patterns match without regard to case. Fixed path buffers hold 260 bytes. */

/* Filled by T_GetFileStatus (zeroed first). mode has the kind (0x4000 directory, 0x8000 regular
   or other, 0x2000 character device, 0x1000 pipe) and the permission bits 0x100 read, 0x80 write,
   0x40 execute, copied to the group and other positions. Times are seconds since 1970 UTC; a
   creation time the file system does not keep reads as the write time. */
struct tagS_FileStatus {
    uint64_t inode;  /* the file's inode number */
    uint64_t links;  /* its hard-link count */
    int64_t size;    /* 0 for directories */
    uint32_t device; /* the volume's number (equal numbers: the same volume) */
    uint32_t raw_device;
    uint64_t create_time;
    uint64_t modify_time;
    uint64_t access_time;
    uint32_t mode;
    uint32_t user;  /* 0 */
    uint32_t group; /* 0 */
    int32_t is_dir, is_fifo, is_char, is_regular;
    int32_t can_read, can_write, can_exec;
};

/* Filled by T_ContrastFile. */
struct tagS_ContrastFile {
    int32_t same_device;
    int32_t same_dir;
    int32_t same_file;
};

/* -- path text (nothing here touches the disk) -- */
/* Length of the directory part: up to the last separator, or up to the ':' of a drive prefix with
   no separator after it; 0 for null or a bare name. */
QAV_API int32_t T_GetFileNamePathLength(const char* path);
/* Copies the directory part to out and terminates it (null out: nothing). */
QAV_API void T_GetFileNamePath(char* out, const char* path);
/* Offset of the last '.' of the name part, -1 when none (or null). */
QAV_API int32_t T_GetFileNameSuffixOffset(const char* path);
/* Appends a separator unless the path ends in one; an empty path or a bare drive gets one only
   with force. The buffer must have room for it. */
QAV_API void T_AppendSubdirSymbol(char* path, int32_t force);
/* Removes trailing separators, never the first byte nor the '\' of a drive root "X:\". */
QAV_API void T_DeappendSubdirSymbol(char* path);
/* Turns every separator into the system's own, in place; returns path (null for null). */
QAV_API char* T_CorrectSubdirSymbol(char* path);
/* 1 for a drive, ':' and a separator; -1 for a path that starts with a separator (rooted) or a
   drive without one; 0 otherwise. */
QAV_API int32_t T_IsAbsoluteDevice(const char* path);

/* -- queries of the disk; code selector: 0 records nothing, 0xFFFFFFFF the default code -- */
/* 1 when path names an existing directory ("", "." and a lone separator count as valid). A missing
   path records 3 with the path, an existing non-directory 17044, null the code itself. */
QAV_API int32_t T_IsValidFilePath(const char* path, uint32_t code);
/* 1 when path names an existing entry that is not a directory; records nothing. */
QAV_API int32_t T_IsValidFileName(const char* path);
/* 1 and the status (status may be null), else 0 (default code 17485; null or empty path 17400,
   260 bytes or more 17419). A final symbolic link is followed. */
QAV_API int32_t T_GetFileStatus(const char* path, tagS_FileStatus* status, uint32_t code);
/* Full path into out (260 bytes), "." and ".." resolved by text; null or empty means ".". Returns
   the length of the directory part when path names an existing file, else the whole length; -1 on
   failure (17419 too long, 17484 conversion failed). */
QAV_API int32_t T_GetFileFullPath(const char* path, char* out);
/* Free and total space of the volume holding path: stores the free cluster count and the bytes per
   cluster, returns the total cluster count (0 when unknown, the error record then cleared). */
QAV_API uint32_t T_GetFileDeviceFree(const char* path, uint32_t* free_clusters, uint32_t* cluster_bytes);
/* Describes every local disk volume by two texts: its root with a trailing separator, and
   "0:<file system>\t1:<WR|WO|RO|NA>". lines 0: NUL-separated texts; else one text of lines.
   Returns the number of texts or -1; *out receives a block from T_MemAlloc (out may be null). */
QAV_API int32_t T_GetFileDeviceList(int32_t lines, char** out);
/* 1 when both statuses can be read ("" means ".") and lie on the same volume. */
QAV_API int32_t T_IsSameFileDevice(const char* a, const char* b);
QAV_API void T_ContrastFile(const char* a, const char* b, tagS_ContrastFile* result);
/* 1 when the texts are equal, or both are existing directories that are the same one. */
QAV_API int32_t T_IsSameFilePath(const char* a, const char* b);
/* 1 when the texts are equal, or both are existing files in the same directory with equal names. */
QAV_API int32_t T_IsSameFileName(const char* a, const char* b);
/* 1 when path is dir or lies below it. */
QAV_API int32_t T_UnderlieDir(const char* dir, const char* path);

/* -- directory scanner: names without directory part, in the handle's storage until the next
   call. Directories whose name begins with '.' are never reported; symbolic links are reported
   as files and never entered. Patterns ('*', '?') of at most 80 bytes, matched without regard to
   case; a line feed ends the pattern and then limits the scan to names without '.'. -- */
QAV_API tagHTDIR* T_FindDirOpen(const char* dir, const char* pattern, int32_t files, int32_t dirs);
/* A null pattern keeps the current one; an unusable one records 17400 and falls back to '*'. */
QAV_API int32_t T_FindDirReset(tagHTDIR* dir, const char* pattern, int32_t files, int32_t dirs);
QAV_API char* T_FindDirFirst(tagHTDIR* dir);
QAV_API char* T_FindDirNext(tagHTDIR* dir);
QAV_API void T_FindDirClose(tagHTDIR* dir);
/* fn(data, "dir/name") for every file, then each subdirectory's walk; a result <= 0 stops and is
   returned. 1 for a complete walk of a directory without subdirectories, 2 with; -1 when a
   directory is invalid or cannot be read; 0 for a null fn. */
QAV_API int32_t T_TravelDir(const char* dir, PFN_DirVisit fn, void* data);
/* fn for every file matching pattern (no recursion); 1 complete, <= 0 from fn, -1 failure. */
QAV_API int32_t T_SearchFiles(const char* dir, const char* pattern, PFN_DirVisit fn, void* data);
/* Deletes the files matching pattern (no recursion; a missing file counts as deleted). */
QAV_API int32_t T_DeleteFiles(const char* dir, const char* pattern);
/* Deletes every file and removes every subdirectory; symbolic links are removed, never their
   targets. */
QAV_API int32_t T_CleanseDir(const char* dir);
/* Empties and removes dir; 1 without doing anything for a name that is not a directory (a
   symbolic link included), ".", or "..". */
QAV_API int32_t T_RemoveDir(const char* dir);
QAV_API int32_t T_CreateDir(const char* dir, int32_t option);
/* Changes the process's current directory (for all threads). */
QAV_API int32_t T_ChangeDir(const char* dir);
/* The current directory into out (size bytes), or with out null into a 260-byte text from
   T_MemAlloc that the caller frees; null on failure (17467). */
QAV_API char* T_GetCurrentDir(char* out, int32_t size);
/* The parent of the current directory, as T_GetCurrentDir. */
QAV_API char* T_GetParentDir(char* out, int32_t size);
/* Changes to the directory part of program_path (a bare name stays where it is). */
QAV_API int32_t T_GotoProgramDir(const char* program_path);

/* ==== end ==== */

/* ==== File operations and special paths ==== */

/* Whole files by name. Functions return 1 on success and 0 on failure (the error record says
   why) unless stated otherwise. A failure leaves the files as they were: a copy onto itself, a
   move into its own subtree, a missing source or an unwritable target changes nothing. */
/* A null or empty path succeeds; a directory records 17045; a missing file counts as deleted.
   While the memory file system runs, the name is deleted there. */
QAV_API int32_t T_DeleteFile(const char* path);
/* Renames (files and directories); an existing target is never replaced (17415). */
QAV_API int32_t T_RenameFile(const char* from, const char* to);
/* Deletes the file at to, then moves from there, across file systems for a file (17416). */
QAV_API int32_t T_MoveFile(const char* from, const char* to);
/* Copies data, permission bits and last-write time, replacing an existing target (17414); by_hand
   or a target named "prn" copies through the library's handles (data only). An empty to is a
   buffer of size bytes that first receives a new temporary name. */
QAV_API int32_t T_CopyFile(const char* from, char* to, int32_t size, int32_t by_hand);
/* Copies by hand and gives to the access and modification times of from. */
QAV_API int32_t T_CloneFile(const char* from, const char* to);
/* Puts each existing source in its target's place (a missing source deletes its target). With
   leftovers (count texts of 260 bytes, or a first element null for none) every existing target is
   first renamed to its name + ".$BAK$"; the backups and the sources without a target are then
   named in leftovers, or deleted without texts; on failure every backup is put back. */
QAV_API int32_t T_ReplaceFiles(char** sources, char** targets, int32_t count, char** leftovers);
/* Clones the files of from_dir matching pattern into to_dir (created first with create); fn (may
   be null) gets each source path: < 0 fails, 0 skips, > 0 copies. A directory this call created
   is removed again on failure. */
QAV_API int32_t T_DuplicateFiles(const char* from_dir, const char* to_dir, const char* pattern,
                                 int32_t create, PFN_FileFilter fn);
/* Copies the tree below from_dir (files through fn as above); an existing to_dir is accepted
   unless must_create. A copy into from_dir itself or below it is refused (17400). */
QAV_API int32_t T_DuplicateDir(const char* from_dir, const char* to_dir, PFN_FileFilter fn,
                               int32_t must_create);
/* The size of a file (size may be null: then only the status is tested); a directory records
   17400. A size of 0 clears the error record. */
QAV_API int32_t T_GetFileSize(const char* path, uint64_t* size);
/* The size when it does not exceed limit (0: 0x7FFFFFFF, 0xFFFFFFFF: 0xFFFFFFFE), else 0 and
   17407. 0 with a cleared error record is an empty file. */
QAV_API uint32_t T_GetFileSizeEx(const char* path, uint32_t limit);
/* Cuts or extends an existing file to size (17412). */
QAV_API int32_t T_SetFileSize(const char* path, uint64_t size);
/* Access and modification times from the file reference, or now when reference is null or blank. */
QAV_API int32_t T_SetFileTime(const char* path, const char* reference);
/* Creates path holding the size bytes at data (a failed write deletes it). */
QAV_API int32_t T_DownloadToFile(const char* path, const void* data, uint64_t size);
/* Reads up to size bytes of path into data (exact: all of them or failure); the count or 0. */
QAV_API uint64_t T_UploadFromFile(const char* path, void* data, uint64_t size, int32_t exact);
/* The temporary directory with a trailing separator, in a per-thread text valid until the thread
   calls one of these three again: the hook's answer (> 0 taken, < 0 null, 0 continue), else the
   first of QAVTEMP, QAV_TEMP, QAVTMP, QAV_TMP, TEMP and TMP that names an existing writable
   directory, else the current directory. size 0 or 260 and more means 259; a value that does not
   fit records 17419 and gives null. */
QAV_API char* T_GetTempFilePath(uint64_t size);
/* The same with the log hook and QAVLOG, QAV_LOG and LOG; then the temporary directory. */
QAV_API char* T_GetLogFilePath(uint64_t size);
/* Install a hook and return the previous one (null: none). */
QAV_API PFN_PathHook T_SetTempFilePathHook(PFN_PathHook hook);
QAV_API PFN_PathHook T_SetLogFilePathHook(PFN_PathHook hook);
/* A new name dir + 8 characters (the caller thread's id and a counter, base 36) + "." suffix, in
   the temporary directory when dir is null (an empty dir: the current directory). The name is
   reserved by creating an empty file under it, so no thread or process gets it twice. A suffix
   with ':', '*', '?', '/', '\', a blank, a tab, a CR, an LF or ".." records 17421; out is emptied
   on failure. */
QAV_API int32_t T_MakeTempFileNameEx(char* out, int32_t size, const char* suffix, const char* dir);
QAV_API int32_t T_MakeTempFileName(char* out, int32_t size, const char* dir);
/* Reads the next non-empty line of standard input without leading and trailing blanks (and
   without surrounding double quotes with unquote); at most size - 1 bytes are stored. Returns the
   length read (more than size - 1 for a cut line), -1 at the end of input. */
QAV_API int32_t T_InputConsoleLine(char* out, int32_t size, int32_t unquote);

/* ==== end ==== */

/* ==== Cache control and command capture ==== */
/* Runs command (with arguments, if not null) and returns its standard output, captured in the file
   <current directory>/<up to 40 letters and digits of the command's name>_<thread id>.out,
   opened read-only; auto_delete as T_AutoDeleteFile. A command line without shell syntax runs
   without a shell; otherwise, or when that start fails, the command line runs through /bin/sh
   with only the output path quoted by the library. Null with 17400 (prompt "{..}#5") for a null or
   empty command, 17400 with the command as text when command and arguments reach 260 bytes, 17495
   with the command line when it cannot run at all. */
QAV_API tagHTFILE* T_GetStdoutFile(const char* command, const char* arguments, int32_t auto_delete,
                                   const char* src_file, int32_t src_line);
/* Resizes the handle's buffer to size bytes (a read-only handle never beyond its file's size):
   1; 0 with 17915 when size passes the limit of the available memory (40 % of it for read-only
   handles). A smaller size drops a read-only handle's cache and leaves a writable handle as is. */
QAV_API int32_t T_SetFileCache(tagHTFILE* file, uint32_t size);
/* Loads a read-only file whole into the handle when it fits max_mb (0: any size) and the memory
   limit: 1, with the position one byte into the file (seek before reading). Otherwise reads it
   once through so the system caches it, seeks to 0 and returns 0. progress(data, percent, bytes)
   is called per chunk: <0 fails the load (-1), 0 stops it. -1 also when the size, seek or read
   fails; 0 for a writable handle. */
QAV_API int32_t T_TryCacheFile(tagHTFILE* file, uint32_t max_mb, PFN_FileProgress progress, void* data);
/* Fills the cache so that it ends size bytes after offset, leaving the position at the start of
   the filled range; 1 (also when nothing needs doing), 0 when a write-out, seek or read fails. */
QAV_API int32_t T_BackcacheFile(tagHTFILE* file, uint64_t offset, uint32_t size);
/* ==== end ==== */

/* ==== Memory file system store ==== */

/* One process-wide store of equal memory blocks holds the memory files. Its saver thread writes
   closed files to their disk names once no file has been created for five seconds, then lets them
   go. Codes: 19801 not running, 19802 not a memory file, 19803 no room (the caller then uses a
   disk file), 19812 the store kind cannot be set up, 19818/19819 relative seeks, 19822/19823 a
   block cannot be mapped or unmapped. */
#define QAV_MFS_HEAP 1u         /* blocks from the heap */
#define QAV_MFS_PAGES 2u        /* pages outside the address space, mapped while used (default) */
#define QAV_MFS_FILE_MAPPING 4u /* a backing file (removed while the store runs) */

/* Starts the store once: kind null or "" the default, "AWE" pages, "RAM" heap, any other text the
   backing file's path. 1 when started (or already started by this function), else 0. */
QAV_API int32_t T_StartupMFS(uint32_t total_kb, uint32_t block_size, const char* kind);
/* Stops the store that T_StartupMFS started; does nothing otherwise. */
QAV_API void T_CleanupMFS(void);
/* total_kb 0 records 17400 (#800). Blocks are block_size rounded down to whole pages (64 KiB for
   a backing file), at least 64 KiB when total_kb reaches 1 GiB; kind outside 1-4 is the default;
   path names the backing file of kind 4 (empty: 17400 #802). 1 started (a running store is left
   as it is), 0 failed (stopped). */
QAV_API int32_t T_MFSStartup(uint32_t total_kb, uint32_t block_size, const char* path, uint32_t kind);
/* Waits until the saver has saved and let go every file (callers close their memory files
   first), then releases the store. 1, or 0 when the store lock cannot be held. */
QAV_API int32_t T_MFSCleanup(void);
/* 1 while the store runs (its saver thread exists). */
QAV_API int32_t T_MFSCheckActive(void);
/* KiB of free blocks. */
QAV_API uint32_t T_MFSFreeMemoySize(void);

/* ==== end ==== */

/* ==== Memory file system files ==== */

/* A memory file has a disk name: its content is written there after it is closed, and the part
   beyond the store's blocks (when they ran out, or when the disk file existed first) is read and
   written on that disk file, which then holds the whole file. Handles are used by one thread at a
   time; several handles of one file may be used by different threads. Null handles or names
   record 17400 with marks 803 to 816. */
/* Creates or empties a memory file for reading and writing; refused with 19803 while files were
   created in the last five seconds or 75 % of the store is in use. */
QAV_API tagMFSFILE* T_MFSCreateFile(const char* name);
/* must_exist: the name must be a memory file already (19802). */
QAV_API tagMFSFILE* T_MFSOpenFile(const char* name, int32_t must_exist, int32_t read_only);
/* Opens or creates, positioned at the end. */
QAV_API tagMFSFILE* T_MFSAppendFile(const char* name);
/* 1; an empty file, or one marked deleted, goes at once when its last handle closes. */
QAV_API int32_t T_MFSCloseFile(tagMFSFILE* file);
/* Marks the memory file deleted (it is never saved; it goes with its last handle) and deletes the
   disk file (a missing one is no error). 1 when a memory file existed, else the disk result. */
QAV_API int32_t T_MFSDeleteFile(const char* name);
/* Bytes read; a read reaching beyond the end is cut there and sets the handle's error flag. */
QAV_API uint32_t T_MFSReadFile(tagMFSFILE* file, void* dst, uint32_t count);
/* Bytes written. */
QAV_API uint32_t T_MFSWriteFile(tagMFSFILE* file, const void* src, uint32_t count);
/* A writing handle that seeks beyond the end makes the file that long (zero-filled). */
QAV_API int32_t T_MFSSeekFile(tagMFSFILE* file, uint64_t offset);
QAV_API int32_t T_MFSSeekFileFore(tagMFSFILE* file, uint64_t count);
QAV_API int32_t T_MFSSeekFileBack(tagMFSFILE* file, uint64_t count);
QAV_API int32_t T_MFSSeekFileEnd(tagMFSFILE* file);
QAV_API int32_t T_MFSGetFileOffset(tagMFSFILE* file, uint64_t* offset);
QAV_API int32_t T_MFSGetFileSize(tagMFSFILE* file, uint64_t* size);
/* 1 at the end of the file (and for null). */
QAV_API int32_t T_MFSEndOfFile(tagMFSFILE* file);
/* 1 when the last operation on the handle failed or a read met the end. */
QAV_API int32_t T_MFSFileError(tagMFSFILE* file);
/* Cuts the file to size (a larger size changes nothing); now is passed on to a disk part. */
QAV_API int32_t T_MFSTruncateFile(tagMFSFILE* file, uint64_t size, int32_t now);
/* 1 when both files (memory or disk) have the same bytes; 0 when they differ or one cannot be
   opened. */
QAV_API int32_t T_MFSCompareFiles(const char* a, const char* b);

/* ==== end ==== */

/* ==== Threads and identities ==== */

/* A thread record is shared by the thread and every holder of its handle and freed when the last
   one lets go (T_CloseThreadHandle, T_CleanDefunctThread). T_TerminateThread ends a thread at its
   next cancellation point (a blocking wait, sleep or read in its routine); a routine that never
   reaches one keeps running. */
/* Starts routine on a new thread with a copy of the size bytes at argument (null and size 0:
   the routine gets null). Returns the thread id, 0 on failure. With handle non-null the caller
   owns one reference to the record stored there. */
QAV_API uint32_t T_CreateNewThread(PFN_ThreadRoutine routine, void* argument, int32_t size,
                                   tagHTTHREAD** handle);
/* 1 terminated, 0 not running (or null), -1 refused by the system. */
QAV_API int T_TerminateThread(tagHTTHREAD* handle);
QAV_API int32_t T_CheckThreadActive(tagHTTHREAD* handle);
/* Adds a reference and stores handle in out. */
QAV_API void T_QuoteThreadHandle(tagHTTHREAD* handle, tagHTTHREAD** out);
QAV_API void T_CloseThreadHandle(tagHTTHREAD* handle);
/* 0 while the thread runs; else stores the routine's result, closes the handle and returns 1. */
QAV_API int T_CleanDefunctThread(tagHTTHREAD* handle, uint16_t* exit_code);
/* Accepted and ignored (threads get the system's default stack); returns 0. */
QAV_API int T_SetThreadStackSize(uint32_t size);
QAV_API uint32_t T_GetCurrentProcessID(void);
QAV_API uint32_t T_GetThreadProcessID(void);
QAV_API uint32_t T_GetCurrentThreadID(void);
/* The calling thread's thread routine id (0 when not set) and process routine id (the current
   process id when not set). Either pointer may be null. */
QAV_API int T_GetThreadRoutineID(uint32_t* thread_routine_id, uint32_t* process_routine_id);
/* For each id: 0xFFFFFFFF leaves it, 0 removes it, any other value is stored for the thread. */
QAV_API int T_SetThreadRoutineID(uint32_t thread_routine_id, uint32_t process_routine_id);
QAV_API int T_CheckProcessActive(uint32_t process_id);
/* The program's file name without directory and extension, cut to size - 1 bytes; empty when
   nothing was found. */
QAV_API void T_GetProcessProgram(uint32_t process_id, char* buffer, uint32_t size);
/* The command's exit status through the system's shell; -1 when it could not run or did not exit
   normally. A null command: non-zero when a shell is available. */
QAV_API int T_RunShellCommand(const char* command);

/* ==== end ==== */

/* ==== Thread pool ==== */

/* A pool runs jobs on at most slots worker threads that stay alive between jobs. A job is called
   as job(argument, 0) with no pool lock held; as job(argument, 1) when its worker failed before it
   could run it or when it raised an exception, so that it can release its argument. Workers retire
   after an idle limit set by T_ReduceThreadPool(pool, seconds, 1) while the pool has no worker. */
#define QAV_ERR_POOL_NO_WORKER 17498u
#define QAV_ERR_POOL_CLOSE_TIMEOUT 17499u
/* slots <= 0 fails (17496, "#40"). allot_wait: how long T_AllotThreadPool waits for a worker in ms,
   0 never, 0xFFFFFFFF without limit. file (null: none) and line trace the allocation. */
QAV_API tagHTTPOOL* T_CreateThreadPool(int32_t slots, uint32_t allot_wait, const char* file, int32_t line);
/* Gives the job to an idle worker or a new one: 1 started, 0 failed (17498 no worker and allot wait
   0; 17058 the allot wait ran out). With thread non-null it receives a new reference to the worker's
   record (close it with T_CloseThreadHandle), or null on failure. */
QAV_API int T_AllotThreadPool(tagHTTPOOL* pool, PFN_PoolJob job, void* argument, tagHTTHREAD** thread);
/* The number of slots not busy (idle workers and empty slots), -1 on failure; slots receives the
   slot count, workers the number of slots holding a worker. Either pointer may be null. */
QAV_API int T_AvailThreadPool(tagHTTPOOL* pool, int32_t* slots, int32_t* workers);
/* With an idle limit: asks idle workers to check their idle time. Without: ends every idle worker
   idle for at least seconds (any idle one for 0). Returns the number of slots still holding a
   worker; with none left and set non-zero stores seconds as the idle limit. -1 on failure. */
QAV_API int T_ReduceThreadPool(tagHTTPOOL* pool, uint32_t seconds, int set);
/* Waits for running jobs (terminating them when terminate is non-zero) and frees the pool: 1 closed,
   0 not closed and the pool stays usable. detail: 0 closed; 1, 2, 5 a lock or reduce failed; on a
   time-out (17499, after 5 s without progress) 4 + (state << 8) + (busy << 16) + (ended << 24) +
   (reserved << 25) of the worker that still runs. */
QAV_API int T_CloseThreadPool(tagHTTPOOL* pool, int terminate, int32_t* detail);

/* ==== end ==== */

/* ==== Thread group ==== */

/* A group runs at most slots jobs in parallel; each job(argument, &result) returns non-zero for
   success and may store a result pointer. Results, tags and the errors of failed jobs are collected
   by T_WaitThreadGroup on the caller's thread. The thread callback (may be null) is called with
   starting 1 when a worker starts (0 returned fails the worker) and with 0 when it ends. With
   keep_workers 0 each worker ends after one job. Jobs and callbacks run with no group lock held. */
#define QAV_ERR_GROUP_WORKER_FAILED 17478u
#define QAV_ERR_GROUP_NO_SLOT 17479u
#define QAV_ERR_GROUP_CLOSE_TIMEOUT 17480u
#define QAV_ERR_GROUP_CALLBACK_RAISED 17481u
#define QAV_ERR_GROUP_JOB_RAISED 17482u
#define QAV_ERR_GROUP_JOB_CANCELLED 17497u
/* slots <= 0 fails (17496, "#43"); file (null or empty: none) and line trace the allocation. */
QAV_API tagHTTGROUP* T_CreateThreadGroup(int32_t slots, PFN_ThreadCallback thread_callback,
                                         void* callback_argument, int32_t keep_workers, const char* file,
                                         int32_t line);
/* Only while the group has no worker: the routine ids given to each worker (-1 leave, 0 the caller's
   thread or process id) and a pool whose threads new workers borrow (null: own threads). */
QAV_API void T_CustomThreadGroup(tagHTTGROUP* group, int32_t thread_routine_id, int32_t process_routine_id,
                                 tagHTTPOOL* pool);
/* 1 allotted; 0 failed: 17496 "#45" (null group or job, negative tag), 17479 every slot is running
   or holds an uncollected result (no waiting), or a thread could not be started. */
QAV_API int T_AllotThreadGroup(tagHTTGROUP* group, PFN_GroupJob job, void* argument, int32_t tag);
/* Collects one finished job: its tag and result, and for a failed job its error raised as the
   caller's last error; returns 1 also for a failed job. With nothing outstanding returns 1 with tag
   -1 and a null result. timeout in ms, 0 without limit; 0 returned on time-out (17058). */
QAV_API int T_WaitThreadGroup(tagHTTGROUP* group, uint32_t timeout, void** result, int32_t* tag);
/* The group's saved error: mode < 0 clears it, > 0 stores the caller's current error, 0 raises it
   on the caller; an error whose code is 0 or ignored_code is neither stored nor raised. */
QAV_API void T_ErrorThreadGroup(tagHTTGROUP* group, int mode, uint32_t ignored_code);
/* As T_ReduceThreadPool on the group's idle workers. */
QAV_API int T_ReduceThreadGroup(tagHTTGROUP* group, uint32_t seconds, int set);
/* Slot count - allotted and uncollected jobs; -1 for a null group (17496, "#44"). */
QAV_API int T_AvailThreadGroup(tagHTTGROUP* group, int32_t* slots, int32_t* workers);
/* Waits for running jobs (terminating them when terminate is non-zero), drops uncollected results
   and frees the group, leaving the caller's error as it was: 1 closed (detail 0, or -1 when a
   worker failed), 0 not closed (detail 1, 2, 4, 6; or on a time-out, 17480, 5 + worker details). */
QAV_API int T_CloseThreadGroup(tagHTTGROUP* group, int terminate, int32_t* detail);

/* ==== end ==== */

/* ==== Thread flow ==== */

/* A flow is a pipeline of stages (at least 2) run by as many workers. stage_function(item, &next,
   &stage) serves every stage: stage 0 makes an item from the context, stage s > 0 works on the item
   of stage s - 1; it returns > 0 to pass next on (at the last stage, where next is null: done), 0
   to drop the item, < 0 to fail the flow. At stage 0 it may set *stage negative: the item made is
   the last for now, and the flow parks once it has gone through until T_StartThreadFlow resumes
   it. Called with *stage = -s it releases an item meant for stage s that will not be processed.
   Items leave in the order stage 0 made them; each stage runs on one item at a time, with the
   stage's lock held. Pause, start (resume) and close of one flow belong to one controlling thread:
   a pause holds every stage's lock on that thread. */
#define QAV_ERR_FLOW_WORKER_FAILED 17909u
#define QAV_ERR_FLOW_CALLBACK_RAISED 17910u
#define QAV_ERR_FLOW_STAGE_RAISED 17911u
#define QAV_ERR_FLOW_BUSY 17912u
#define QAV_ERR_FLOW_CLOSE_TIMEOUT 17913u
#define QAV_ERR_FLOW_GAVE_UP 17914u
/* stages <= 1 fails (17496, "#47"); file (null or empty: none) and line trace the allocation. */
QAV_API tagHTTFLOW* T_CreateThreadFlow(int32_t stages, PFN_ThreadCallback thread_callback,
                                       void* callback_argument, const char* file, int32_t line);
/* Before the first start only: routine ids of the workers (-1 leave, 0 the caller's thread or
   process id) and a pool whose threads the workers borrow (null: own threads). */
QAV_API void T_CustomThreadFlow(tagHTTFLOW* flow, int32_t thread_routine_id, int32_t process_routine_id,
                                tagHTTPOOL* pool);
/* Starts the flow, resumes a parked or paused one (1 without new threads), or restarts one whose
   workers ended or failed. 0: 17912 while workers carry items, 17914 a worker did not answer, or the
   error of a worker that failed to start. */
QAV_API int T_StartThreadFlow(tagHTTFLOW* flow, PFN_FlowStage stage_function, void* context,
                              PFN_FlowIdle idle_callback);
/* Unless no_wait, waits until the flow parks (calling idle_callback(context) every 100 ms), then
   holds every stage: 1 paused. When stop is set, a worker ended or failed, or error is given and a
   worker saved an error (raised on the caller, its state in *error: 1 the stage's error, -1 the flow
   failed it), the flow is stopped instead (still 1). */
QAV_API int T_PauseThreadFlow(tagHTTFLOW* flow, int no_wait, int stop, int32_t* error);
/* Returns the calls counter of stage (odd while a call is in progress; 0 out of range). stages
   receives the stage count, idle 1 while paused, parked or not started, error the state of the first
   saved worker error (raised on the caller), 0 when none. */
QAV_API uint32_t T_CheckThreadFlow(tagHTTFLOW* flow, int32_t stage, int32_t* stages, int32_t* idle,
                                   int32_t* error);
/* Stops the workers (terminating busy ones when terminate is non-zero) and frees the flow: 1 closed
   with detail 0 (or -1 when a worker failed by an exception), 0 not closed (17913, detail 1). */
QAV_API int T_CloseThreadFlow(tagHTTFLOW* flow, int terminate, int32_t* detail);

/* ==== end ==== */

/* ==== Thread-local instances ==== */

/* A key is the address of a process-wide uint64_t whose content is the default value for threads
   without an instance. release: NULL releases nothing, (PFN_TLSRelease)1 frees the value with
   T_MemFree, any other function is called with (value, 0) for a non-zero value when the instance
   is replaced, removed or its thread ends. */
#ifdef __cplusplus
#define QAV_TLS_RELEASE_MEMFREE (reinterpret_cast<PFN_TLSRelease>(1))
#else
#define QAV_TLS_RELEASE_MEMFREE ((PFN_TLSRelease)1)
#endif
#define QAV_ERR_TLS_CLOSED 17453u

QAV_API int T_SetTLSInst(uint64_t* key, uint64_t value, PFN_TLSRelease release);
QAV_API int T_GetTLSInst(uint64_t* key, uint64_t* value);
/* The value as a pointer; (void*)-1 on failure. */
QAV_API void* T_GetTLSInstPtr(uint64_t* key);
/* Calls visitor(value) for the key's instance of every thread that has one, until it returns
   non-zero. */
QAV_API void T_EnumTLSInst(uint64_t* key, PFN_TLSVisit visitor);
/* key NULL: releases every instance of the calling thread and gives its slot back; otherwise
   removes that one instance. thread_id (may be NULL) receives the calling thread's id. */
QAV_API void T_FreeTLSInst(uint64_t* key, uint32_t* thread_id);

/* ==== end ==== */

/* ==== Named synchronisation objects ==== */

/* Named events, mutexes and semaphores shared by processes. A name starting with "Global\" is
   seen by every user of the machine; "Local\" names and names without a namespace by the
   calling user's processes only; any other backslash fails (system code 3); at most 260 bytes
   (longer: 206); a NULL or empty name makes an object of the calling process alone. An object
   exists while some live process holds a handle to it (a holder that crashes lets go of it).
   Handles are closed with QavCloseHandle, waited on with QavWaitForObject (a mutex is then
   held; 0x80 when its previous owner ended while holding it) and signalled with the companions
   below. Handles are never inherited.

   Without a hook (or with creation through the hook off), creating returns the existing object
   when one of the kind has the name; renew non-zero makes that an error instead: 17442 with the
   name (no handle stays open). A name held by another kind also gives 17442; other failures are
   captures of the system error under 17440 (create) or 17441 (open), text the name. */
QAV_API void* T_CreateEvent(const char* name, int manual_reset, int initial_state, int renew);
/* The mutex is created unowned. */
QAV_API void* T_CreateMutex(const char* name, int renew);
/* 0 <= initial_count <= maximum_count and maximum_count >= 1, else a capture of code 87. */
QAV_API void* T_CreateSemaphore(const char* name, int32_t initial_count, int32_t maximum_count, int renew);
/* desired_access is passed to the hook; file modes are the only access check. */
QAV_API void* T_OpenEvent(const char* name, uint32_t desired_access);
QAV_API void* T_OpenMutex(const char* name, uint32_t desired_access);
QAV_API void* T_OpenSemaphore(const char* name, uint32_t desired_access);
/* Installs the hook (a second install while one is installed changes nothing) or, with NULL,
   removes it after any hook call in progress. Creations go through the hook only when the
   environment variable SERVE_CREATE_SYNO is "TRUE" (any letter case) at install time: the hook
   then gets "CreateEvent"/"RenewEvent" (manual reset, initial state), "CreateMutex"/"RenewMutex"
   (0, 0) or "CreateSemaphore"/"RenewSemaphore" (initial, maximum), and its result is returned
   unchanged. A failed open (system code 2 or 5) asks the hook with "OpenEvent", "OpenMutex" or
   "OpenSemaphore" (desired access, 0), then tries the open once more. Calls of the hook are
   serialised. Install and remove it while no other thread creates or opens objects. */
QAV_API void T_SetSynobjectHook(PFN_SynobjectHook hook, void* hook_data);
/* "Global\": the prefix the library puts before its cross-process object names (static text). */
QAV_API char* T_GetSynobjectPrefix(void);

/* ==== end ==== */

/* ==== Shared memory ==== */

/* Segments: arrays of equal-sized units under a non-zero 32-bit key, kept in the file "T<key>SH"
   of the share directory (SHARE_MEMORY_PATH, else the temporary directory) and shared by every
   process that opens them; the contents stay until T_MemShareRemove. The segment functions need
   the token service (T_StartupTokenService) started in the process: without it they fail with
   17439 "case#2". A segment stays below 2 GB (16 + units x unit size). Handles are the
   library's; a bad key, unit size or handle gives 17496 with mark 81 to 85.

   Create makes a new segment of unit_count zeroed units (unit_count 0 opens instead): 17430 when
   the key exists. Open: 17431 "share#10" when the key has no segment, 17432 "share#9" when
   unit_size is not the segment's, "share#7" / "share#8" for a file of the wrong length or with a
   damaged header. */
QAV_API tagHTSHARE* T_MemShareCreate(uint32_t key, uint64_t unit_count, uint64_t unit_size);
QAV_API tagHTSHARE* T_MemShareOpen(uint32_t key, uint64_t unit_size);
/* The unit's address, valid until this process maps the segment again (after a growth seen by
   any call on it) or closes it; null with 17429 "KEY:k TOTAL:n INDEX:i NUMBER:1" out of range. */
QAV_API void* T_MemShareSeek(tagHTSHARE* handle, uint64_t index);
/* Gives back one seek (all: every seek of the handle); bookkeeping only. */
QAV_API void T_MemShareUnseek(tagHTSHARE* handle, int all);
/* Copy unit_count units (nothing for 0) from or to the segment: 1, or 0 with 17429. */
QAV_API int T_MemShareRead(tagHTSHARE* handle, void* destination, uint64_t first_unit, uint64_t unit_count);
QAV_API int T_MemShareWrite(tagHTSHARE* handle, const void* source, uint64_t first_unit, uint64_t unit_count);
/* Appends zeroed units; other processes map the larger segment at their next access. 1 or 0. */
QAV_API int T_MemShareAppend(tagHTSHARE* handle, uint64_t units);
/* Frees the handle; the last handle of the process unmaps the segment (and deletes its file when
   the segment was removed while mapped). */
QAV_API void T_MemShareClose(tagHTSHARE* handle);
/* Removes the segment's directory entry and deletes its file: 1, or 0 while another process still
   maps it (the last one to close it deletes the file). Key 0 returns 1. */
QAV_API int T_MemShareRemove(uint32_t key);

/* ==== end ==== */

/* ==== Token service ==== */

/* Tokens (group >= 2, id != 0; lite tokens: group 1) shared by all threads of all processes
   attached to one service key. Holds: exclusive (one holder in the whole service), one unit (up
   to N holders, N the service's capacity) or all units (excludes every unit holder). Holds are
   counted per thread; a thread opens a token before holding it, further opens nest levels (at
   most 64) and a close gives back the holds of its level. A token's holds live in named
   semaphores, which keep account of the units each process holds. When a member process dies
   (also by SIGKILL) while holding, every hold it had (exclusive holds, units, all-units holds and
   units half collected, at every nesting level) is given back once, as if it had released them:
   by the next process that waits for one of those tokens (within about 50 ms of waiting) or takes
   a free account slot of the token. Its table references stay, so T_CheckToken still counts the
   tokens it had open; the table lock it held is taken over. At most 256 processes per token are
   kept account of at once; holds of further ones stay taken when they die. */
struct tagS_TokenInfo {
    uint32_t group;
    uint32_t id;
    uint32_t references;
};

/* Starts (or attaches to) the service K with capacity N > 0: 1, or 0 with 17496 mark 60 (bad
   arguments), 17901 / 17902 (already started with the same / another key), 17442 (the running
   service has another capacity). A service no living process holds any more is wiped first. */
QAV_API int T_StartupTokenService(uint32_t key, int capacity);
/* Closes this process's tokens and detaches; the last process wipes the service. Also run when
   the library is unloaded or the process exits. */
QAV_API void T_CleanupTokenService(void);
/* 1 healthy, 0 once the service was found broken (shared with every process). quick: only the
   local flag. */
QAV_API int T_CheckTokenService(int quick);
/* Records the owner process (0: this one) in the service's table. */
QAV_API int T_CorrelateTokenService(uint32_t key, uint32_t process_id);
/* Deletes the service's files (0: the started service), first waiting up to 180 s for a running
   correlated owner process to end (17494 "PID:n" after that). */
QAV_API int T_RemoveTokenService(uint32_t key);
/* The open tokens of the service in a list from T_MemAlloc (free it with T_MemFree); the number
   of records, -1 on failure; *list stays NULL when there are none. */
QAV_API int32_t T_ExportTokenService(uint32_t key, tagS_TokenInfo** list);
/* Tokens of the calling thread that still hold something: the count (their last group and id in
   the outputs); close 0 closes every token of the thread, non-zero resets those that hold. When
   none held and releases or closes of tokens not open were made: minus their number, with the
   last such group and id. */
QAV_API int32_t T_FreeLeakedTokens(int close, uint32_t* group, uint32_t* id);
QAV_API int T_OpenToken(uint32_t group, uint32_t id);
QAV_API int T_OpenLiteToken(uint32_t id);
/* Holds: 1, or 0 with 17443 (token not open), 17445 mark 1-5 (overflow, 255 holds of a kind at a
   level), 17444 (a wait failed), 17916 / 17917 (broken record, lock timeout). */
QAV_API int T_HoldToken(uint32_t group, uint32_t id);
QAV_API int T_HoldLiteToken(uint32_t id);
QAV_API int T_HoldMultipleTokens(uint32_t group, uint32_t id, uint32_t all);
QAV_API int T_HoldLiteMultipleTokens(uint32_t id, uint32_t all);
/* As T_HoldMultipleTokens on the record of another thread of the process (0: the caller). */
QAV_API int T_HoldMultipleTokensEx(uint32_t thread, uint32_t group, uint32_t id, uint32_t all);
QAV_API void T_ReleaseToken(uint32_t group, uint32_t id);
QAV_API void T_ReleaseLiteToken(uint32_t id);
QAV_API void T_ReleaseMultipleTokens(uint32_t group, uint32_t id, uint32_t all);
QAV_API void T_ReleaseLiteMultipleTokens(uint32_t id, uint32_t all);
QAV_API void T_ReleaseMultipleTokensEx(uint32_t thread, uint32_t group, uint32_t id, uint32_t all);
/* Gives back every hold of the caller's token; it stays open at its depth. */
QAV_API void T_ResetToken(uint32_t group, uint32_t id);
QAV_API void T_ResetLiteToken(uint32_t id);
QAV_API void T_CloseToken(uint32_t group, uint32_t id);
QAV_API void T_CloseLiteToken(uint32_t id);
/* 1 when some thread of any process has the token open, 0 when none, -1 on failure. */
QAV_API int T_CheckToken(uint32_t group, uint32_t id);
QAV_API int T_CheckLiteToken(uint32_t id);

/* ==== end ==== */

/* ==== Timers and triggers ==== */
/* Start parameters of a timer. user_data is the caller's own block from T_MemAlloc (or null):
   the callback receives it, and T_CleanupTimer frees it. interval is in seconds (not 0); repeat 0
   runs the callback once. */
struct tagS_TimerStartInfo {
    PFN_TimerCallback callback;
    void* user_data;
    int32_t user_data_size;
    uint16_t interval;
    uint16_t reserved;
    int32_t repeat;
};

/* Starts a timer whose callback(timer id, user data, timer) runs every interval seconds (once when
   repeat is 0) on the library's one timer thread, callbacks of all timers one after another.
   Returns the timer, or null with 17400 (mark 600) for interval 0 or no callback, 17454 when the
   timer cannot be started. */
QAV_API void* T_StartupTimer(tagS_TimerStartInfo* start_parameters);
/* Stops the timer, frees its user data and the timer. From another thread it waits for a running
   callback of the timer to return; from inside the timer's own callback the timer goes when the
   callback returns. Null is ignored. */
QAV_API void T_CleanupTimer(void* timer);
/* Makes this process's trigger, the named event "<prefix>T<process id in upper-case hex>TR" that
   another process sets with T_ActivateTrigger; a thread of the library then runs callback(data)
   (if not null) and raises the fired flag. A previous trigger is cleaned up first. Returns the
   event's handle value, or 0. */
QAV_API uint64_t T_StartupTrigger(PFN_TriggerCallback callback, void* data);
/* Ends the trigger's thread (waiting until it has ended) and closes the trigger. */
QAV_API void T_CleanupTrigger(void);
/* Sets the trigger of process process_id: 1, or 0 when it has none (17400, mark 602, for id 0;
   17465 when setting fails). A handle value cannot reach another process here: only the name. */
QAV_API int T_ActivateTrigger(uint32_t process_id, uint64_t handle_value);
/* 1 when process process_id has a trigger (id 0 gives 0 without an error). */
QAV_API int T_ExistTrigger(uint32_t process_id, uint64_t handle_value);
/* The fired flag (0 or 1); reset non-zero clears it. */
QAV_API int T_CheckupTrigger(int reset);
/* The fired flag, after waiting up to seconds for it when it is not set (without a trigger the
   caller sleeps that long). */
QAV_API int T_WaitForTrigger(uint32_t seconds);
/* ==== end ==== */

/* ==== Processes and pipes ==== */

/* Pipe ends and process handles are the library's handles: close pipe ends with T_ClosePipe and
   process handles with QavCloseHandle. Pipes are not inherited by child processes, and a write to
   a pipe whose reader has gone fails (17492, system code 232) instead of ending the process. */
#define QAV_ERR_CREATE_PIPE 17491u
#define QAV_ERR_WRITE_PIPE 17492u
#define QAV_ERR_READ_PIPE 17493u
#define QAV_ERR_BOOT_SWITCH 17496u
/* Access bits of T_OpenProcessHandle: kept with the handle, checked by the system when used. */
#define QAV_PROCESS_TERMINATE 0x0001u
#define QAV_PROCESS_WRITE_DAC 0x40000u
#define QAV_PROCESS_SYNCHRONIZE 0x100000u
#define QAV_PROCESS_ALL_ACCESS 0x1FFFFFu

/* 1 or 0. */
QAV_API int T_CreatePipe(void** read_end, void** write_end);
/* 1 when all byte_count bytes were written (0 bytes: 1 at once), else 0. */
QAV_API int T_WritePipe(void* write_end, const void* data, uint32_t byte_count);
/* 1 when all byte_count bytes were read, else 0 (17493 when the writer's end was closed first). */
QAV_API int T_ReadPipe(void* read_end, void* buffer, uint32_t byte_count);
QAV_API void T_ClosePipe(void* pipe_end);
/* 1: pipes are available. T_DllSupport is the same function. */
QAV_API int T_SupportPipe(void);
QAV_API int T_DllSupport(void);
/* Whether the process may act on other users' processes (root or the ptrace capability): 1 raised,
   -1 failed (system code 1300 captured); later calls repeat the answer as 1 or 0. */
QAV_API int T_BoostupProcessRight(void);
/* A handle to the process (close it with QavCloseHandle), or null with the system code. */
QAV_API void* T_OpenProcessHandle(uint32_t desired_access, int inheritable, uint32_t process_id);
/* Opens the process up to inspection by other processes of the user (id 0: the calling process);
   another id gives 1 when that process exists and may be signalled. 1 or 0. */
QAV_API int T_EnableProcessAccess(uint32_t process_id);
/* 1 terminated (killed by signal 9), 0 for id 0, -1 failure. */
QAV_API int T_TerminateProcess(uint32_t process_id);
/* Re-launches the calling program with switch_text added to its arguments: returns the argument
   count in the launched copy (the switch is among its arguments), 0 once the copy was started and
   (with a lock file) removed the lock file, 254 when the copy ended without removing it, -1 on
   failure. The launcher waits while the lock file exists. */
QAV_API int T_BootProcessOffline(int argument_count, char** argument_vector, const char* lock_file,
                                 const char* switch_text);

/* ==== end ==== */

/* ==== Time conversion and clocks ==== */

/*
 * Broken-down time in the library's convention: month 1-12, full year, weekday 1-7 (7 = Sunday),
 * day of year 1-366. The ts_ family uses the runtime's local zone and daylight saving and accepts
 * times from 1970 to 3000-12-31 23:59:59 UTC (a time of 0 means now); failures give a zeroed
 * record, 0 or an empty text. The t_ family computes the proleptic Gregorian calendar for any
 * time with the process-wide offset that t_tzset sets ("E8", "W5"; null or "" measures the local
 * zone). Text buffers hold 26 bytes.
 */
QAV_API void ts_localtime(int64_t time, struct tm* tm);
QAV_API void ts_gmtime(int64_t time, struct tm* tm);
QAV_API uint64_t ts_mktime(struct tm* tm);
QAV_API void ts_ctime(int64_t time, char* buffer);
QAV_API void ts_asctime(int64_t time, int local, char* buffer);
QAV_API void t_tzset(const char* text, int ignored1, int ignored2, int ignored3);
QAV_API void t_gmtime(int64_t time, struct tm* tm);
QAV_API uint32_t t_localtime(int64_t time, struct tm* tm);
QAV_API uint64_t t_mktime(struct tm* tm);
QAV_API void t_asctime(int64_t time, int local, char* buffer);
QAV_API void t_ctime(int64_t time, char* buffer);
/* strtok with the position kept per thread; a null context gives null (it is never written). */
QAV_API char* t_strtok(char* text, const char* delimiters, char** context);
/* Next number 0 to 32767 of the calling thread's generator; a seed other than 1 reseeds it and
   is set to 1. */
QAV_API uint32_t t_rand(uint32_t* seed);
QAV_API void t_sleep(uint32_t milliseconds);
/* Monotonic clocks from an arbitrary start. */
QAV_API uint64_t T_GetMillisecondTime(void);
QAV_API uint64_t T_GetMicrosecondTime(void);
/* The process's user plus kernel CPU time: exact in *seconds (may be null), rounded as result. */
QAV_API uint32_t T_GetProcessTimeCost(float* seconds);

/* ==== end ==== */

/* ==== System statistics ==== */
/* A reading of the machine: the busy fractions (0 to 1) over about 1, 5 and 15 minutes (0 without
   a sample ring), processors (at least 1), seconds since boot, idle seconds per processor since
   boot, total and available physical memory in MB (rounded up). */
struct tagS_UsageInfo {
    float load1;
    float load5;
    float load15;
    uint32_t processors;
    double uptime;
    double idle;
    uint32_t total_memory;
    uint32_t free_memory;
};

/* Sampler non-zero: starts this process's sampler thread, which writes a sample every minute into
   the ring file "T<ring_key>SH.CPU" in the share directory (created afresh; it fails while another
   process maps it), and returns 1 once the first sample is in. Sampler 0: maps the ring another
   process's sampler writes. 1 also when this process already has it; 0 with the error recorded. */
QAV_API int T_StartCPUStatistics(uint32_t ring_key, int sampler);
/* Stops the sampler (waiting up to 60 s for it), unmaps the ring and deletes its file unless
   another process still maps it. */
QAV_API void T_CloseCPUStatistics(void);
/* Fills usage; 1, or 0 with 17456 when the system's times cannot be read. */
QAV_API int T_GetSystemUsageInfo(tagS_UsageInfo* usage);
/* The system's name and release ("Linux 6.1.0-18-amd64"), cut to size - 1 bytes: 1; 0 with 17400
   (mark 701) for a null buffer or a size of 1 or less, 17900 when the system does not say. */
QAV_API int T_GetOperationSystem(char* buffer, uint32_t size);
/* Processor count and physical memory in MB, read once and kept; 0 when the first reading failed. */
QAV_API uint32_t T_GetProcessorAmount(void);
QAV_API uint32_t T_GetMemoryTotalSize(void);
/* ==== end ==== */

/* ==== Dynamic libraries ==== */

/* Loads a library: a bare name is looked for in the program's directory first, then by the
   system's library search (never the current directory); a name with a directory part is that
   path. Names written "x.dll" or without an extension are also tried as "x.so" and "libx.so".
   Returns the library handle, or null (a null name records 17400; a failed load captures 17463
   with the name, the system code 126 when the system gives none). */
QAV_API void* T_DllOpen(const char* name);
/* The address of a named entry point, or null (null library: 17400; missing entry: 17464 captured
   with the entry name, system code 127). T_DllLink is the same, typed as a function. */
QAV_API void* T_DllAttach(void* library, const char* entry);
QAV_API PFN_AnyFunc T_DllLink(void* library, const char* entry);
/* Releases the library; null is ignored. */
QAV_API void T_DllClose(void* library);
/* Writes the absolute file name of a module into file_name (size bytes; a longer name is cut and
   terminated) and returns its full length, or -1. A non-empty module name (loaded for the query
   and released again) wins over address, an address inside a loaded module's image; the main
   program gives its own file. Neither: 17400; no module holds the address: the plain 17908. */
QAV_API int32_t T_DllTrace(const void* address, const char* module, char* file_name, uint32_t size);

/* ==== end ==== */

/* ==== Plug-in registry ==== */

/* A registry is a profile naming plug-in libraries:
   [OEMEnvironment] or [VAREnviron]: NAME = value items set environment variables;
   [OEMFilterDoc] or [DOCExtract]: FORMAT, SUFFIX, MODULE, FILTER, TRACER: one document filter;
   [OEMGetURL] or [URLAcquire]: FORMAT (FILE, FTP, HTTP), MODULE, METHOD: one URL fetcher;
   [DLLProduct]: IDENTY, IMPORT, MODULE: functions to import.
   FORMAT, SUFFIX and IMPORT are lists separated by ';' or ','. A library named by several sections
   is loaded once. The lists are process-wide: load and free them from one thread while no
   dispatch runs; dispatch only reads them. */

/* Error codes of the plug-in registry. */
#define QAV_ERR_MODULE_LOAD 17463u   /* a library cannot be loaded (the name) */
#define QAV_ERR_MODULE_ENTRY 17464u  /* an entry point is missing (the entry name) */
#define QAV_ERR_FILTER_FAILED 17470u /* a document filter failed (its text, else the entry name) */
#define QAV_ERR_FETCH_FAILED 17471u  /* a URL fetcher failed (its text, else the method name) */
#define QAV_ERR_PLUGIN_FAULT 17472u  /* a plug-in raised a fault (the entry or method name) */

/* Plug-in entry points (PFN_OEMFilter, PFN_OEMFetcher) return non-zero on success; the text a
   plug-in gives its report callback becomes the error prompt of the failure. */

/* Reads the registry once: 1 when loaded (also when already loaded), 0 on failure, which leaves
   nothing loaded. An unknown key of a plug-in section records 17460. */
QAV_API int32_t T_OEMLoadLib(const char* registry);
/* Loads only the environment sections (once): the used length of the environment buffer (NUL
   terminated name=value entries; 0 when empty; its address in *environment when positive), or
   -1 on failure. */
QAV_API int32_t T_OEMLoadEnv(const char* registry, char** environment);
/* 1 when a filter serves format, or else the suffix of document's name. */
QAV_API int32_t T_OEMFilterExist(const char* format, const char* document);
/* Converts document into the file target through the chosen filter. charset is a text or one of
   the small values 0 (also NULL), 1, 2, 3 cast to a pointer: "ENGLISH", "GB", "BIG5", "UTF8".
   Returns 1 (target not empty after the call), 0 (no filter, an emptied target, or a failure
   recorded as 17470 with soft set), -1 on failure (17470, or 17472 when the filter faulted); on 0
   without success and on -1 the file target is deleted. */
QAV_API int32_t T_OEMFilterDoc(const char* format, const char* document, char* target, const char* charset,
                               int32_t soft);
/* Fetches url into the file target through the fetcher of its kind (file:, ftp://, http:// or
   www. and //). 1 success (target not empty), 0 no fetcher serves it (target deleted), -1 failure
   (17471, or 17472 when the fetcher faulted; target deleted). */
QAV_API int32_t T_OEMGetURLFile(const char* url, char* target);
/* The imported function name of identity (both compared without regard to case), or null. */
QAV_API PFN_AnyFunc T_OEMImportFunc(const char* identity, const char* name);
/* Releases every library and empties the lists and the environment buffer (the variables stay
   set in the process). */
QAV_API void T_OEMFreeLib(void);

/* ==== end ==== */

/* ==== URL names ==== */

/* 1 when name has the form of a URL: "file:..." or "//", "http://", "ftp://", "www." or two
   backslashes followed by a host and a separator; an existing directory is never one. */
QAV_API int32_t T_CheckURLName(const char* name);
/* Fetches url into a new temporary file (named with the URL's suffix) whose path is written to
   local (size bytes): through a fetcher plug-in when one serves the URL's kind, else by itself for
   "file:" URLs naming local paths. Drive and network paths do not exist on this system (a network
   path fails with 17457). 1 on success, 0 on failure (17486 for a URL nothing serves), which leaves
   no temporary file behind. */
QAV_API int32_t T_GetURLFile(const char* url, char* local, int32_t size);

/* ==== end ==== */

/* ==== Handle companions: close, wait on and signal system handles ==== */

/* Results of QavWaitForObject. */
#define QAV_WAIT_OBJECT_0 0u
#define QAV_WAIT_ABANDONED 0x80u
#define QAV_WAIT_TIMEOUT 0x102u
#define QAV_WAIT_FAILED 0xFFFFFFFFu
#define QAV_INFINITE 0xFFFFFFFFu

/* Closes a handle the library gave out (process handles, named objects); 1, or 0 with the system
   code 6 for a handle that is not one. */
QAV_API int QavCloseHandle(void* handle);
/* Waits for the object: a process until it ends. 0 signalled or acquired, 0x80 abandoned, 0x102
   timed out, 0xFFFFFFFF failed (system code in the last error). */
QAV_API uint32_t QavWaitForObject(void* handle, uint32_t milliseconds);
/* Events: set releases one waiter of an auto-reset event (or leaves it signalled when none
   waits) and every waiter of a manual-reset one; reset clears it; pulse releases the waiters of
   that moment (one, for an auto-reset event) and leaves it reset. 1, or 0 with the system code 6
   for a handle that is not an event. */
QAV_API int QavSetEvent(void* event);
QAV_API int QavResetEvent(void* event);
QAV_API int QavPulseEvent(void* event);
/* Gives back one level of the calling thread's hold of a mutex taken by QavWaitForObject; 0 with
   the system code 288 when the thread does not hold it. */
QAV_API int QavReleaseMutex(void* mutex);
/* Adds count (at least 1, else code 87) to the semaphore; 0 with code 298, adding nothing, when
   the count would pass the maximum. *previous (may be NULL) receives the count before. */
QAV_API int QavReleaseSemaphore(void* semaphore, int32_t count, int32_t* previous);
/* ==== end handle companions ==== */

#ifdef __cplusplus
}
#endif

#endif /* QAVKIT_H */
