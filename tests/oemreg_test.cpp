// The plug-in registry against real registry files and real plug-in libraries built beside this
// test program (tests/helpers/good_plugin.cpp and other_plugin.cpp).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <setjmp.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "qavkit.h"
#include "temp_tree.h"

namespace {

const std::string kHelperDir = QAV_TEST_HELPER_DIR;

// Whether the process holds a library now (asking does not load it).
bool is_loaded(const char* file) {
    // RTLD_NOLOAD gives a handle only when the library is already resident, and that handle adds a
    // reference. The dlclose gives it back; without it this check itself would keep the library
    // loaded and later "not loaded" checks would fail.
    void* h = dlopen((kHelperDir + "/" + file).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h != nullptr) dlclose(h);
    return h != nullptr;
}

using AddFn = int32_t (*)(int32_t, int32_t);

// The registry is state of the whole process, not of the fixture, so each test has to start and
// end with it empty. Tests go through load(), which rewrites reg.ini, and pass target() wherever
// the library wants a writable target name.
class RegistryTest : public tree::TempTree {
  protected:
    void TearDown() override {
        // A loaded registry makes the next T_OEMLoadLib return 1 without reading its file, so
        // skipping this would let one test's sections serve the next test.
        T_OEMFreeLib();
        tree::TempTree::TearDown();
    }
    // Writes a registry and loads it; the result of T_OEMLoadLib.
    int32_t load(const std::string& text) {
        write("reg.ini", text);
        return T_OEMLoadLib(path("reg.ini").c_str());
    }
    std::string target_ = "out.txt";
    // The name is written afresh on every call because the library takes it as a mutable char* and
    // a filter may empty it. The pointer stays valid as long as the fixture, but each call
    // overwrites the same buffer.
    char* target() {
        std::snprintf(buffer_, sizeof buffer_, "%s", path(target_).c_str());
        return buffer_;
    }
    char buffer_[4096];
};

// The first section mixes both separators, letter cases, a repeated "plain" and suffixes with a
// dot, without one and as a dot alone. Formats and suffixes already taken stay with the earlier
// section: of "text;odt" and "txt,odt" the second section gets just odt, for format and suffix
// alike.
const char kFilters[] = R"([OEMFilterDoc]
FORMAT = Plain; TEXT, plain
SUFFIX = .txt; log; .
MODULE = good_plugin
FILTER = copy_filter
TRACER = trace_entry

# the same formats from another library: only ODT is left for it
[DOCExtract]
FORMAT = text;odt
SUFFIX = txt,odt
MODULE = other_plugin
FILTER = other_filter

[OEMFilterDoc]
FORMAT = broken
MODULE = good_plugin
FILTER = fail_filter

[OEMFilterDoc]
FORMAT = silent
MODULE = good_plugin
FILTER = silent_filter

[OEMFilterDoc]
FORMAT = empty
MODULE = good_plugin
FILTER = empty_filter

[OEMFilterDoc]
FORMAT = fault
MODULE = good_plugin
FILTER = fault_filter

[OEMFilterDoc]
FORMAT = trap
MODULE = good_plugin
FILTER = trap_filter

# no FILTER: nothing is added and nothing fails
[OEMFilterDoc]
FORMAT = nothing
MODULE = no_such_library

# every format already served: ignored before its library is looked at
[OEMFilterDoc]
FORMAT = PLAIN
MODULE = no_such_library
FILTER = copy_filter

[Unrelated]
anything = at all
)";

