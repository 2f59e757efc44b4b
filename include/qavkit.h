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

/* ==== end ==== */

/* ==== Sorting ==== */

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
/* In place: the new length, or -1 with the text unchanged. */
QAV_API int32_t T_ChangeCharset(char* text, uint32_t source_charset, uint32_t target_charset,
                                int32_t capacity, uint32_t flags);
/* In place, a single-byte code page to a multi-byte charset: new length, -1 or -2. */
QAV_API int32_t T_ChangeCharsub(char* text, uint32_t charsub, uint32_t target_charset, int32_t capacity,
                                uint32_t flags);
/* In place, a multi-byte charset to a single-byte code page: new length, -1 or -2. */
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

/* ==== end ==== */

/* ==== Line reading and profiles ==== */

/* ==== end ==== */

/* ==== Paths and directories ==== */

/* ==== end ==== */

/* ==== File operations and special paths ==== */

/* ==== end ==== */

/* ==== Cache control and command capture ==== */

/* ==== end ==== */

/* ==== Memory file system store ==== */

/* ==== end ==== */

/* ==== Memory file system files ==== */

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

/* ==== end ==== */

/* ==== Thread group ==== */

/* ==== end ==== */

/* ==== Thread flow ==== */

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
   semaphores; a process that dies holding units or the exclusive hold leaves them taken until the
   service is made afresh. */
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

/* ==== end ==== */

/* ==== Dynamic libraries ==== */

/* ==== end ==== */

/* ==== Plug-in registry ==== */

/* ==== end ==== */

/* ==== URL names ==== */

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
