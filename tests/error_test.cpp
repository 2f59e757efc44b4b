// Error records: prompt building, capture rules, lock-up, the hook and per-thread records.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "qavkit.h"

namespace {

std::string prompt() { return T_GetLastErrorPrompt(nullptr, 0); }

class ErrorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        T_SetErrorHook(nullptr);
        T_ClearError();
    }
};

TEST_F(ErrorTest, PromptShapes) {
    struct Case {
        const char* text;
        const char* file;
        int32_t line;
        const char* want;
    } cases[] = {
        {"CreateMutex", "src/kit/critex", 49, "{49@critex}CreateMutex"},
        {"  padded text \t", "/a/b/c.cpp", 7, "{7@c.cpp}padded text"},
        {"", "name", 7, "{7@name}"},
        {"   ", "C:\\dir\\name.cpp", -3, "{-3@name.cpp}"},
        {nullptr, nullptr, 0, ""},
        {"{12@other}kept", "x.cpp", 1, "{12@other}kept"},
        {"{12}kept", "x.cpp", 1, "{12}kept"},
        {"{x@other}not a location", "f", 2, "{2@f}{x@other}not a location"},
        {"no file", nullptr, 5, "no file"},
        {"empty file", "", 5, "empty file"},
        {"dir only", "dir/", 5, "dir only"},
    };
    for (const Case& c : cases) {
        T_SetLastError(17402, c.text, c.file, c.line);
        EXPECT_EQ(prompt(), c.want) << (c.text ? c.text : "(null)");
        EXPECT_EQ(T_GetLastError(), 17402u);
    }
}

TEST_F(ErrorTest, MarkErrorsAndFlags) {
    T_SetLastMarkError(17400, 200, nullptr, 0);
    EXPECT_EQ(prompt(), "#200");
    EXPECT_EQ(T_ExistError(0, 0), 1);
    EXPECT_EQ(T_ExistError(0, 1), 0);

    T_SetLastFileError(17403, "f", nullptr, 0);
    EXPECT_EQ(T_ExistError(0, 1), 1);
    EXPECT_EQ(T_ExistError(1, 0), 0);
    T_CancelFileError(17999);
    EXPECT_EQ(T_ExistError(0, 1), 1);
    T_CancelFileError(17403);
    EXPECT_EQ(T_ExistError(0, 1), 0);
    EXPECT_EQ(T_GetLastError(), 17403u);

    T_SetLastCoreError(17404, "c", nullptr, 0);
    EXPECT_EQ(T_ExistError(1, 0), 1);
    EXPECT_EQ(T_ExistError(0, 1), 0);

    T_ClearError();
    EXPECT_EQ(T_GetLastError(), 0u);
    EXPECT_EQ(T_ExistError(0, 0), 0);
    EXPECT_EQ(prompt(), "");
}

TEST_F(ErrorTest, CaptureRules) {
    // errno in the table: the mapped condition is recorded and no number is printed.
    errno = ENOENT;
    EXPECT_EQ(T_CaptureError(17402, "open", "filepath.cpp", 10), 17007u);
    EXPECT_EQ(prompt(), "{10@filepath.cpp}open");
    EXPECT_EQ(errno, 0);

    // The mapped condition equal to the caller's code prints the number.
    errno = ENOENT;
    EXPECT_EQ(T_CaptureError(17007, "open", "filepath.cpp", 10), 17007u);
    EXPECT_EQ(prompt(), "{10@filepath.cpp," + std::to_string(ENOENT) + "}open");

    // errno outside the table: the caller's code, with the number after the location.
    errno = ENOTBLK;
    EXPECT_EQ(T_CaptureFileError(17402, "x", "m.cpp", 3), 17402u);
    EXPECT_EQ(prompt(), "{3@m.cpp," + std::to_string(ENOTBLK) + "}x");
    EXPECT_EQ(T_ExistError(0, 1), 1);
    errno = ENOTBLK;
    T_CaptureCoreError(17402, "x", nullptr, 0);
    EXPECT_EQ(prompt(), "{" + std::to_string(ENOTBLK) + "}x");
    EXPECT_EQ(T_ExistError(1, 0), 1);

    // Nothing pending: the caller's code and no number.
    T_ClearSystemError();
    EXPECT_EQ(T_CaptureError(17405, "plain", nullptr, 0), 17405u);
    EXPECT_EQ(prompt(), "plain");
}