// Selection is checked twice for each case: T_OEMFilterExist says whether a filter would be found,
// and T_OEMFilterDoc then shows by its output which library was chosen.
TEST_F(RegistryTest, FiltersAreChosenByFormatThenBySuffix) {
    ASSERT_EQ(load(kFilters), 1) << tree::prompt();
    // This text holds no section at all, yet the result is 1 and the cases below still find their
    // filters: a loaded registry is kept and the file is not looked at.
    EXPECT_EQ(load("not read again"), 1);
    write("doc.txt", "hello");
    write("doc.odt", "odt");
    write("doc.log", "log");
    struct Case {
        const char* format;
        const char* document;
        int32_t exists;
        const char* starts;  // what the chosen filter writes first
    } cases[] = {
        {"plain", "doc.odt", 1, "charset:"},  // the format wins over the suffix
        {"TEXT", "doc.odt", 1, "charset:"},    {"odt", "doc.txt", 1, "other"},
        {"", "doc.txt", 1, "charset:"},         // by suffix
        {nullptr, "doc.odt", 1, "other"},       // odt was left to the second library
        {"unknown", "doc.log", 1, "charset:"},  // an unknown format falls back to the suffix
        {nullptr, "doc", 0, nullptr},           // no suffix
        {nullptr, "doc.", 0, nullptr},          // empty suffix
        {nullptr, ".txt", 0, nullptr},          // a name that starts with the dot
        {nullptr, "dir.txt/doc", 0, nullptr},   // the dot of a directory is no suffix
        {"nothing", "doc.pdf", 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format ? c.format : "(null)") + " " + c.document);
        const std::string document = path(c.document);
        EXPECT_EQ(T_OEMFilterExist(c.format, document.c_str()), c.exists);
        // Old content makes both outcomes visible: without a filter the file has to vanish, and
        // with one the text has to be replaced.
        write(target_, "stale");
        const int32_t r = T_OEMFilterDoc(c.format, document.c_str(), target(), nullptr, 0);
        if (c.exists == 0) {
            // No filter: the target is deleted.
            EXPECT_EQ(r, 0);
            EXPECT_FALSE(exists(target_));
            continue;
        }
        EXPECT_EQ(r, 1) << tree::prompt();
        // rfind with position 0 can match only at the start, so this is a prefix test; the rest of
        // the output is left open.
        EXPECT_EQ(read(target_).rfind(c.starts, 0), 0u) << read(target_);
    }
}

// The charset argument is either a small number carried in the pointer or a real string. Null and
// the values 1 to 3 turn into fixed names, while another pointer is passed on as text, so 2
// arrives as "BIG5" and "GB18030" arrives unchanged.
TEST_F(RegistryTest, CharsetValuesReachTheFilterAsTexts) {
    ASSERT_EQ(load(kFilters), 1) << tree::prompt();
    write("doc.txt", "body");
    const struct {
        const char* charset;
        const char* text;
    } cases[] = {{nullptr, "ENGLISH"},
                 {reinterpret_cast<const char*>(1), "GB"},
                 {reinterpret_cast<const char*>(2), "BIG5"},
                 {reinterpret_cast<const char*>(3), "UTF8"},
                 {"GB18030", "GB18030"}};
    for (const auto& c : cases) {
        ASSERT_EQ(T_OEMFilterDoc("plain", path("doc.txt").c_str(), target(), c.charset, 0), 1);
        EXPECT_EQ(read(target_), std::string("charset:") + c.text + "\nbody");
    }
}

