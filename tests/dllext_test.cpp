// Dynamic libraries against real shared objects built beside this test program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "qavkit.h"
#include "temp_tree.h"

namespace {

const std::string kHelperDir = QAV_TEST_HELPER_DIR;
const std::string kGood = kHelperDir + "/libgood_plugin.so";

std::string real(const std::string& path) { return std::filesystem::canonical(path).string(); }

using AddFn = int32_t (*)(int32_t, int32_t);

class DllTest : public tree::TempTree {};

TEST_F(DllTest, NamesResolveBesideTheProgramAndWithTheSystemSuffixes) {
    // The bare names, the system suffix forms and a full path all load the same library.
    const char* names[] = {"libgood_plugin.so", "good_plugin", "good_plugin.dll", "GOOD_PLUGIN.DLL",
                           "libgood_plugin"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        void* library = T_DllOpen(name);
        if (std::strcmp(name, "GOOD_PLUGIN.DLL") == 0) {
            // File names are case-sensitive here: the stem keeps its case.
            EXPECT_EQ(library, nullptr);
            continue;
        }
        ASSERT_NE(library, nullptr) << tree::prompt();
        auto add = reinterpret_cast<AddFn>(T_DllLink(library, "import_add"));
        ASSERT_NE(add, nullptr);
        EXPECT_EQ(add(2, 3), 5);
        EXPECT_EQ(T_DllAttach(library, "import_add"), reinterpret_cast<void*>(add));
        T_DllClose(library);
    }
    void* library = T_DllOpen(kGood.c_str());
    ASSERT_NE(library, nullptr);
    T_DllClose(library);
}

TEST_F(DllTest, BareNamesNeverComeFromTheCurrentDirectory) {
    // A copy of a plug-in under a name nothing else has is found only through a path.
    std::filesystem::copy_file(kGood, path("libplanted_plugin.so"));
    ASSERT_EQ(chdir(root_.c_str()), 0);
    T_ClearError();
    EXPECT_EQ(T_DllOpen("libplanted_plugin.so"), nullptr);
    EXPECT_EQ(T_DllOpen("planted_plugin"), nullptr);
    EXPECT_EQ(T_GetLastError(), 126u);
    EXPECT_NE(std::string(tree::prompt()).find("planted_plugin"), std::string::npos) << tree::prompt();
    for (const char* name : {"./libplanted_plugin.so", ".\\libplanted_plugin.so", "./planted_plugin"}) {
        SCOPED_TRACE(name);
        void* library = T_DllOpen(name);
        ASSERT_NE(library, nullptr) << tree::prompt();
        // The module's name is absolute even though it was opened by a relative path.
        char file[4096];
        ASSERT_GT(T_DllTrace(nullptr, name, file, sizeof file), 0);
        EXPECT_EQ(std::string(file), real(path("libplanted_plugin.so")));
        T_DllClose(library);
    }
}

TEST_F(DllTest, FailuresRecordTheirCodes) {
    struct Case {
        const char* name;
        uint32_t code;
    } cases[] = {
        {"no_such_plugin", 126},
        {"/no/such/dir/libx.so", 126},
        {"C:\\plugins\\x.dll", 3},       // no drives here
        {"\\\\host\\share\\x.dll", 53},  // nor network paths
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        T_ClearError();
        EXPECT_EQ(T_DllOpen(c.name), nullptr);
        EXPECT_EQ(T_GetLastError(), c.code);
    }
    // A file that is no library.
    write("junk.so", "not a library");
    T_ClearError();
    EXPECT_EQ(T_DllOpen(path("junk.so").c_str()), nullptr);
    EXPECT_EQ(T_GetLastError(), 126u);

    T_ClearError();
    EXPECT_EQ(T_DllOpen(nullptr), nullptr);
    EXPECT_EQ(T_GetLastError(), 17400u);
    EXPECT_NE(std::string(tree::prompt()).find("100"), std::string::npos) << tree::prompt();
    T_ClearError();
    EXPECT_EQ(T_DllAttach(nullptr, "x"), nullptr);
    EXPECT_EQ(T_GetLastError(), 17400u);
    EXPECT_NE(std::string(tree::prompt()).find("101"), std::string::npos) << tree::prompt();

    void* library = T_DllOpen("good_plugin");
    ASSERT_NE(library, nullptr);
    T_ClearError();
    EXPECT_EQ(T_DllLink(library, "no_such_entry"), nullptr);
    EXPECT_EQ(T_GetLastError(), 127u);
    EXPECT_NE(std::string(tree::prompt()).find("no_such_entry"), std::string::npos) << tree::prompt();
    T_DllClose(library);
    T_DllClose(nullptr);
}

TEST_F(DllTest, TraceByNameAndByAddress) {
    void* library = T_DllOpen("good_plugin");
    ASSERT_NE(library, nullptr);
    const std::string expected = real(kGood);
    char file[4096];

    // By the address of one of the library's own functions.
    const void* entry = T_DllAttach(library, "import_mul");
    ASSERT_EQ(T_DllTrace(entry, nullptr, file, sizeof file), static_cast<int32_t>(expected.size()));
    EXPECT_EQ(std::string(file), expected);
    // A module name wins over the address.
    ASSERT_GT(T_DllTrace(entry, "other_plugin", file, sizeof file), 0);
    EXPECT_EQ(std::string(file), real(kHelperDir + "/libother_plugin.so"));
    // The library itself and the main program.
    ASSERT_GT(T_DllTrace(reinterpret_cast<const void*>(&T_DllTrace), nullptr, file, sizeof file), 0);
    EXPECT_NE(std::string(file).find("libqavkit64.so"), std::string::npos) << file;
    ASSERT_GT(T_DllTrace(reinterpret_cast<const void*>(&real), nullptr, file, sizeof file), 0);
    EXPECT_EQ(std::string(file), real("/proc/self/exe"));

    // A short buffer keeps a cut, terminated name and gets the full length.
    char small[8];
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(T_DllTrace(entry, nullptr, small, sizeof small), static_cast<int32_t>(expected.size()));
    EXPECT_EQ(std::string(small), expected.substr(0, 7));
    T_DllClose(library);

    // Memory that belongs to no module, and bad arguments.
    int on_stack = 0;
    T_ClearError();
    EXPECT_EQ(T_DllTrace(&on_stack, nullptr, file, sizeof file), -1);
    EXPECT_EQ(T_GetLastError(), 17908u);
    T_ClearError();
    EXPECT_EQ(T_DllTrace(entry, nullptr, nullptr, 10), -1);
    EXPECT_NE(std::string(tree::prompt()).find("102"), std::string::npos) << tree::prompt();
    T_ClearError();
    EXPECT_EQ(T_DllTrace(entry, nullptr, file, 0), -1);
    EXPECT_EQ(T_GetLastError(), 17400u);
    T_ClearError();
    EXPECT_EQ(T_DllTrace(nullptr, "", file, sizeof file), -1);
    EXPECT_NE(std::string(tree::prompt()).find("103"), std::string::npos) << tree::prompt();
    T_ClearError();
    EXPECT_EQ(T_DllTrace(nullptr, "no_such_plugin", file, sizeof file), -1);
    EXPECT_EQ(T_GetLastError(), 126u);
}

}  // namespace