// Numbers above the kernel's largest process id name no process.
uint32_t missing_process_id() {
    unsigned long max = 4194304;
    if (std::FILE* f = std::fopen("/proc/sys/kernel/pid_max", "r")) {
        if (std::fscanf(f, "%lu", &max) != 1) max = 4194304;
        std::fclose(f);
    }
    return static_cast<uint32_t>(max + 1);
}

// Captures right after real failing calls: a library call that fails in the system leaves its
// system code (below 17000) with errno clear, and the capture records that code itself; a C
// library call leaves errno, and the capture records the mapped condition.
TEST_F(ErrorTest, CaptureOfRealFailures) {
    T_ClearSystemError();
    char program[64] = "x";
    T_GetProcessProgram(missing_process_id(), program, sizeof program);
    EXPECT_STREQ(program, "");
    EXPECT_EQ(errno, 0);
    const uint32_t system = T_GetSystemError();
    ASSERT_NE(system, 0u);
    ASSERT_LT(system, 17000u);
    EXPECT_EQ(T_CaptureError(17402, "program", "routine.cpp", 12), system);
    EXPECT_EQ(T_GetLastError(), system);
    EXPECT_EQ(prompt(), "{12@routine.cpp}program");  // the system code is the record's code
    EXPECT_EQ(T_GetSystemError(), 0u);               // and is no longer pending

    const std::string missing = ::testing::TempDir() + "error_test_missing/none.txt";
    EXPECT_EQ(std::fopen(missing.c_str(), "r"), nullptr);
    EXPECT_EQ(T_CaptureFileError(17402, missing.c_str(), nullptr, 0), 17007u);
    EXPECT_EQ(prompt(), missing);
    EXPECT_EQ(T_ExistError(0, 1), 1);
}

TEST_F(ErrorTest, ErrnoTableByCondition) {
    struct Row {
        int e;
        uint32_t code;
    } rows[] = {{EPERM, 17037},  {ENOENT, 17007},    {EINTR, 17000},   {ENOMEM, 17010},       {EACCES, 17002},
                {EEXIST, 17035}, {EINVAL, 17004},    {EDEADLK, 17036}, {ENAMETOOLONG, 17111}, {ENOLCK, 17053},
                {ENOSYS, 17072}, {ENOTEMPTY, 17112}, {EILSEQ, 17074},  {ERANGE, 17034},       {ENOTBLK, 0},
                {ETXTBSY, 0},    {EDQUOT, 0}};
    for (const Row& r : rows) {
        errno = r.e;
        EXPECT_EQ(T_MapSystemError(static_cast<uint32_t>(r.e)), r.code) << r.e;
    }
    errno = 0;
    EXPECT_EQ(T_MapSystemError(12345), 12345u);
    errno = EINVAL;
    EXPECT_EQ(T_GetSystemError(), static_cast<uint32_t>(EINVAL));
    T_ClearSystemError();
    EXPECT_EQ(T_GetSystemError(), 0u);
}

TEST_F(ErrorTest, SettersClearTheSystemError) {
    errno = EACCES;
    T_SetLastError(17402, "t", nullptr, 0);
    EXPECT_EQ(errno, 0);
}

TEST_F(ErrorTest, LongTextsAreCutWithinTheBound) {
    std::string text(400, 'a');
    T_SetLastError(17402, text.c_str(), "module.cpp", 12);
    std::string p = prompt();
    EXPECT_EQ(p.size(), 255u);
    EXPECT_EQ(p.rfind("{12@module.cpp}", 0), 0u);
    EXPECT_EQ(p.substr(p.size() - 3), "...");

    // A long file name yields to the text: it keeps at least 64 bytes.
    std::string file(300, 'f');
    T_SetLastError(17402, text.c_str(), file.c_str(), 1);
    p = prompt();
    EXPECT_LE(p.size(), 255u);
    EXPECT_EQ(p.substr(0, 4), "{1@f");
    EXPECT_NE(p.find("...}"), std::string::npos);
    EXPECT_EQ(p.find('}'), 3u + 64u);  // "{1@" and 64 bytes of name

    // A blank text lets the name take the whole prompt, and a system number still fits.
    errno = ENOTBLK;
    T_CaptureError(17402, "", file.c_str(), 123456789);
    p = prompt();
    EXPECT_LE(p.size(), 255u);
    EXPECT_EQ(p.substr(p.size() - 4), ",15}");
}