// The soft argument changes only the returned value, -1 or 0. The error code, the prompt text and
// the removal of the target are the same both ways, so a caller using soft has to read
// T_GetLastError to tell a failure from a missing filter.
TEST_F(RegistryTest, FailingFiltersGiveTheirResultsAndDeleteTheTarget) {
    ASSERT_EQ(load(kFilters), 1) << tree::prompt();
    write("doc.txt", "body");
    const std::string document = path("doc.txt");
    struct Case {
        const char* format;
        int32_t soft;
        int32_t result;
        uint32_t code;
        const char* text;
    } cases[] = {
        {"broken", 0, -1, 17470, "broken document"},  // the filter's own text
        {"broken", 1, 0, 17470, "broken document"},   // soft: 0
        {"silent", 0, -1, 17470, "silent_filter"},    // nothing reported: the entry name
        {"silent", 1, 0, 17470, "silent_filter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + (c.soft ? " soft" : ""));
        EXPECT_EQ(T_OEMFilterDoc(c.format, document.c_str(), target(), nullptr, c.soft), c.result);
        EXPECT_EQ(T_GetLastError(), c.code);
        EXPECT_NE(tree::prompt().find(c.text), std::string::npos) << tree::prompt();
        EXPECT_FALSE(exists(target_));
    }
    // Success with an emptied target is 0.
    char emptied[8] = "x";
    // With soft at 0 a failing filter would give -1, so the 0 here can only mean success without a
    // target. The name sits in a local writable array because the filter changes it in place.
    EXPECT_EQ(T_OEMFilterDoc("empty", document.c_str(), emptied, nullptr, 0), 0);
}

// A fault is reported apart from an ordinary failure: the code is 17472 instead of 17470, and the
// result stays -1 although soft is 1.
TEST_F(RegistryTest, AFaultInsideAFilterFailsOnlyThatCall) {
    ASSERT_EQ(load(kFilters), 1) << tree::prompt();
    write("doc.txt", "body");
    const std::string document = path("doc.txt");
    // "fault" comes round again after "trap" to show that recovery can be repeated; a signal left
    // blocked or a handler left out after the first recovery would show up here.
    for (const char* format : {"fault", "trap", "fault"}) {
        SCOPED_TRACE(format);
        EXPECT_EQ(T_OEMFilterDoc(format, document.c_str(), target(), nullptr, 1), -1);
        EXPECT_EQ(T_GetLastError(), 17472u);
        EXPECT_NE(tree::prompt().find(std::string(format) + "_filter"), std::string::npos) << tree::prompt();
        EXPECT_FALSE(exists(target_));
    }
    // The process is sound: normal calls still work, also the library's own.
    EXPECT_EQ(T_OEMFilterDoc("plain", document.c_str(), target(), nullptr, 0), 1);
    EXPECT_EQ(read(target_), "charset:ENGLISH\nbody");
    void* block = T_MemAlloc(64, 1);
    ASSERT_NE(block, nullptr);
    T_MemFree(block);
}

namespace other_thread {
// The handler the program had before: it notes the fault and jumps back to the test.
__thread sigjmp_buf* volatile t_jump = nullptr;
// Atomic because a signal handler writes it. 0 is no signal number, so it stands for "handler not
// run yet".
std::atomic<int> g_seen{0};
// Returning from here would run the faulting instruction again, so the handler either jumps out or
// ends the process. t_jump is per thread: a thread that has not set it gets null and exits with
// 99, which keeps a fault on the plug-in thread from jumping into another thread's stack.
void own_handler(int signal, siginfo_t*, void*) {
    g_seen.store(signal);
    if (t_jump != nullptr) siglongjmp(*t_jump, 1);
    _exit(99);
}
}  // namespace other_thread

// One thread is held inside wait_filter while the test thread faults outside any plug-in call. The
// order matters: the program's handler goes in first, the plug-in call starts, the fault happens,
// and only then is the filter released.
TEST_F(RegistryTest, FaultsOnOtherThreadsStillReachTheirOwnHandler) {
    using namespace other_thread;
    ASSERT_EQ(load(R"([OEMFilterDoc]
FORMAT = wait
MODULE = good_plugin
FILTER = wait_filter
[DLLProduct]
IDENTY = waiter
IMPORT = wait_entered, wait_release
MODULE = good_plugin
)"),
              1)
        << tree::prompt();
    // Both functions come from the library that also holds wait_filter, and the registry shares
    // one loaded copy, so they see and steer the very call that is waiting.
    auto entered = reinterpret_cast<int32_t (*)()>(T_OEMImportFunc("waiter", "wait_entered"));
    auto release = reinterpret_cast<int32_t (*)()>(T_OEMImportFunc("waiter", "wait_release"));
    ASSERT_NE(entered, nullptr);
    ASSERT_NE(release, nullptr);

    struct sigaction mine {
    }, before{};
    mine.sa_sigaction = own_handler;
    mine.sa_flags = SA_SIGINFO;
    sigemptyset(&mine.sa_mask);
    // This has to be done before the plug-in call starts, so that the library finds own_handler as
    // the earlier handler and can hand foreign faults on to it.
    ASSERT_EQ(sigaction(SIGSEGV, &mine, &before), 0);

    // -2 is none of the results expected from T_OEMFilterDoc in these tests, so it would reveal
    // that the thread never stored one.
    std::atomic<int32_t> result{-2};
    const std::string document = path("doc.wait");
    // The lambda works on this frame's variables and on the fixture's buffer_ by reference. The
    // test thread therefore leaves target_ and target() alone until the join.
    std::thread plugin_caller(
        [&] { result = T_OEMFilterDoc("wait", document.c_str(), target(), nullptr, 0); });
    // The limit keeps a filter that never starts from hanging the test run; normally the loop ends
    // as soon as wait_entered answers non-zero.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (entered() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_EQ(entered(), 1);

    // This thread is not inside a plug-in call: its fault is the program's own handler's.
    sigjmp_buf jump;
    // The second argument saves the signal mask. SIGSEGV is blocked while its handler runs, and
    // the jump out skips the normal return that would unblock it; restoring the mask does that
    // instead. The jump arrives here with 1, so the block is not entered again.
    if (sigsetjmp(jump, 1) == 0) {
        t_jump = &jump;
        // Address 8 lies in the unmapped first page, so the store raises SIGSEGV. The volatile
        // qualifiers keep the compiler from working out the constant address and dropping or
        // changing the store.
        volatile uintptr_t address = 8;
        volatile char* p = reinterpret_cast<volatile char*>(address);
        *p = 1;
    }
    // The saved point is of no use once this part is over; a later fault on this thread should end
    // in _exit rather than return to the block above.
    t_jump = nullptr;
    EXPECT_EQ(g_seen.load(), SIGSEGV);
    // The filter waits for this call, so it has to come before the join, which waits for the
    // filter.
    release();
    plugin_caller.join();
    EXPECT_EQ(result.load(), 1) << tree::prompt();
    EXPECT_EQ(read(target_), "waited");

    // With no plug-in call under way the program's handler is in place again.
    struct sigaction now {};
    // One call does two things: it puts back the handler from before the test and hands out the
    // one that was installed until now, which is then compared.
    ASSERT_EQ(sigaction(SIGSEGV, &before, &now), 0);
    EXPECT_EQ(now.sa_sigaction, &own_handler);
}

// HTTP goes to the first section, so the second one is left with file only, although its METHOD
// also names http.
const char kFetchers[] = R"([OEMGetURL]
FORMAT = HTTP; FTP
MODULE = good_plugin
METHOD = copy_fetch

[URLAcquire]
FORMAT = http, file
MODULE = other_plugin
METHOD = other_fetch
)";

