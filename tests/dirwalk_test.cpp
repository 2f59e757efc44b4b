// Paths and directories: the text rules in every path charset (separators, drive prefixes, network
// names, GB18030 and BIG5 characters whose trail byte is 0x5C), the conversion at the system
// boundary, status, scans, walks and removals on real trees in a fresh temporary directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "qavkit.h"
#include "temp_tree.h"

namespace {

using tree::prompt;
using tree::TempTree;

constexpr uint32_t kGB = QAV_CHARSET_GB18030, kBIG5 = QAV_CHARSET_BIG5, kUTF8 = QAV_CHARSET_UTF8;

// The path charset of the calling thread for the rest of a test.
void use_charset(uint32_t charset) { ASSERT_EQ(T_SetPathPanCharset(charset, 0), 1); }

// Searches for a part only, because the prompt may carry a location or other text around the path.
bool prompt_has(const std::string& part) { return prompt().find(part) != std::string::npos; }

// ---- text rules ----

struct NameCase {
    uint32_t charset;
    const char* path;
    // Length of the directory part with its last separator or drive colon: 4 for "a\b/c", 2 for
    // "C:name", 0 for a bare name.
    int32_t dir_length;
    // Offset of the last dot in the name, or -1. In "dir.x\file.tar.gz" the directory takes 6
    // bytes and the last dot is at 14; the dot in "dir.x" does not count.
    int32_t suffix;
};

TEST(PathText, DirectoryPartAndSuffix) {
    const NameCase cases[] = {
        {kUTF8, "C:name", 2, -1},
        {kUTF8, "a\\b/c", 4, -1},
        {kUTF8, "name", 0, -1},
        {kUTF8, "", 0, -1},
        {kUTF8, "C:\\x.y", 3, 4},
        {kUTF8, "dir.x\\file.tar.gz", 6, 14},
        {kUTF8, "dir.x\\file", 6, -1},
        {kUTF8, "/tmp/a:b", 5, -1},  // a colon inside a name is no drive
        {kUTF8, "\\\\host\\share\\f.c", 13, 14},
        // GB18030 0x81 0x5C and BIG5 0xA5 0x5C are one character: the 0x5C is no separator.
        {kGB,
         "\x81\x5C"
         "b",
         0, -1},
        {kGB, "a\\\x81\x5C", 2, -1},
        {kGB, "\x81\x5C.txt", 0, 2},
        {kBIG5, "\xA5\x5C.txt", 0, 2},
        {kBIG5, "d\\\xA5\x5C\xA5\x5C", 2, -1},
        // The same bytes in UTF-8 are a malformed byte and a separator.
        {kUTF8,
         "\x81\x5C"
         "b",
         2, -1},
        {kUTF8, "\xA5\x5C.txt", 2, 2},
        // A four-byte GB18030 character, then a separator.
        {kGB, "\x81\x30\x81\x30\\n.e", 5, 6},
    };
    for (const NameCase& c : cases) {
        use_charset(c.charset);
        SCOPED_TRACE(testing::Message()
                     << "charset " << c.charset << " path " << testing::PrintToString(c.path));
        EXPECT_EQ(T_GetFileNamePathLength(c.path), c.dir_length);
        EXPECT_EQ(T_GetFileNameSuffixOffset(c.path), c.suffix);
        char out[64];
        // Filled with 'x' so that a missing terminator shows as extra text in the comparison.
        std::memset(out, 'x', sizeof out);
        T_GetFileNamePath(out, c.path);
        EXPECT_EQ(std::string(out), std::string(c.path, static_cast<size_t>(c.dir_length)));
    }
    EXPECT_EQ(T_GetFileNamePathLength(nullptr), 0);
    EXPECT_EQ(T_GetFileNameSuffixOffset(nullptr), -1);
    // Starts as "zz", so the check proves that a null path writes an empty string and does not
    // just leave the buffer alone.
    char out[4] = "zz";
    T_GetFileNamePath(out, nullptr);
    EXPECT_STREQ(out, "");
    T_GetFileNamePath(nullptr, "a/b");  // nothing to write to
}

struct EditCase {
    uint32_t charset;
    const char* before;
    // With 1 a separator is added even where none is wanted by default: "C:" becomes "C:/" and ""
    // becomes "/".
    int32_t force;
    // The added separator is '/', and none is added when the text already ends in one of either
    // kind.
    const char* appended;
    // Two trailing separators are taken from "a\b/c//", but one of the three in "C:\\\" remains,
    // and a lone "/" stays as it is.
    const char* stripped;
    // Each backslash that is a separator becomes '/', with the length unchanged; a 0x5C inside a
    // two-byte character is kept.
    const char* corrected;
};

TEST(PathText, SeparatorsAddedRemovedAndCorrected) {
    const EditCase cases[] = {
        {kUTF8, "C:", 0, "C:", "C:", "C:"},
        {kUTF8, "C:", 1, "C:/", "C:", "C:"},
        {kUTF8, "", 0, "", "", ""},
        {kUTF8, "", 1, "/", "", ""},
        {kUTF8, "a", 0, "a/", "a", "a"},
        {kUTF8, "a/", 0, "a/", "a", "a/"},
        {kUTF8, "a\\", 0, "a\\", "a", "a/"},
        {kUTF8, "C:\\\\\\", 0, "C:\\\\\\", "C:\\", "C:///"},
        {kUTF8, "C:/", 0, "C:/", "C:", "C:/"},
        {kUTF8, "\\\\", 0, "\\\\", "\\", "//"},
        {kUTF8, "/", 0, "/", "/", "/"},
        {kUTF8, "a\\b/c//", 0, "a\\b/c//", "a\\b/c", "a/b/c//"},
        {kGB, "a\x81\x5C", 0, "a\x81\x5C/", "a\x81\x5C", "a\x81\x5C"},
        {kGB, "\x81\x5C\\x", 0, "\x81\x5C\\x/", "\x81\x5C\\x", "\x81\x5C/x"},
        {kBIG5, "\xA5\x5C\\", 0, "\xA5\x5C\\", "\xA5\x5C", "\xA5\x5C/"},
        {kUTF8, "a\x81\x5C", 0, "a\x81\x5C", "a\x81", "a\x81/"},
    };
    for (const EditCase& c : cases) {
        use_charset(c.charset);
        SCOPED_TRACE(testing::Message()
                     << "charset " << c.charset << " path " << testing::PrintToString(c.before));
        // The functions edit in place, so the buffer needs room for one added separator, and the
        // text is copied in again before each call.
        char text[32];
        std::strcpy(text, c.before);
        T_AppendSubdirSymbol(text, c.force);
        EXPECT_STREQ(text, c.appended);
        std::strcpy(text, c.before);
        T_DeappendSubdirSymbol(text);
        EXPECT_STREQ(text, c.stripped);
        std::strcpy(text, c.before);
        // The same pointer must come back, which lets callers nest the call.
        EXPECT_EQ(T_CorrectSubdirSymbol(text), text);
        EXPECT_STREQ(text, c.corrected);
    }
    T_AppendSubdirSymbol(nullptr, 1);
    T_DeappendSubdirSymbol(nullptr);
    EXPECT_EQ(T_CorrectSubdirSymbol(nullptr), nullptr);
}

TEST(PathText, AbsoluteDevice) {
    // A drive letter followed by a separator gives 1; a drive alone, a drive with a relative name
    // or a leading separator gives -1; other texts give 0. A digit is no drive letter, so "1:\x"
    // gives 0.
    const std::pair<const char*, int32_t> cases[] = {
        {"C:\\x", 1}, {"c:/x", 1}, {"C:x", -1}, {"C:", -1},   {"\\x", -1},
        {"/x", -1},   {"x", 0},    {"", 0},     {"1:\\x", 0}, {":\\", 0},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(T_IsAbsoluteDevice(path), expected) << path;
    EXPECT_EQ(T_IsAbsoluteDevice(nullptr), 0);
}

// ---- the system boundary ----

class Paths : public TempTree {};

TEST_F(Paths, TrailByteIsNeverASeparatorOnDisk) {
    // In GB18030 the text names one directory whose name ends in the byte 0x5C.
    use_charset(kGB);
    const std::string gb = path("\x81\x5C");
    ASSERT_EQ(T_CreateDir(gb.c_str(), 0), 1) << prompt();
    struct stat st;
    // Asks the system directly with the raw bytes, so a library that turned the trail byte into
    // '/' on its way to the disk would be found out.
    EXPECT_EQ(stat(gb.c_str(), &st), 0);
    EXPECT_EQ(T_IsValidFilePath(gb.c_str(), 0xFFFFFFFFu), 1);
    // BIG5 the same.
    use_charset(kBIG5);
    const std::string big5 = path("\xA5\x5C");
    ASSERT_EQ(T_CreateDir(big5.c_str(), 0), 1) << prompt();
    EXPECT_EQ(stat(big5.c_str(), &st), 0);
    // In UTF-8 the same text is a directory "\x81" and a separator.
    use_charset(kUTF8);
    // E4 B8 80 is one complete UTF-8 character, so the 0x5C after it is a separator and "sub"
    // belongs inside that directory.
    const std::string utf8 = path("\xE4\xB8\x80\\sub");
    // The parent has to exist first, because T_CreateDir makes a single level.
    ASSERT_EQ(T_CreateDir(path("\xE4\xB8\x80").c_str(), 0), 1);
    ASSERT_EQ(T_CreateDir(utf8.c_str(), 0), 1) << prompt();
    EXPECT_EQ(stat(path("\xE4\xB8\x80/sub").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(Paths, DriveAndNetworkNamesAreRefused) {
    // A captured failure records the system's code (3 no such drive, 53 network name, 123 device
    // forms) with the path as text.
    struct Refused {
        const char* path;
        // The code expected from each of the three calls below, whichever of them meets the path.
        uint32_t system;
    };
    const Refused cases[] = {
        {"C:\\x", 3},
        {"c:x", 3},
        {"\\\\host\\share\\x", 53},
        {"//host/share", 53},
        {"\\\\?\\C:\\x", 123},
        {"\\\\.\\pipe\\p", 123},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.path);
        // The status pointer may be null when only the outcome matters; 0xFFFFFFFF asks for the
        // system's own code to be recorded.
        EXPECT_EQ(T_GetFileStatus(c.path, nullptr, 0xFFFFFFFFu), 0);
        EXPECT_EQ(T_GetLastError(), c.system);
        EXPECT_TRUE(prompt_has(c.path)) << prompt();
        EXPECT_EQ(T_CreateDir(c.path, 0), 0);
        EXPECT_EQ(T_GetLastError(), c.system);
        EXPECT_EQ(T_IsValidFilePath(c.path, 0xFFFFFFFFu), 0);
        EXPECT_EQ(T_GetLastError(), c.system == 3 ? 3u : c.system);
    }
    // Three or more leading separators are the root.
    EXPECT_EQ(T_IsValidFilePath("///tmp", 0xFFFFFFFFu), 1);
    EXPECT_EQ(T_IsValidFilePath("\\\\\\", 0xFFFFFFFFu), 1);
}

TEST_F(Paths, OverLongNamesFailWithTheirCodes) {
    // The name alone has 260 characters, so the whole path outgrows the library's 260-byte buffers
    // while staying far below PATH_MAX.
    const std::string long260 = path(std::string(260, 'n'));
    EXPECT_EQ(T_GetFileStatus(long260.c_str(), nullptr, 0xFFFFFFFFu), 0);
    EXPECT_EQ(T_GetLastError(), 17419u);
    EXPECT_EQ(T_ChangeDir(long260.c_str()), 0);
    // T_ChangeDir has its own code for this; the status call and the scanner record 17419.
    EXPECT_EQ(T_GetLastError(), 17420u);
    EXPECT_EQ(T_FindDirOpen(long260.c_str(), nullptr, 1, 1), nullptr);
    EXPECT_EQ(T_GetLastError(), 17419u);
    // Beyond the system's own limit the conversion refuses the name (206) and nothing is made.
    std::string beyond = root_;
    while (beyond.size() <= PATH_MAX) beyond += "/dddddddddddddddddddddddddddddddddddddddd";
    EXPECT_EQ(T_CreateDir(beyond.c_str(), 0), 0);
    EXPECT_EQ(T_GetLastError(), 206u);
    EXPECT_EQ(T_IsValidFilePath(beyond.c_str(), 0xFFFFFFFFu), 0);
    EXPECT_EQ(T_GetLastError(), 206u);
    EXPECT_EQ(T_IsValidFileName(beyond.c_str()), 0);
    // T_RemoveDir checks the length before any conversion, so it records 17419 here where
    // T_CreateDir gets 206.
    EXPECT_EQ(T_RemoveDir(beyond.c_str()), 0);
    EXPECT_EQ(T_GetLastError(), 17419u);
    // An empty root shows that no leading part of the long path was created on the way.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_), {}), 0);
}

// ---- queries ----

TEST_F(Paths, ValidPathReportsByCode) {
    write("file", "x");
    EXPECT_EQ(T_IsValidFilePath(root_.c_str(), 0xFFFFFFFFu), 1);
    for (const char* always : {"", ".", "\\", "/"}) EXPECT_EQ(T_IsValidFilePath(always, 0xFFFFFFFFu), 1);

    const std::string missing = path("missing");
    EXPECT_EQ(T_IsValidFilePath(missing.c_str(), 0xFFFFFFFFu), 0);
    EXPECT_EQ(T_GetLastError(), 3u);
    EXPECT_TRUE(prompt_has(missing)) << prompt();

    // The path exists but is a file. That has a fixed code, 17044, which wins over the code 17777
    // chosen by the caller.
    EXPECT_EQ(T_IsValidFilePath(path("file").c_str(), 17777), 0);
    EXPECT_EQ(T_GetLastError(), 17044u);

    // Any other system code is captured; without one the selected code is recorded.
    EXPECT_EQ(T_IsValidFilePath(path("missing/deeper").c_str(), 17777), 0);
    EXPECT_EQ(T_GetLastError(), 3u);
    EXPECT_EQ(T_IsValidFilePath(path("file/x").c_str(), 17777), 0);
    EXPECT_EQ(T_GetLastError(), 3u);

    // A null path is reported with a code of its own, separate from the 3 of a missing one.
    EXPECT_EQ(T_IsValidFilePath(nullptr, 0xFFFFFFFFu), 0);
    EXPECT_EQ(T_GetLastError(), 17420u);

    // Code 0 records nothing.
    T_SetLastError(12345, "before", nullptr, 0);
    // The record was set to 12345 just before, so any of these three calls that recorded something
    // would overwrite it.
    EXPECT_EQ(T_IsValidFilePath(missing.c_str(), 0), 0);
    EXPECT_EQ(T_IsValidFilePath(path("file").c_str(), 0), 0);
    EXPECT_EQ(T_IsValidFilePath(nullptr, 0), 0);
    EXPECT_EQ(T_GetLastError(), 12345u);

    EXPECT_EQ(T_IsValidFileName(path("file").c_str()), 1);
    // The four texts that T_IsValidFilePath accepts are refused here, as is the root directory:
    // this call wants an existing file.
    for (const char* never : {"", ".", "\\", "/"}) EXPECT_EQ(T_IsValidFileName(never), 0);
    EXPECT_EQ(T_IsValidFileName(root_.c_str()), 0);
    EXPECT_EQ(T_IsValidFileName(missing.c_str()), 0);
    EXPECT_EQ(T_IsValidFileName(nullptr), 0);
    // Still the value from before: T_IsValidFileName answers by its result only and records
    // nothing.
    EXPECT_EQ(T_GetLastError(), 12345u);
}

TEST_F(Paths, StatusHasRealIdentityAndModes) {
    write("data.bin", std::string(1234, 'd'));
    write("run.BAT", "@echo");
    write("ro.txt", "r");
    chmod(path("ro.txt").c_str(), 0444);
    mkdirs("dir");
    // A second hard link to the same file, which is why links is expected to be 2.
    ASSERT_EQ(link(path("data.bin").c_str(), path("second").c_str()), 0);
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
    // Set explicitly, because the umask may have changed the bits at creation.
    chmod(path("data.bin").c_str(), 0644);
    chmod(path("run.BAT").c_str(), 0644);

    struct stat st;
    ASSERT_EQ(stat(path("data.bin").c_str(), &st), 0);
    tagS_FileStatus s;
    ASSERT_EQ(T_GetFileStatus(path("data.bin").c_str(), &s, 0xFFFFFFFFu), 1) << prompt();
    EXPECT_EQ(s.inode, st.st_ino);
    EXPECT_EQ(s.links, 2u);
    EXPECT_EQ(s.size, 1234);
    EXPECT_EQ(s.modify_time, static_cast<uint64_t>(st.st_mtime));
    EXPECT_EQ(s.access_time, static_cast<uint64_t>(st.st_atime));
    EXPECT_NE(s.create_time, 0u);
    // This is octal 100666, a regular file with read and write for all three classes, although the
    // file on disk is 0644: the owner's access is repeated for group and others.
    EXPECT_EQ(s.mode, 0x81B6u);
    EXPECT_EQ(s.device, s.raw_device);
    EXPECT_EQ(s.user, 0u);
    EXPECT_TRUE(s.is_regular && s.can_read && s.can_write && !s.can_exec && !s.is_dir);

    struct ModeCase {
        const char* name;
        uint32_t mode;
    };
    // In octal these are 040777, 100777, 100444 and 010666. run.BAT is 0644 on disk and still gets
    // execute bits, so they come from its suffix; comparison with data.bin shows the difference.
    const ModeCase modes[] = {{"dir", 0x41FF}, {"run.BAT", 0x81FF}, {"ro.txt", 0x8124}, {"fifo", 0x11B6}};
    for (const ModeCase& m : modes) {
        ASSERT_EQ(T_GetFileStatus(path(m.name).c_str(), &s, 0xFFFFFFFFu), 1) << m.name;
        EXPECT_EQ(s.mode, m.mode) << m.name;
    }
    EXPECT_EQ(T_GetFileStatus(path("dir").c_str(), &s, 0), 1);
    EXPECT_TRUE(s.is_dir);
    EXPECT_EQ(s.size, 0);
    // Trailing separators are ignored.
    EXPECT_EQ(T_GetFileStatus((path("dir") + "\\/").c_str(), &s, 0), 1);
    EXPECT_TRUE(s.is_dir);
    EXPECT_EQ(T_GetFileStatus("/dev/null", &s, 0), 1);
    EXPECT_TRUE(s.is_char);

    EXPECT_EQ(T_GetFileStatus(path("none").c_str(), &s, 0xFFFFFFFFu), 0);
    // A missing name gives 2 here, where T_IsValidFilePath records 3 for the same situation.
    EXPECT_EQ(T_GetLastError(), 2u);
    EXPECT_TRUE(prompt_has(path("none"))) << prompt();
    T_SetLastError(12345, "before", nullptr, 0);
    EXPECT_EQ(T_GetFileStatus(path("none").c_str(), &s, 0), 0);
    EXPECT_EQ(T_GetLastError(), 12345u);
    EXPECT_EQ(T_GetFileStatus(nullptr, &s, 0xFFFFFFFFu), 0);
    EXPECT_EQ(T_GetLastError(), 17400u);
    // The location is copied from the prompt itself, so any line number passes; what is checked is
    // that "#38" follows the closing brace directly and ends the text.
    EXPECT_EQ(prompt(), "{" + prompt().substr(1, prompt().find('}') - 1) + "}#38");
    EXPECT_EQ(T_GetFileStatus("", &s, 0xFFFFFFFFu), 0);
    EXPECT_EQ(T_GetLastError(), 17400u);
}

TEST_F(Paths, FullPathResolvesByText) {
    write("f.txt", "x");
    mkdirs("b");
    ASSERT_EQ(T_ChangeDir(root_.c_str()), 1);
    char real[PATH_MAX];
    // The temporary directory may be reached through a symbolic link, while the current directory
    // is reported resolved; the expected texts are therefore built from the real path.
    ASSERT_NE(realpath(root_.c_str(), real), nullptr);
    const std::string here = real;
    char out[260];
    // "a" does not exist, so the ".." can only be taken away as text. The result ends in "/b/c", 4
    // characters more than the current directory, and the whole length is returned.
    EXPECT_EQ(T_GetFileFullPath("a/../b/./c", out), static_cast<int32_t>(here.size() + 4));
    EXPECT_EQ(std::string(out), here + "/b/c");
    // An existing file gives the length of its directory part.
    EXPECT_EQ(T_GetFileFullPath("f.txt", out), static_cast<int32_t>(here.size() + 1));
    EXPECT_EQ(std::string(out), here + "/f.txt");
    // The trailing separator is kept and turned into '/', so "/b/" adds 3.
    EXPECT_EQ(T_GetFileFullPath("b\\", out), static_cast<int32_t>(here.size() + 3));
    EXPECT_EQ(std::string(out), here + "/b/");
    EXPECT_EQ(T_GetFileFullPath(nullptr, out), static_cast<int32_t>(here.size()));
    EXPECT_EQ(std::string(out), here);
    // A ".." at the root stays at the root, doubled separators collapse and "y/.." cancels out,
    // which leaves "/x" with length 2.
    EXPECT_EQ(T_GetFileFullPath("/../..//x/./y/..", out), 2);
    EXPECT_STREQ(out, "/x");
    EXPECT_EQ(T_GetFileFullPath(std::string(300, 'q').c_str(), out), -1);
    EXPECT_EQ(T_GetLastError(), 17419u);
    EXPECT_EQ(T_GetFileFullPath("D:\\x", out), -1);
    EXPECT_EQ(T_GetLastError(), 3u);
    EXPECT_TRUE(prompt_has("D:\\x")) << prompt();
}

TEST_F(Paths, CurrentAndParentDirectory) {
    mkdirs("sub/deeper");
    char real[PATH_MAX];
    ASSERT_NE(realpath(root_.c_str(), real), nullptr);
    const std::string here = real;
    ASSERT_EQ(T_ChangeDir((root_ + "/sub/").c_str()), 1);
    char out[260];
    EXPECT_EQ(T_GetCurrentDir(out, sizeof out), out);
    EXPECT_EQ(std::string(out), here + "/sub");
    // With a null buffer the text is allocated, and the caller must give it back with T_MemFree.
    char* allocated = T_GetCurrentDir(nullptr, 0);
    ASSERT_NE(allocated, nullptr);
    EXPECT_EQ(std::string(allocated), here + "/sub");
    T_MemFree(allocated);
    // Only reports the parent; the current directory stays "sub", as the later change to "deeper"
    // depends on.
    EXPECT_EQ(T_GetParentDir(out, sizeof out), out);
    EXPECT_EQ(std::string(out), here);
    // A buffer of size 0 is an argument error (17400), while one that is merely too short for the
    // text gives 206.
    EXPECT_EQ(T_GetCurrentDir(out, 0), nullptr);
    EXPECT_EQ(T_GetLastError(), 17400u);
    EXPECT_EQ(T_GetCurrentDir(out, 3), nullptr);
    EXPECT_EQ(T_GetLastError(), 206u);

    EXPECT_EQ(T_ChangeDir("."), 1);
    EXPECT_EQ(T_ChangeDir(""), 1);
    EXPECT_EQ(T_ChangeDir("deeper"), 1);
    EXPECT_EQ(std::string(T_GetCurrentDir(out, sizeof out)), here + "/sub/deeper");
    EXPECT_EQ(T_ChangeDir("missing"), 0);
    EXPECT_EQ(T_GetLastError(), 2u);
    EXPECT_TRUE(prompt_has("missing")) << prompt();
    EXPECT_EQ(T_ChangeDir(nullptr), 0);
    EXPECT_EQ(T_GetLastError(), 17420u);

    // Moves to the directory part of a program's path; "prog" itself need not exist and is not
    // created by this test.
    EXPECT_EQ(T_GotoProgramDir((root_ + "/sub/prog").c_str()), 1);
    EXPECT_EQ(std::string(T_GetCurrentDir(out, sizeof out)), here + "/sub");
    EXPECT_EQ(T_GotoProgramDir("prog"), 1);  // a bare name stays
    EXPECT_EQ(std::string(T_GetCurrentDir(out, sizeof out)), here + "/sub");
    EXPECT_EQ(T_GotoProgramDir("/prog"), 1);
    EXPECT_EQ(std::string(T_GetCurrentDir(out, sizeof out)), "/");
    // The directory part alone has 300 characters, so it is refused for its length before anything
    // is looked up.
    EXPECT_EQ(T_GotoProgramDir((std::string(300, 'p') + "/x").c_str()), 0);
    EXPECT_EQ(T_GetLastError(), 17419u);
}

TEST_F(Paths, CreateDirReportsFailures) {
    // The second argument makes no difference to success here: 7 is accepted just as 0 is
    // elsewhere.
    EXPECT_EQ(T_CreateDir(path("new").c_str(), 7), 1);
    EXPECT_TRUE(exists("new"));
    EXPECT_EQ(T_CreateDir(path("new").c_str(), 0), 0);
    EXPECT_EQ(T_GetLastError(), 183u);
    EXPECT_TRUE(prompt_has(path("new"))) << prompt();
    // "a" is missing, so the call fails with 3 instead of creating the parents on the way.
    EXPECT_EQ(T_CreateDir(path("a/b").c_str(), 0), 0);
    EXPECT_EQ(T_GetLastError(), 3u);
    EXPECT_EQ(T_CreateDir(nullptr, 0), 0);
    EXPECT_EQ(T_GetLastError(), 17400u);
    EXPECT_EQ(T_CreateDir("", 0), 0);
    EXPECT_EQ(T_GetLastError(), 3u);
}

// ---- comparing paths ----

TEST_F(Paths, ContrastAndSameness) {
    mkdirs("x/y");
    write("x/a.txt", "a");
    write("x/b.txt", "b");
    write("x/A.txt", "A");
    tagS_ContrastFile c;
    const std::string a = path("x/a.txt"), b = path("x/b.txt");
    T_ContrastFile(a.c_str(), b.c_str(), &c);
    EXPECT_EQ(c.same_device, 1);
    EXPECT_EQ(c.same_dir, 1);
    EXPECT_EQ(c.same_file, 0);
    // The texts differ but lead to the same file, so the answer cannot come from comparing strings
    // alone.
    T_ContrastFile(a.c_str(), path("x/./a.txt").c_str(), &c);
    EXPECT_EQ(c.same_dir, 1);
    EXPECT_EQ(c.same_file, 1);
    T_ContrastFile(a.c_str(), path("x/y/../a.txt").c_str(), &c);
    EXPECT_EQ(c.same_file, 1);
    // Names differ by case only: different files here.
    T_ContrastFile(a.c_str(), path("x/./A.txt").c_str(), &c);
    EXPECT_EQ(c.same_dir, 1);
    EXPECT_EQ(c.same_file, 0);
    T_ContrastFile(path("x").c_str(), path("x/y/..").c_str(), &c);
    EXPECT_EQ(c.same_file, 1);
    T_ContrastFile(path("x").c_str(), a.c_str(), &c);
    EXPECT_EQ(c.same_device, 1);
    EXPECT_EQ(c.same_file, 0);
    T_ContrastFile(a.c_str(), path("missing").c_str(), &c);
    // The sum checks that all three flags are cleared when one side is missing, even the device
    // flag that the existing side could have supplied.
    EXPECT_EQ(c.same_device + c.same_dir + c.same_file, 0);
    T_ContrastFile("/dev/null", a.c_str(), &c);
    EXPECT_EQ(c.same_device, 0);
    T_ContrastFile(nullptr, a.c_str(), &c);
    EXPECT_EQ(c.same_device, 0);
    // A null result record must simply be accepted.
    T_ContrastFile(a.c_str(), a.c_str(), nullptr);

    EXPECT_EQ(T_IsSameFilePath(path("x").c_str(), path("x/y/../").c_str()), 1);
    EXPECT_EQ(T_IsSameFilePath(path("x").c_str(), path("x/y").c_str()), 0);
    // Equal texts count as the same path without a lookup, here with a name the test does not
    // create.
    EXPECT_EQ(T_IsSameFilePath("anything", "anything"), 1);
    EXPECT_EQ(T_IsSameFileName(a.c_str(), path("x/y/../a.txt").c_str()), 1);
    EXPECT_EQ(T_IsSameFileName(a.c_str(), b.c_str()), 0);
    // Both texts name the same directory, yet the answer is 0, because this call compares files;
    // T_IsSameFilePath is the one for directories.
    EXPECT_EQ(T_IsSameFileName(path("x").c_str(), path("x/.").c_str()), 0);
    EXPECT_EQ(T_IsSameFileDevice(a.c_str(), root_.c_str()), 1);
    // /proc is a file system of its own, so it has a different device from the temporary tree.
    EXPECT_EQ(T_IsSameFileDevice(a.c_str(), "/proc"), 0);
    EXPECT_EQ(T_IsSameFileDevice(a.c_str(), path("missing").c_str()), 0);

    // The first argument is the upper directory. The file in the second does not exist, so its
    // place is judged by the directory that holds it; a directory also lies under itself.
    EXPECT_EQ(T_UnderlieDir(root_.c_str(), path("x/y/file").c_str()), 1);
    EXPECT_EQ(T_UnderlieDir(path("x").c_str(), path("x/y").c_str()), 1);
    EXPECT_EQ(T_UnderlieDir(path("x").c_str(), path("x").c_str()), 1);
    EXPECT_EQ(T_UnderlieDir(path("x/y").c_str(), path("x").c_str()), 0);
    EXPECT_EQ(T_UnderlieDir(path("x/y").c_str(), path("x/a.txt").c_str()), 0);
    ASSERT_EQ(T_ChangeDir(path("x/y").c_str()), 1);
    // With "x/y" as the current directory, the empty text stands for it, both as the lower path
    // and, in the next check, as the upper one.
    EXPECT_EQ(T_UnderlieDir(path("x").c_str(), ""), 1);
    EXPECT_EQ(T_UnderlieDir("", "file"), 1);
    EXPECT_EQ(T_UnderlieDir(path("x").c_str(), nullptr), 0);
}

// ---- volumes ----

TEST_F(Paths, DeviceListAndFreeSpace) {
    char* block = nullptr;
    // Returns how many texts there are; with mode 0 the block holds them one after another, each
    // with its own terminator.
    const int32_t texts = T_GetFileDeviceList(0, &block);
    ASSERT_GE(texts, 2) << prompt();
    ASSERT_NE(block, nullptr);
    EXPECT_STREQ(block, "/");
    // Steps over the first text and its terminator to reach the second, which describes the first
    // volume.
    const char* second = block + std::strlen(block) + 1;
    EXPECT_EQ(std::string(second).substr(0, 2), "0:");
    EXPECT_NE(std::strstr(second, "\t1:"), nullptr);
    // The 3 skips the tab, the '1' and the ':', leaving the access text alone.
    const std::string access = std::string(std::strstr(second, "\t1:") + 3);
    EXPECT_TRUE(access == "WR" || access == "RO" || access == "WO" || access == "NA") << access;
    T_MemFree(block);
    EXPECT_EQ(T_GetFileDeviceList(1, &block), texts);
    const std::string lines = block;
    // In mode 1 line feeds stand between the texts and none follows the last, so two texts have
    // one line feed.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), texts - 1);
    EXPECT_EQ(lines.substr(0, 2), "/\n");
    T_MemFree(block);
    // Without a block pointer the call only counts, and there is nothing to free.
    EXPECT_EQ(T_GetFileDeviceList(0, nullptr), texts);

    uint32_t free_clusters = 0, cluster_bytes = 0;
    const uint32_t total = T_GetFileDeviceFree(root_.c_str(), &free_clusters, &cluster_bytes);
    EXPECT_GT(total, 0u);
    EXPECT_GT(cluster_bytes, 0u);
    EXPECT_LE(free_clusters, total);
    // A name that does not exist yet is measured on its volume.
    EXPECT_EQ(T_GetFileDeviceFree(path("not/yet").c_str(), &free_clusters, &cluster_bytes), total);
    EXPECT_EQ(T_GetFileDeviceFree(nullptr, &free_clusters, &cluster_bytes), 0u);
    EXPECT_EQ(T_GetLastError(), 17420u);
    EXPECT_EQ(T_GetFileDeviceFree(root_.c_str(), nullptr, &cluster_bytes), 0u);
    EXPECT_EQ(T_GetLastError(), 17400u);
    EXPECT_EQ(T_GetFileDeviceFree("C:\\", &free_clusters, &cluster_bytes), 0u);
    EXPECT_EQ(T_GetLastError(), 3u);
}

// ---- scanner and tree operations ----

class Trees : public TempTree {
  protected:
    // a.txt B.TXT c.log .hidden  sub/ (s1.txt, deep/(d1)) .git/(g)  link -> outside/  flink -> a.txt
    void build() {
        write("a.txt", "a");
        write("B.TXT", "b");
        write("c.log", "c");
        write(".hidden", "h");
        mkdirs("sub/deep");
        write("sub/s1.txt", "s");
        write("sub/deep/d1", "d");
        mkdirs(".git");
        write(".git/g", "g");
        mkdirs("outside");
        write("outside/keep", "k");
        // One link leads to a directory by its full path, the other to a file by a relative name,
        // so both sorts are met by scans, walks and removals.
        ASSERT_EQ(symlink(path("outside").c_str(), path("tree_link").c_str()), 0);
        ASSERT_EQ(symlink("a.txt", path("flink").c_str()), 0);
    }
    std::set<std::string> scan(const char* pattern, int files, int dirs) {
        // A set, because the order in which a directory lists its names is not fixed. Each name is
        // copied into it before the next one is fetched.
        std::set<std::string> names;
        tagHTDIR* h = T_FindDirOpen(root_.c_str(), pattern, files, dirs);
        EXPECT_NE(h, nullptr) << prompt();
        if (h == nullptr) return names;
        for (char* n = T_FindDirFirst(h); n != nullptr; n = T_FindDirNext(h)) names.insert(n);
        T_FindDirClose(h);
        return names;
    }
};

using Names = std::set<std::string>;

TEST_F(Trees, ScannerMatchesPatternsWithoutCase) {
    build();
    EXPECT_EQ(scan("*.txt", 1, 0), (Names{"a.txt", "B.TXT"}));
    EXPECT_EQ(scan("?.TxT", 1, 0), (Names{"a.txt", "B.TXT"}));
    // A null pattern means every name. The link to a directory counts as a file here, so it
    // appears in this list and not among the directories.
    EXPECT_EQ(scan(nullptr, 1, 0), (Names{"a.txt", "B.TXT", "c.log", ".hidden", "tree_link", "flink"}));
    // Directories: never those beginning with '.', never symbolic links.
    EXPECT_EQ(scan("*", 0, 1), (Names{"sub", "outside"}));
    // Six files, links included, and two directories; ".git" is left out.
    EXPECT_EQ(scan("*", 1, 1).size(), 8u);
    // A line feed ends the pattern and keeps only names without a dot.
    EXPECT_EQ(scan("*\nignored", 1, 1), (Names{"sub", "outside", "tree_link", "flink"}));
    EXPECT_EQ(scan("*", 0, 0), Names{});

    tagHTDIR* h = T_FindDirOpen(root_.c_str(), "*.log", 1, 0);
    ASSERT_NE(h, nullptr);
    // Unusable patterns fail and fall back to '*' with the flags kept.
    for (const char* bad : {"sub/*", "x\\y", "", "C:*"}) {
        EXPECT_EQ(T_FindDirReset(h, bad, 0, 1), 0) << bad;
        EXPECT_EQ(T_GetLastError(), 17400u);
    }
    // The limit lies between the two lengths tried: 81 characters are refused, and 80 are accepted
    // further down.
    EXPECT_EQ(T_FindDirReset(h, std::string(81, '*').c_str(), 0, 1), 0);
    Names all;
    for (char* n = T_FindDirFirst(h); n != nullptr; n = T_FindDirNext(h)) all.insert(n);
    // Six names are the files. The failed resets asked for directories instead, which would give
    // two, so the flags from the open are still in force.
    EXPECT_EQ(all.size(), 6u);
    EXPECT_EQ(T_FindDirReset(h, std::string(80, '*').c_str(), 0, 1), 1);
    EXPECT_EQ(T_FindDirReset(nullptr, "*", 1, 1), 1);
    // The line-feed rule stays for the life of the handle.
    EXPECT_EQ(T_FindDirReset(h, "*.txt\n", 1, 0), 1);
    EXPECT_NE(T_FindDirFirst(h), nullptr);
    EXPECT_EQ(T_FindDirReset(h, "*\n", 1, 0), 1);
    // This pattern has no line feed, yet only names without a dot come back: an earlier "*" with a
    // line feed still has its effect on the handle.
    EXPECT_EQ(T_FindDirReset(h, "*", 1, 0), 1);
    all.clear();
    for (char* n = T_FindDirFirst(h); n != nullptr; n = T_FindDirNext(h)) all.insert(n);
    EXPECT_EQ(all, (Names{"tree_link", "flink"}));
    T_FindDirClose(h);
    T_FindDirClose(nullptr);
    EXPECT_EQ(T_FindDirFirst(nullptr), nullptr);
    // A file in place of a directory is refused with 17044 and a missing one with 3, the same
    // codes T_IsValidFilePath uses.
    EXPECT_EQ(T_FindDirOpen(path("a.txt").c_str(), nullptr, 1, 1), nullptr);
    EXPECT_EQ(T_GetLastError(), 17044u);
    EXPECT_EQ(T_FindDirOpen(path("missing").c_str(), nullptr, 1, 1), nullptr);
    EXPECT_EQ(T_GetLastError(), 3u);
}

TEST_F(Trees, ScannerOfTheCurrentDirectory) {
    build();
    ASSERT_EQ(chdir(root_.c_str()), 0);
    // The cast gives all three elements one type; a bare nullptr among string literals would not
    // compile in this list.
    for (const char* dir : {static_cast<const char*>(nullptr), "", "."}) {
        tagHTDIR* h = T_FindDirOpen(dir, "*.txt", 1, 0);
        ASSERT_NE(h, nullptr);
        Names names;
        for (char* n = T_FindDirFirst(h); n != nullptr; n = T_FindDirNext(h)) names.insert(n);
        EXPECT_EQ(names, (Names{"a.txt", "B.TXT"}));
        T_FindDirClose(h);
    }
}

int32_t collect(void* data, const char* path) {
    // Copies the path into the caller's vector and returns 1, a positive result that lets the walk
    // go on.
    static_cast<std::vector<std::string>*>(data)->push_back(path);
    return 1;
}

TEST_F(Trees, WalkVisitsFilesNeverFollowsLinks) {
    build();
    std::vector<std::string> seen;
    EXPECT_EQ(T_TravelDir(root_.c_str(), collect, &seen), 2);
    std::sort(seen.begin(), seen.end());
    // ".git/g" is missing because directories that begin with a dot are not entered.
    // "outside/keep" appears once, through its own directory and not through tree_link, and both
    // links are reported as names.
    std::vector<std::string> expected = {path(".hidden"),     path("B.TXT"),      path("a.txt"),
                                         path("c.log"),       path("flink"),      path("outside/keep"),
                                         path("sub/deep/d1"), path("sub/s1.txt"), path("tree_link")};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected);

    // An empty directory: 1 and no call; a directory with only subdirectories: 2.
    mkdirs("empty/inner");
    seen.clear();
    EXPECT_EQ(T_TravelDir(path("empty/inner").c_str(), collect, &seen), 1);
    EXPECT_EQ(T_TravelDir(path("empty").c_str(), collect, &seen), 2);
    EXPECT_TRUE(seen.empty());

    // A result of 0 or less stops the walk and is returned.
    int calls = 0;
    // Has no captures, so that it converts to the plain function pointer the walk takes; the
    // counter travels through data instead.
    auto stop_at_second = [](void* data, const char*) -> int32_t {
        return ++*static_cast<int*>(data) == 2 ? -7 : 1;
    };
    EXPECT_EQ(T_TravelDir(root_.c_str(), stop_at_second, &calls), -7);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(T_TravelDir(root_.c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(T_TravelDir(path("missing").c_str(), collect, &seen), -1);
    EXPECT_EQ(T_TravelDir(nullptr, collect, &seen), -1);
    EXPECT_EQ(T_GetLastError(), 17420u);
}

TEST_F(Trees, WalkStopsWhereAPathOutgrowsTheLimit) {
    // Nested directories whose paths pass 260 bytes: the walk reports what it could reach and
    // stops with 17419 at the first directory it cannot hold.
    std::string relative = "deep";
    while (root_.size() + relative.size() < 300) relative += "/dddddddddddddddddddd";
    mkdirs(relative);
    write("deep/top.txt", "t");
    std::vector<std::string> seen;
    EXPECT_EQ(T_TravelDir(root_.c_str(), collect, &seen), -1);
    EXPECT_EQ(T_GetLastError(), 17419u);
    // The file in "deep" was reported although its subdirectories lead to the failure, so what was
    // delivered before a -1 stays delivered.
    EXPECT_EQ(seen, std::vector<std::string>{path("deep/top.txt")});
}

TEST_F(Trees, WalkOfAnUnreadableDirectoryFails) {
    if (geteuid() == 0) GTEST_SKIP() << "running as root: every directory can be read";
    mkdirs("locked/inner");
    write("locked/inner/f", "f");
    // Without any permission the directory can be seen in its parent but not opened.
    ASSERT_EQ(chmod(path("locked/inner").c_str(), 0), 0);
    std::vector<std::string> seen;
    EXPECT_EQ(T_TravelDir(path("locked").c_str(), collect, &seen), -1);
    EXPECT_EQ(T_GetLastError(), 5u);
    // The prompt names the inner directory where the walk failed, not the one it started from.
    EXPECT_TRUE(prompt_has(path("locked/inner"))) << prompt();
}

TEST_F(Trees, SearchFilesMatchesOneDirectory) {
    build();
    std::vector<std::string> seen;
    // The match ignores case and stays in this one directory, so "sub/s1.txt" is not reported.
    EXPECT_EQ(T_SearchFiles(root_.c_str(), "*.TXT", collect, &seen), 1);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{path("B.TXT"), path("a.txt")}));
    // Unlike the scanner, which reads a null pattern as every name, this call refuses it.
    EXPECT_EQ(T_SearchFiles(root_.c_str(), nullptr, collect, &seen), -1);
    EXPECT_EQ(T_GetLastError(), 17400u);
    EXPECT_EQ(T_SearchFiles(root_.c_str(), "*", nullptr, nullptr), 0);
    EXPECT_EQ(T_SearchFiles(path("missing").c_str(), "*", collect, &seen), -1);
    EXPECT_EQ(T_SearchFiles(root_.c_str(), "a/b", collect, &seen), -1);
}

TEST_F(Trees, DeleteFilesByPattern) {
    build();
    write("X.TMP", "x");
    write("y.tmp", "y");
    write("sub/z.tmp", "z");
    // Matches without regard to case, so "X.TMP" goes too, and does not descend, so "sub/z.tmp"
    // stays.
    EXPECT_EQ(T_DeleteFiles(root_.c_str(), "*.tmp"), 1);
    EXPECT_FALSE(exists("X.TMP"));
    EXPECT_FALSE(exists("y.tmp"));
    EXPECT_TRUE(exists("sub/z.tmp"));
    EXPECT_TRUE(exists("a.txt"));
    // A link is deleted as a name; its target stays.
    EXPECT_EQ(T_DeleteFiles(root_.c_str(), "flink"), 1);
    EXPECT_FALSE(exists("flink"));
    EXPECT_TRUE(exists("a.txt"));
    EXPECT_EQ(T_DeleteFiles(nullptr, "*"), 0);
    EXPECT_EQ(T_GetLastError(), 17400u);
    EXPECT_EQ(T_DeleteFiles(root_.c_str(), nullptr), 0);
    EXPECT_EQ(T_GetLastError(), 17400u);
    EXPECT_EQ(T_DeleteFiles(path("missing").c_str(), "*"), 0);
}

TEST_F(Trees, RemovalLeavesLinkTargetsAlone) {
    build();
    ASSERT_EQ(symlink(path("outside").c_str(), path("sub/deep/inner_link").c_str()), 0);
    // A link given itself is not a directory: nothing happens.
    EXPECT_EQ(T_RemoveDir(path("tree_link").c_str()), 1);
    EXPECT_TRUE(exists("tree_link"));
    EXPECT_TRUE(exists("outside/keep"));

    // The tree being removed contains a link to "outside"; the link must go as a name, without its
    // target being emptied.
    EXPECT_EQ(T_RemoveDir(path("sub").c_str()), 1) << prompt();
    EXPECT_FALSE(exists("sub"));
    EXPECT_TRUE(exists("outside/keep"));

    // Emptying the whole tree removes hidden directories and links, never what links point to.
    mkdirs("keepout");
    write("keepout/precious", "p");
    ASSERT_EQ(symlink(path("keepout").c_str(), path("outside/to_keepout").c_str()), 0);
    // Empties a directory that itself holds a link, so the link must be deleted and "keepout" left
    // whole.
    EXPECT_EQ(T_CleanseDir(path("outside").c_str()), 1);
    EXPECT_FALSE(exists("outside/keep"));
    EXPECT_FALSE(exists("outside/to_keepout"));
    EXPECT_TRUE(exists("keepout/precious"));

    EXPECT_EQ(T_RemoveDir(path(".git").c_str()), 1);
    EXPECT_FALSE(exists(".git"));
    // A hidden directory below the one given must be removed as well. A removal that listed names
    // the way the scanner does would miss it and then fail on a directory that is not empty.
    mkdirs("h/.svn/x");
    EXPECT_EQ(T_RemoveDir(path("h").c_str()), 1) << prompt();
    EXPECT_FALSE(exists("h"));
}

TEST_F(Trees, RemoveDirNeverTouchesTheCurrentDirectory) {
    build();
    ASSERT_EQ(chdir(root_.c_str()), 0);
    // Names for the current directory or its parent are passed over with a result of 1; the checks
    // below show that the files are still there.
    for (const char* here : {".", "..", "", "./", ".\\"}) EXPECT_EQ(T_RemoveDir(here), 1) << here;
    EXPECT_EQ(T_RemoveDir(nullptr), 1);
    EXPECT_EQ(T_RemoveDir(path("missing").c_str()), 1);
    EXPECT_EQ(T_RemoveDir(path("a.txt").c_str()), 1);
    EXPECT_TRUE(exists("a.txt"));
    EXPECT_TRUE(exists("sub/deep/d1"));
    // T_CleanseDir reports a missing directory, where T_RemoveDir treats it as already done.
    EXPECT_EQ(T_CleanseDir(path("missing").c_str()), 0);
    EXPECT_EQ(T_GetLastError(), 3u);
    EXPECT_EQ(T_CleanseDir(nullptr), 0);
    EXPECT_EQ(T_GetLastError(), 17420u);
}

TEST_F(Trees, NamesWithABackslashAreNeverTakenForOthers) {
    // "a\\b.tmp" in the directory would read as a/b.tmp: it is refused, and a/b.tmp stays.
    use_charset(kUTF8);
    mkdirs("a");
    write("a/b.tmp", "keep");
    // On Linux the backslash is an ordinary character in a name, so this makes one file in the
    // root, next to directory "a".
    write("a\\b.tmp", "odd");
    EXPECT_EQ(T_DeleteFiles(root_.c_str(), "*.tmp"), 0);
    EXPECT_EQ(T_GetLastError(), 17400u);
    EXPECT_TRUE(prompt_has("a\\b.tmp")) << prompt();
    EXPECT_EQ(read("a/b.tmp"), "keep");
    // Removing the whole tree meets the same odd name and must stop with a failure, again without
    // touching a/b.tmp.
    EXPECT_EQ(T_RemoveDir(root_.c_str()), 0);
    EXPECT_EQ(read("a/b.tmp"), "keep");
    // In GB18030 a trail byte 0x5C is part of its character: such a name is deleted normally.
    use_charset(kGB);
    write("\x81\x5C.tmp", "gb");
    // Removed through the system directly: after 'a' the 0x5C is a separator in GB18030 too, so
    // this name would make the next deletion fail as before.
    ASSERT_EQ(unlink(path("a\\b.tmp").c_str()), 0);
    EXPECT_EQ(T_DeleteFiles(root_.c_str(), "*.tmp"), 1) << prompt();
    EXPECT_FALSE(exists("\x81\x5C.tmp"));
    EXPECT_TRUE(exists("a/b.tmp"));
}

TEST_F(Trees, RemovalReportsWhatItCannotRemove) {
    if (geteuid() == 0) GTEST_SKIP() << "running as root: permissions do not stop a removal";
    mkdirs("fixed/inner");
    write("fixed/inner/f", "f");
    // Mode 0555 lets the directory be listed but not changed, so the removal finds the file and
    // then fails to delete it.
    ASSERT_EQ(chmod(path("fixed/inner").c_str(), 0555), 0);
    EXPECT_EQ(T_RemoveDir(path("fixed").c_str()), 0);
    EXPECT_EQ(T_GetLastError(), 5u);
    // The record names the file that could not be deleted, not the directory passed in.
    EXPECT_TRUE(prompt_has(path("fixed/inner/f"))) << prompt();
    EXPECT_TRUE(exists("fixed/inner/f"));
}

}  // namespace