TEST_F(ErrorTest, ReadingIntoBuffers) {
    T_SetLastError(17402, "0123456789", nullptr, 0);
    char buf[32];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(T_GetLastErrorPrompt(buf, 1), buf);
    EXPECT_STREQ(buf, "");
    T_GetLastErrorPrompt(buf, 8);
    EXPECT_STREQ(buf, "0123...");
    T_GetLastErrorPrompt(buf, 11);
    EXPECT_STREQ(buf, "0123456789");
    T_GetLastErrorPrompt(buf, 3);
    EXPECT_STREQ(buf, "");
}

TEST_F(ErrorTest, LockupKeepsTheRecord) {
    T_SetLastError(17402, "old", nullptr, 0);
    T_LockupError();
    T_SetLastError(17403, "new", nullptr, 0);
    errno = ENOENT;
    EXPECT_EQ(T_CaptureError(17404, "cap", nullptr, 0), 17007u);
    T_ClearError();
    EXPECT_EQ(T_GetLastError(), 17402u);
    EXPECT_EQ(prompt(), "old");
    T_LockupError();
    T_UnlockError();
    T_UnlockError();
    T_UnlockError();  // stays at 0
    T_SetLastError(17403, "new", nullptr, 0);
    EXPECT_EQ(T_GetLastError(), 17403u);
    T_ClearError();
    EXPECT_EQ(T_GetLastError(), 0u);
}

uint32_t g_hook_code;
std::string g_hook_text;
int g_hook_calls;

void hook(uint32_t code, const char* text) {
    ++g_hook_calls;
    g_hook_code = code;
    g_hook_text = text ? text : "(null)";
    T_SetLastError(99999, "from the hook", nullptr, 0);  // not recorded, no recursion
}

TEST_F(ErrorTest, HookSeesTheUnchangedTextOnce) {
    g_hook_calls = 0;
    T_SetErrorHook(hook);
    T_SetLastError(17402, "  raw text ", "f.cpp", 3);
    T_SetErrorHook(nullptr);
    EXPECT_EQ(g_hook_calls, 1);
    EXPECT_EQ(g_hook_code, 17402u);
    EXPECT_EQ(g_hook_text, "  raw text ");
    EXPECT_EQ(T_GetLastError(), 17402u);
    EXPECT_EQ(prompt(), "{3@f.cpp}raw text");
}

TEST_F(ErrorTest, EachThreadHasItsOwnRecord) {
    T_SetLastError(17402, "main", nullptr, 0);
    constexpr int kThreads = 8;
    std::thread threads[kThreads];
    bool ok[kThreads] = {};
    for (int i = 0; i < kThreads; ++i) {
        threads[i] = std::thread([i, &ok] {
            bool good = T_GetLastError() == 0;
            for (int n = 0; n < 200; ++n) {
                T_SetLastMarkError(17400, static_cast<uint32_t>(i * 1000 + n), nullptr, 0);
                good = good && prompt() == "#" + std::to_string(i * 1000 + n);
            }
            ok[i] = good;
        });
    }
    for (auto& t : threads) t.join();
    for (bool b : ok) EXPECT_TRUE(b);
    EXPECT_EQ(prompt(), "main");
}

TEST_F(ErrorTest, CharsetSettings) {
    T_SetErrorDefCharset(3);
    T_SetLastErrorEx(17402, "text", 0, nullptr, 0);
    EXPECT_EQ(prompt(), "text");
    // The process default reaches records created afterwards, on other threads.
    T_SetErrorSysCharset(2, 1);
    std::thread([] {
        T_SetLastError(17402, "x", nullptr, 0);
        T_FixLastErrorPrompt(2, 2);
        EXPECT_EQ(prompt(), "x");
    }).join();
    T_SetErrorSysCharset(1, 0);
    T_SetErrorDefCharset(0);
}

}  // namespace