TEST_F(RegistryTest, FetchersAreChosenByTheUrlKind) {
    ASSERT_EQ(load(kFetchers), 1) << tree::prompt();
    struct Case {
        const char* url;
        int32_t result;
        const char* content;
    } cases[] = {
        {"http://host/a.txt", 1, "fetched:http://host/a.txt"},
        {"HTTP://host/a", 1, "fetched:HTTP://host/a"},
        {"www.host.org/a", 1, "fetched:www.host.org/a"},
        {"//host/a", 1, "fetched://host/a"},
        {"ftp://host/a", 1, "fetched:ftp://host/a"},
        {"FILE:///tmp/x", 1, "other:FILE:///tmp/x"},  // HTTP was taken: the second serves file only
        {"file:x", 1, "other:file:x"},
        {"\\\\host\\a", 0, nullptr},  // no kind
        {"gopher://host/a", 0, nullptr},
        {"http:/host", 0, nullptr},
        {"WWW.host/a", 1, "fetched:WWW.host/a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        write(target_, "stale");
        EXPECT_EQ(T_OEMGetURLFile(c.url, target()), c.result);
        // A null content marks the cases with result 0, where the stale target has to be gone.
        if (c.content != nullptr) {
            EXPECT_EQ(read(target_), c.content);
        } else {
            EXPECT_FALSE(exists(target_));
        }
    }
}

TEST_F(RegistryTest, FailingAndFaultingFetchers) {
    ASSERT_EQ(load(R"([OEMGetURL]
FORMAT = HTTP
MODULE = good_plugin
METHOD = fail_fetch
[OEMGetURL]
FORMAT = FTP
MODULE = good_plugin
METHOD = fault_fetch
)"),
              1)
        << tree::prompt();
    EXPECT_EQ(T_OEMGetURLFile("http://host/a", target()), -1);
    EXPECT_EQ(T_GetLastError(), 17471u);
    EXPECT_NE(tree::prompt().find("no route to the host"), std::string::npos) << tree::prompt();
    EXPECT_FALSE(exists(target_));
    // Run twice so that the second fault proves the first one was fully recovered from.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(T_OEMGetURLFile("ftp://host/a", target()), -1);
        EXPECT_EQ(T_GetLastError(), 17472u);
        EXPECT_NE(tree::prompt().find("fault_fetch"), std::string::npos) << tree::prompt();
        EXPECT_FALSE(exists(target_));
    }
    // After two faults an ordinary failure has to report its own code again, not the 17472 left by
    // the calls before.
    EXPECT_EQ(T_OEMGetURLFile("http://host/a", target()), -1);
    EXPECT_EQ(T_GetLastError(), 17471u);
}

