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

QAV_API void T_SetLastError(uint32_t code, const char* text, const char* file, int32_t line);
QAV_API void T_SetLastErrorEx(uint32_t code, const char* text, uint32_t charset, const char* file,
                              int32_t line);
QAV_API void T_SetLastFileError(uint32_t code, const char* text, const char* file, int32_t line);
QAV_API void T_SetLastCoreError(uint32_t code, const char* text, const char* file, int32_t line);
QAV_API void T_SetLastMarkError(uint32_t code, uint32_t mark, const char* file, int32_t line);
QAV_API uint32_t T_CaptureError(uint32_t code, const char* text, const char* file, int32_t line);
QAV_API uint32_t T_CaptureFileError(uint32_t code, const char* text, const char* file, int32_t line);
QAV_API uint32_t T_CaptureCoreError(uint32_t code, const char* text, const char* file, int32_t line);
QAV_API uint32_t T_GetLastError(void);
QAV_API char* T_GetLastErrorPrompt(char* buffer, int32_t size);
QAV_API char* T_GetLastErrorPromptEx(char* buffer, int32_t size, uint32_t charset);
QAV_API int T_ExistError(int core, int file);
QAV_API void T_CancelFileError(uint32_t code);
QAV_API void T_ClearError(void);
QAV_API void T_LockupError(void);
QAV_API void T_UnlockError(void);
QAV_API void T_SetErrorSysCharset(uint32_t charset, int32_t process);
QAV_API void T_SetErrorDefCharset(uint32_t charset);
QAV_API void T_FixLastErrorPrompt(uint32_t from, uint32_t to);
QAV_API void T_SetErrorHook(PFN_ErrorHook hook);
QAV_API uint32_t T_GetSystemError(void);
QAV_API void T_ClearSystemError(void);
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

/* ==== end ==== */

/* ==== Library start-up and per-thread resources ==== */

/* The library initialises itself when it is loaded. T_MultithreadEnable runs the one-time
   initialisation of the process if it has not run yet: 2 when it ran now, 1 when it had already
   run (or enable is 0). */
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

/* ==== end ==== */

/* ==== Catalog ==== */

/* ==== end ==== */

/* ==== Charset identifiers and code-point codecs ==== */

/* ==== end ==== */

/* ==== Text translation and conversion ==== */

/* ==== end ==== */

/* ==== Character subsets ==== */

/* ==== end ==== */

/* ==== Character classification ==== */

/* ==== end ==== */

/* ==== Case, width and character counting ==== */

/* ==== end ==== */

/* ==== Search and comparison ==== */

/* ==== end ==== */

/* ==== Number parsing and formatting ==== */

/* ==== end ==== */

/* ==== String function table ==== */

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

/* ==== end ==== */

/* ==== Named synchronisation objects ==== */

/* ==== end ==== */

/* ==== Shared memory ==== */

/* ==== end ==== */

/* ==== Token service ==== */

/* ==== end ==== */

/* ==== Timers and triggers ==== */

/* ==== end ==== */

/* ==== Processes and pipes ==== */

/* ==== end ==== */

/* ==== Time conversion and clocks ==== */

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
/* ==== end handle companions ==== */

#ifdef __cplusplus
}
#endif

#endif /* QAVKIT_H */