TEST_F(RegistryTest, ImportsShareLibrariesAndKeepTheFirstIdentity) {
    // Sets the starting point: the later checks for "not loaded" mean something only if no earlier
    // test left the library in the process.
    ASSERT_FALSE(is_loaded("libgood_plugin.so"));
    // Three good sections come before the bad one, so this shows that loading is all or nothing:
    // the last MODULE names a path through directories that do not exist, and the imports already
    // taken are dropped with their libraries.
    ASSERT_EQ(load(R"([DLLProduct]
IDENTY = Math
IMPORT = import_add; import_mul, import_add
MODULE = good_plugin

[DLLProduct]
IDENTY = math
IMPORT = other_value
MODULE = other_plugin

[DLLProduct]
IDENTY = Other
IMPORT = other_value
MODULE = other_plugin

[OEMGetURL]
FORMAT = HTTP
MODULE = ./no/such/dir/../../libgood_plugin.so
METHOD = copy_fetch
)"),
              0);
    // The fetcher's library path is missing: nothing stays loaded.
    EXPECT_EQ(T_GetLastError(), 126u);
    EXPECT_NE(tree::prompt().find("libgood_plugin.so"), std::string::npos) << tree::prompt();
    EXPECT_FALSE(is_loaded("libgood_plugin.so"));
    EXPECT_FALSE(is_loaded("libother_plugin.so"));
    EXPECT_EQ(T_OEMImportFunc("Math", "import_add"), nullptr);

    // No T_OEMFreeLib is needed in between: a failed load leaves the registry unloaded, so the
    // file is read anew.
    ASSERT_EQ(load(R"([DLLProduct]
IDENTY = Math
IMPORT = import_add; import_mul, import_add
MODULE = good_plugin

[DLLProduct]
IDENTY = math
IMPORT = other_value
MODULE = other_plugin

[DLLProduct]
IDENTY = Other
IMPORT = other_value
MODULE = other_plugin

[OEMFilterDoc]
FORMAT = plain
MODULE = other_plugin
FILTER = other_filter
)"),
              1)
        << tree::prompt();
    // Identity and function name are both matched without regard to case, and listing import_add
    // twice does no harm.
    auto add = reinterpret_cast<AddFn>(T_OEMImportFunc("MATH", "Import_Add"));
    auto mul = reinterpret_cast<AddFn>(T_OEMImportFunc("math", "import_mul"));
    ASSERT_NE(add, nullptr);
    ASSERT_NE(mul, nullptr);
    EXPECT_EQ(add(20, 22), 42);
    EXPECT_EQ(mul(6, 7), 42);
    EXPECT_EQ(T_OEMImportFunc("Math", "other_value"), nullptr);  // the second Math was ignored
    auto value = reinterpret_cast<int32_t (*)()>(T_OEMImportFunc("other", "other_value"));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value(), 42);
    EXPECT_EQ(T_OEMImportFunc("", "import_add"), nullptr);
    EXPECT_EQ(T_OEMImportFunc("Math", nullptr), nullptr);
    // With a matching format the document is not needed, so null is accepted for it.
    EXPECT_EQ(T_OEMFilterExist("plain", nullptr), 1);

    EXPECT_TRUE(is_loaded("libgood_plugin.so"));
    EXPECT_TRUE(is_loaded("libother_plugin.so"));
    // From here on add, mul and value point into unloaded code and must not be called.
    T_OEMFreeLib();
    EXPECT_FALSE(is_loaded("libgood_plugin.so"));
    EXPECT_FALSE(is_loaded("libother_plugin.so"));
    EXPECT_EQ(T_OEMImportFunc("Math", "import_add"), nullptr);
    EXPECT_EQ(T_OEMFilterExist("plain", nullptr), 0);
}

// Each text fails at a different stage: 17460 for a line that cannot be accepted, with its number
// in the prompt, 126 for a library and 127 for a function that is not found. In the first text
// LIBRARY is the eighth line, after a complete filter section that has to be undone as well.
TEST_F(RegistryTest, BrokenRegistriesFailAndHoldNothing) {
    struct Case {
        const char* text;
        uint32_t code;
        const char* prompt;
    } cases[] = {
        {"[OEMFilterDoc]\nFORMAT = a\nMODULE = good_plugin\nFILTER = copy_filter\n"
         "[OEMGetURL]\nFORMAT = HTTP\nMODULE = good_plugin\nLIBRARY = x\n",
         17460, "the line 8 in"},
        {"[OEMFilterDoc]\nFORMAT = a\nMODULE = good_plugin\nFILTER = copy_filter\nTRACER = no_tracer\n", 127,
         "no_tracer"},
        {"[OEMGetURL]\nFORMAT = HTTP\nMODULE = good_plugin\nMETHOD = no_method\n", 127, "no_method"},
        {"[DLLProduct]\nIDENTY = a\nIMPORT = import_add, no_function\nMODULE = good_plugin\n", 127,
         "no_function"},
        {"[OEMFilterDoc]\nFORMAT = a\nMODULE = no_such_plugin.dll\nFILTER = f\n", 126, "no_such_plugin.dll"},
        {"[OEMFilterDoc\nFORMAT = a\n", 17460, "the line 1 in"},
        {"[VAREnviron]\nQAV_REG_BROKEN\n", 17460, "the line 2 in"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Several cases in a row expect 127, so a code left from the one before could pass for the
        // new one.
        T_ClearError();
        EXPECT_EQ(load(c.text), 0);
        EXPECT_EQ(T_GetLastError(), c.code);
        EXPECT_NE(tree::prompt().find(c.prompt), std::string::npos) << tree::prompt();
        EXPECT_FALSE(is_loaded("libgood_plugin.so"));
        EXPECT_EQ(T_OEMFilterExist("a", nullptr), 0);
    }
    T_ClearError();
    EXPECT_EQ(T_OEMLoadLib(path("missing.ini").c_str()), 0);
    EXPECT_EQ(T_GetLastError(), 2u);
}

TEST_F(RegistryTest, EnvironmentSectionsSetVariablesOnce) {
    // Values inherited from the shell or left by an earlier run would spoil the checks, above all
    // the one that QAV_REG_THREE stays unset.
    unsetenv("QAV_REG_ONE");
    unsetenv("QAV_REG_TWO");
    unsetenv("QAV_REG_THREE");
    write("reg.ini", R"([OEMEnvironment]
QAV_REG_ONE = first
qav_reg_one = second
QAV_REG_EMPTY =
QAV_REG_TWO = two words
[VAREnviron]
QAV_REG_THREE = never
)");
    char* environment = nullptr;
    // Each entry is NAME=value with its closing zero byte, and the returned length counts those:
    // 18 + 22 = 40. The zeros are added as single characters because a string literal would end at
    // the first one. The second spelling of QAV_REG_ONE and the empty value leave no entry.
    const std::string expected = std::string("QAV_REG_ONE=first") + '\0' + "QAV_REG_TWO=two words" + '\0';
    ASSERT_EQ(T_OEMLoadEnv(path("reg.ini").c_str(), &environment), static_cast<int32_t>(expected.size()));
    ASSERT_NE(environment, nullptr);
    // The length is given explicitly since the buffer has zero bytes inside; a plain C string
    // comparison would stop after the first entry.
    EXPECT_EQ(std::string(environment, expected.size()), expected);
    EXPECT_STREQ(std::getenv("QAV_REG_ONE"), "first");
    EXPECT_STREQ(std::getenv("QAV_REG_TWO"), "two words");
    // The second section finds the buffer holding entries and does nothing.
    EXPECT_EQ(std::getenv("QAV_REG_THREE"), nullptr);
    EXPECT_EQ(std::getenv("QAV_REG_EMPTY"), nullptr);

    // Read once: a changed file is not read again until everything is freed.
    write("reg.ini", "[OEMEnvironment]\nQAV_REG_ONE = changed\n");
    EXPECT_EQ(T_OEMLoadEnv(path("reg.ini").c_str(), &environment), static_cast<int32_t>(expected.size()));
    // Loading the libraries from the changed file does not apply its environment section either,
    // as the buffer still holds entries; QAV_REG_ONE keeps "first".
    EXPECT_EQ(T_OEMLoadLib(path("reg.ini").c_str()), 1);
    EXPECT_STREQ(std::getenv("QAV_REG_ONE"), "first");
    T_OEMFreeLib();
    // The variables stay; the buffer is empty again.
    EXPECT_STREQ(std::getenv("QAV_REG_TWO"), "two words");
    write("reg.ini", "[Other]\nQAV_REG_ONE = x\n");
    // Cleared so that the pointer from before the free cannot be mistaken for a result of the next
    // call.
    environment = nullptr;
    EXPECT_EQ(T_OEMLoadEnv(path("reg.ini").c_str(), &environment), 0);
    EXPECT_EQ(environment, nullptr);
    // A file that cannot be opened gives -1, which sets it apart from the 0 of a readable file
    // without environment entries.
    EXPECT_EQ(T_OEMLoadEnv(path("missing.ini").c_str(), &environment), -1);
}

TEST_F(RegistryTest, TheEnvironmentBufferStopsAtTheFirstItemThatDoesNotFit) {
    std::string text = "[OEMEnvironment]\n";
    const std::string value(1000, 'v');
    // Each name has 13 characters, so an entry takes 13 + 1 + 1000 + 1 = 1015 bytes with the
    // equals sign and the closing zero.
    for (int i = 0; i < 6; ++i) text += "QAV_REG_FILL" + std::to_string(i) + " = " + value + "\n";
    for (int i = 0; i < 6; ++i) unsetenv(("QAV_REG_FILL" + std::to_string(i)).c_str());
    write("reg.ini", text);
    char* environment = nullptr;
    const int32_t used = T_OEMLoadEnv(path("reg.ini").c_str(), &environment);
    // Entries of 1015 bytes: the fourth starts at 3045 (3045 + 13 + 1000 < 4094), the fifth would
    // not fit and ends the section.
    EXPECT_EQ(used, 4 * 1015);
    // The process environment follows the buffer: the fourth variable is set, while the one that
    // did not fit and the one after it are not set at all.
    EXPECT_NE(std::getenv("QAV_REG_FILL3"), nullptr);
    EXPECT_EQ(std::getenv("QAV_REG_FILL4"), nullptr);
    EXPECT_EQ(std::getenv("QAV_REG_FILL5"), nullptr);
}

}  // namespace
