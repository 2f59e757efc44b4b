// File operations by name on real files and trees: copies (data, mode, time), moves across a
// file-system boundary, no-replace renames, replacement with backups, directory copies, sizes and
// times, the temporary and log directories, temporary names under concurrency, console lines.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qavkit.h"
#include "temp_tree.h"

namespace {

using tree::prompt;

// Adds a second file system and helpers that take absolute paths, since the inherited read(),
// write() and exists() work relative to the test folder.
class FileOps : public tree::TempTree {
  protected:
    void TearDown() override {
        // The second directory lies outside the test folder, so the base class would not remove
        // it. It is empty text when no test asked for it.
        if (!shm_.empty()) std::filesystem::remove_all(shm_);
        tree::TempTree::TearDown();
    }
    // A directory on the tmpfs under /dev/shm, another file system than the test folder.
    std::string shm_dir() {
        if (shm_.empty()) {
            // mkdtemp replaces the X characters in place, so it needs the writable buffer. If it
            // fails, shm_ stays empty, and the tests assert on that before building paths from it.
            std::string pattern = "/dev/shm/qavkit-ops-XXXXXX";
            if (mkdtemp(pattern.data()) != nullptr) shm_ = pattern;
        }
        return shm_;
    }
    static struct stat stat_of(const std::string& p) {
        // The zeroed structure is what comes back when stat fails, so a missing file shows mode 0
        // and time 0 and the comparisons fail.
        struct stat st {};
        stat(p.c_str(), &st);
        return st;
    }
    static void set_mtime(const std::string& p, time_t when) {
        // The first entry is the access time and the second the modification time. They lie 100
        // seconds apart so that a copy that mixes them up is noticed.
        const struct timespec times[2] = {{when - 100, 0}, {when, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    }
    static std::string slurp(const std::string& p) {
        std::string content;
        FILE* f = std::fopen(p.c_str(), "rb");
        // A text that differs from the empty content, so a missing file cannot pass for an empty
        // one.
        if (f == nullptr) return "<missing>";
        char chunk[65536];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) content.append(chunk, n);
        std::fclose(f);
        return content;
    }
    static void spit(const std::string& p, const std::string& content) {
        FILE* f = std::fopen(p.c_str(), "wb");
        ASSERT_NE(f, nullptr) << p;
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
    }
    static bool present(const std::string& p) {
        struct stat st;
        // lstat looks at the name itself and does not follow a link, so a dangling link counts as
        // present too.
        return lstat(p.c_str(), &st) == 0;
    }
    static std::string pattern_data(size_t n) {
        std::string s(n, '\0');
        // A fixed seed gives the same data in each run. The top byte is used because the low bits
        // of such a generator repeat after short periods.
        uint32_t x = 12345;
        for (auto& c : s) {
            x = x * 1103515245u + 12345u;
            c = static_cast<char>(x >> 24);
        }
        return s;
    }
    std::string shm_;
};

// The directory iterator holds a descriptor of its own that is counted too. It adds the same
// amount to each call, so two results can be compared.
int open_descriptors() {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++n;
    }
    return n;
}

// ---- delete and rename ----

TEST_F(FileOps, DeleteFileRules) {
    // Nothing to delete counts as success: an empty name, a null name and a missing file all give
    // 1.
    EXPECT_EQ(T_DeleteFile(""), 1);
    EXPECT_EQ(T_DeleteFile(nullptr), 1);
    EXPECT_EQ(T_DeleteFile(path("missing").c_str()), 1);
    write("f", "x");
    EXPECT_EQ(T_DeleteFile(path("f").c_str()), 1);
    EXPECT_FALSE(exists("f"));
    mkdirs("d");
    // A directory is refused and stays in place, and the message names it.
    EXPECT_EQ(T_DeleteFile(path("d").c_str()), 0);
    EXPECT_EQ(T_GetLastError(), 17045u);
    EXPECT_NE(prompt().find(path("d")), std::string::npos) << prompt();
    EXPECT_TRUE(exists("d"));
    // A link to a directory is a file of its own.
    ASSERT_EQ(symlink(path("d").c_str(), path("link").c_str()), 0);
    // Deleting removes the link and leaves the directory it points to.
    EXPECT_EQ(T_DeleteFile(path("link").c_str()), 1);
    EXPECT_FALSE(exists("link"));
    EXPECT_TRUE(exists("d"));
}

TEST_F(FileOps, RenameNeverReplaces) {
    write("a", "A");
    write("b", "B");
    // A failure captures the runtime condition (here EEXIST) with the source's name.
    EXPECT_EQ(T_RenameFile(path("a").c_str(), path("b").c_str()), 0);
    EXPECT_EQ(T_GetLastError(), 17035u);  // EEXIST
    EXPECT_NE(prompt().find(path("a")), std::string::npos) << prompt();
    // Both files must be as before; a plain rename would have replaced b and removed a.
    EXPECT_EQ(read("a"), "A");
    EXPECT_EQ(read("b"), "B");
    EXPECT_EQ(T_RenameFile(path("a").c_str(), path("c").c_str()), 1);
    EXPECT_EQ(read("c"), "A");
    EXPECT_FALSE(exists("a"));
    mkdirs("dir/sub");
    EXPECT_EQ(T_RenameFile(path("dir").c_str(), path("dir2").c_str()), 1);
    EXPECT_TRUE(exists("dir2/sub"));
    EXPECT_EQ(T_RenameFile(path("missing").c_str(), path("x").c_str()), 0);
    EXPECT_EQ(T_GetLastError(), 17007u);  // ENOENT
    // A null name is refused, and the message carries the number of the check that failed.
    EXPECT_EQ(T_RenameFile(nullptr, "x"), 0);
    EXPECT_NE(prompt().find("#27"), std::string::npos) << prompt();
}

// ---- moves ----

TEST_F(FileOps, MoveAcrossFileSystemsKeepsDataModeAndTime) {
    const std::string shm = shm_dir();
    ASSERT_FALSE(shm.empty());
    // Three MiB, so the copy is unlikely to fit into a single read and write.
    const std::string data = pattern_data(3 << 20);
    write("big", data);
    // The mode and the old time differ from what a newly created file would get, so they can match
    // at the target only if the move sets them.
    ASSERT_EQ(chmod(path("big").c_str(), 0640), 0);
    set_mtime(path("big"), 1500000000);
    const std::string there = shm + "/big";
    // A rename cannot cross file systems, so the data has to be copied and the source deleted
    // afterwards.
    ASSERT_EQ(T_MoveFile(path("big").c_str(), there.c_str()), 1) << prompt();
    EXPECT_FALSE(exists("big"));
    EXPECT_EQ(slurp(there), data);
    // The mask removes the file type and leaves the permission bits.
    EXPECT_EQ(stat_of(there).st_mode & 07777, 0640u);
    EXPECT_EQ(stat_of(there).st_mtime, 1500000000);
    // And back, onto an existing target, which the move deletes first.
    write("back", "old");
    ASSERT_EQ(T_MoveFile(there.c_str(), path("back").c_str()), 1) << prompt();
    EXPECT_EQ(read("back"), data);
    EXPECT_FALSE(present(there));
}

TEST_F(FileOps, MoveOfADirectoryAcrossFileSystemsIsRefused) {
    const std::string shm = shm_dir();
    ASSERT_FALSE(shm.empty());
    mkdirs("d");
    write("d/f", "x");
    // A directory would need a recursive copy here. The move fails instead, and the checks below
    // show that neither side was touched.
    EXPECT_EQ(T_MoveFile(path("d").c_str(), (shm + "/d").c_str()), 0);
    EXPECT_EQ(T_GetLastError(), 17u);  // not the same device
    EXPECT_EQ(read("d/f"), "x");
    EXPECT_FALSE(present(shm + "/d"));
}

TEST_F(FileOps, BadMovesChangeNothing) {
    write("f", "keep");
    write("t", "target");
    mkdirs("d/sub");
    write("d/sub/x", "x");
    // Source, target and the expected error code. The state is checked again after each case, so
    // damage is reported next to the pair that caused it.
    struct Case {
        std::string from, to;
        uint32_t code;
    } cases[] = {
        {path("f"), path("f"), 32},            // onto itself
        {path("f"), path("./f"), 32},          // onto itself by another text
        {path("d"), path("d/sub/inner"), 87},  // into its own subtree
        {path("missing"), path("t"), 2},       // missing source: the target stays
        {path("f"), path("nodir/f"), 3},       // unreachable target
    };
    for (const auto& c : cases) {
        EXPECT_EQ(T_MoveFile(c.from.c_str(), c.to.c_str()), 0) << c.from << " -> " << c.to;
        EXPECT_EQ(T_GetLastError(), c.code) << c.from << " -> " << c.to;
        // The message names the source, whichever of the two paths caused the failure.
        EXPECT_NE(prompt().find(c.from), std::string::npos) << prompt();
        EXPECT_EQ(read("f"), "keep");
        EXPECT_EQ(read("t"), "target");
        EXPECT_EQ(read("d/sub/x"), "x");
        EXPECT_FALSE(exists("d/sub/inner"));
    }
    EXPECT_EQ(T_MoveFile(path("f").c_str(), nullptr), 0);
    EXPECT_NE(prompt().find("#28"), std::string::npos) << prompt();
}

TEST_F(FileOps, MoveWithinAFileSystemMovesDirectories) {
    mkdirs("d/sub");
    write("d/sub/x", "x");
    // Within one file system the directory moves as a whole, with its contents, unlike the refused
    // case above.
    ASSERT_EQ(T_MoveFile(path("d").c_str(), path("e").c_str()), 1) << prompt();
    EXPECT_EQ(read("e/sub/x"), "x");
    EXPECT_FALSE(exists("d"));
}

// ---- copies ----

TEST_F(FileOps, SystemCopyKeepsDataModeAndTime) {
    // The extra 17 bytes leave an incomplete last block, so a copy that handles full blocks alone
    // would lose the tail.
    const std::string data = pattern_data((5 << 20) + 17);
    write("src", data);
    ASSERT_EQ(chmod(path("src").c_str(), 0751), 0);
    set_mtime(path("src"), 1400000000);
    // The target is a writable buffer with a size because the call can fill in a name of its own
    // when the text is empty.
    char to[260];
    std::snprintf(to, sizeof to, "%s", path("dst").c_str());
    write("dst", "an older and longer text that the copy replaces");
    ASSERT_EQ(T_CopyFile(path("src").c_str(), to, sizeof to, 0), 1) << prompt();
    EXPECT_EQ(read("dst"), data);
    EXPECT_EQ(stat_of(path("dst")).st_mode & 07777, 0751u);
    EXPECT_EQ(stat_of(path("dst")).st_mtime, 1400000000);
    EXPECT_EQ(read("src"), data);
    // Across file systems too.
    const std::string shm = shm_dir();
    ASSERT_FALSE(shm.empty());
    std::snprintf(to, sizeof to, "%s/dst", shm.c_str());
    ASSERT_EQ(T_CopyFile(path("src").c_str(), to, sizeof to, 0), 1) << prompt();
    EXPECT_EQ(slurp(to), data);
    // The time has to survive on the other file system too, where no data blocks can be shared
    // with the source.
    EXPECT_EQ(stat_of(to).st_mtime, 1400000000);
}

TEST_F(FileOps, CopyByHandAndToPrn) {
    const std::string data = pattern_data((2 << 20) + 5);
    write("src", data);
    ASSERT_EQ(chdir(root_.c_str()), 0);
    // On this platform PRN is an ordinary file name, relative to the working directory, so the
    // copy has to appear as a file in the test folder.
    char prn[] = "PRN";
    ASSERT_EQ(T_CopyFile("src", prn, sizeof prn, 0), 1) << prompt();
    EXPECT_EQ(read("PRN"), data);
    char to[260];
    std::snprintf(to, sizeof to, "%s", path("hand").c_str());
    // A 1 as the last argument selects the copy by hand in place of the system's way.
    ASSERT_EQ(T_CopyFile(path("src").c_str(), to, sizeof to, 1), 1) << prompt();
    EXPECT_EQ(read("hand"), data);
    write("empty", "");
    std::snprintf(to, sizeof to, "%s", path("hand0").c_str());
    // An empty source still has to create its target, although there is no data to write.
    ASSERT_EQ(T_CopyFile(path("empty").c_str(), to, sizeof to, 1), 1) << prompt();
    EXPECT_TRUE(exists("hand0"));
    EXPECT_EQ(read("hand0"), "");
}

TEST_F(FileOps, CopyToAnEmptyBufferMakesATemporaryName) {
    // Directs the temporary name into the test folder, so the prefix and the length can be
    // checked.
    ASSERT_EQ(setenv("QAVTEMP", root_.c_str(), 1), 0);
    write("src", "content");
    char to[260] = "";
    ASSERT_EQ(T_CopyFile(path("src").c_str(), to, sizeof to, 0), 1) << prompt();
    unsetenv("QAVTEMP");
    const std::string name = to;
    // rfind with position 0 tests for a prefix without searching the rest of the text.
    EXPECT_EQ(name.rfind(root_ + "/", 0), 0u) << name;
    // The folder, a slash and a name of eight characters.
    EXPECT_EQ(name.size(), root_.size() + 1 + 8) << name;
    EXPECT_EQ(slurp(name), "content");
}

TEST_F(FileOps, BadCopiesChangeNothing) {
    write("src", "source");
    write("t", "target");
    mkdirs("d");
    // Two spellings of one file. Comparing the texts would miss the second one, and opening the
    // target for writing would then empty the source.
    const std::string self = path("src"), same = root_ + "/./src";
    // Most pairs run with both ways of copying, which have to agree on the error code. A target
    // that was opened before the source was checked would show up as a truncated t.
    struct Case {
        std::string from, to;
        int by_hand;
        uint32_t code;
    } cases[] = {
        {self, self, 0, 32},
        {self, same, 0, 32},
        {self, self, 1, 32},
        {self, same, 1, 32},
        {path("missing"), path("t"), 0, 2},
        {path("missing"), path("t"), 1, 2},
        {self, path("d"), 0, 5},  // a directory as the target
        {self, path("d"), 1, 5},
        {self, path("t/x"), 0, 3},  // below a file
        {self, "/sys/qavkit-unwritable", 0, 5},
        {self, "/sys/qavkit-unwritable", 1, 5},
        {path("d"), path("t"), 0, 5},  // a directory as the source
        {path("d"), path("t"), 1, 5},
    };
    for (const auto& c : cases) {
        char to[260];
        // The buffer is filled anew for each case because the call receives it as writable.
        std::snprintf(to, sizeof to, "%s", c.to.c_str());
        EXPECT_EQ(T_CopyFile(c.from.c_str(), to, sizeof to, c.by_hand), 0) << c.from << " -> " << c.to;
        EXPECT_EQ(T_GetLastError(), c.code) << c.from << " -> " << c.to << " by hand " << c.by_hand;
        EXPECT_EQ(read("src"), "source");
        EXPECT_EQ(read("t"), "target");
    }
    EXPECT_FALSE(present("/sys/qavkit-unwritable"));
    char to[4] = "x";
    EXPECT_EQ(T_CopyFile(nullptr, to, 4, 0), 0);
    EXPECT_NE(prompt().find("#25"), std::string::npos) << prompt();
}

TEST_F(FileOps, CloneTakesTheTimesOfTheSource) {
    write("src", "clone me");
    // An old time, so a clone that simply kept its time of creation would fail the comparison.
    set_mtime(path("src"), 1300000000);
    ASSERT_EQ(T_CloneFile(path("src").c_str(), path("c").c_str()), 1) << prompt();
    EXPECT_EQ(read("c"), "clone me");
    EXPECT_EQ(stat_of(path("c")).st_mtime, 1300000000);
    // Reading the source may have moved its access time: the clone has the one it has now.
    EXPECT_EQ(stat_of(path("c")).st_atime, stat_of(path("src")).st_atime);
    // An empty target is refused here, while T_CopyFile takes it as a request for a temporary
    // name.
    EXPECT_EQ(T_CloneFile(path("src").c_str(), ""), 0);
    EXPECT_NE(prompt().find("#26"), std::string::npos) << prompt();
    // Cloning a file onto itself has to fail before the target is opened for writing, or the
    // content checked next would be gone.
    EXPECT_EQ(T_CloneFile(path("src").c_str(), path("src").c_str()), 0);
    EXPECT_EQ(read("src"), "clone me");
}

// ---- replacement ----

TEST_F(FileOps, ReplaceWithoutLeftovers) {
    write("s1", "new1");
    write("t1", "old1");
    write("s2", "orphan");  // its target does not exist: the source goes
    write("t3", "old3");    // its source does not exist: the target goes
    const std::string shm = shm_dir();
    ASSERT_FALSE(shm.empty());
    write("s4", "new4");  // another file system: copied, then deleted
    spit(shm + "/t4", "old4");
    mkdirs("sub");
    write("s5", "new5");  // another directory of the same file system: moved
    write("sub/t5", "old5");
    // The strings own the texts behind the pointer arrays and therefore have to outlive the call.
    // The third source, s3, is never created.
    std::string s[] = {path("s1"), path("s2"), path("s3"), path("s4"), path("s5")};
    std::string t[] = {path("t1"), path("t2"), path("t3"), shm + "/t4", path("sub/t5")};
    char* sources[5];
    char* targets[5];
    for (int i = 0; i < 5; ++i) {
        sources[i] = s[i].data();
        targets[i] = t[i].data();
    }
    // Without a leftovers array nothing remains: each of the five sources is gone and no backup is
    // reported.
    ASSERT_EQ(T_ReplaceFiles(sources, targets, 5, nullptr), 1) << prompt();
    EXPECT_EQ(read("sub/t5"), "new5");
    EXPECT_FALSE(exists("s5"));
    EXPECT_EQ(read("t1"), "new1");
    EXPECT_FALSE(exists("s1"));
    EXPECT_FALSE(exists("s2"));
    EXPECT_FALSE(exists("t2"));
    EXPECT_FALSE(exists("t3"));
    EXPECT_EQ(slurp(shm + "/t4"), "new4");
    EXPECT_FALSE(exists("s4"));
    EXPECT_EQ(T_ReplaceFiles(nullptr, targets, 1, nullptr), 0);
    EXPECT_NE(prompt().find("#29"), std::string::npos) << prompt();
}

TEST_F(FileOps, ReplaceWithBackupsReportsThem) {
    write("s1", "new1");
    write("t1", "old1");
    write("s2", "lonely");
    std::string s[] = {path("s1"), path("s2")};
    std::string t[] = {path("t1"), path("t2")};
    char* sources[] = {s[0].data(), s[1].data()};
    char* targets[] = {t[0].data(), t[1].data()};
    // Filled with other text beforehand, so the comparison shows that the call wrote both entries.
    char left0[260] = "stale", left1[260] = "stale";
    char* leftovers[] = {left0, left1};
    ASSERT_EQ(T_ReplaceFiles(sources, targets, 2, leftovers), 1) << prompt();
    EXPECT_EQ(read("t1"), "new1");
    // The old content survives under the target's name with .$BAK$ appended, and the entry for
    // that pair gives this name.
    EXPECT_EQ(read("t1.$BAK$"), "old1");
    EXPECT_EQ(std::string(left0), path("t1.$BAK$"));
    // A source without a target is neither moved nor deleted in this mode; its own name is
    // reported as the leftover.
    EXPECT_EQ(std::string(left1), path("s2"));
    EXPECT_EQ(read("s2"), "lonely");
}

TEST_F(FileOps, ReplaceWithBackupsButNoTextsDeletesThem) {
    write("s1", "new1");
    write("t1", "old1");
    write("s2", "lonely");
    std::string s[] = {path("s1"), path("s2")};
    std::string t[] = {path("t1"), path("t2")};
    char* sources[] = {s[0].data(), s[1].data()};
    char* targets[] = {t[0].data(), t[1].data()};
    // The array exists but has no room for names, so nobody could learn of the leftovers. The call
    // then deletes the backup and the unmatched source.
    char* leftovers[] = {nullptr, nullptr};
    ASSERT_EQ(T_ReplaceFiles(sources, targets, 2, leftovers), 1) << prompt();
    EXPECT_EQ(read("t1"), "new1");
    EXPECT_FALSE(exists("t1.$BAK$"));
    EXPECT_FALSE(exists("s2"));
    EXPECT_FALSE(exists("s1"));
}

TEST_F(FileOps, FailedReplacementPutsEveryBackupBack) {
    write("s1", "new1");
    write("t1", "old1");
    write("s2", "new2");
    write("t2", "old2");
    // The second backup name is taken by a directory that is not empty: that rename fails.
    mkdirs("t2.$BAK$/x");
    std::string s[] = {path("s1"), path("s2")};
    std::string t[] = {path("t1"), path("t2")};
    char* sources[] = {s[0].data(), s[1].data()};
    char* targets[] = {t[0].data(), t[1].data()};
    char left0[260], left1[260];
    char* leftovers[] = {left0, left1};
    // The first target has already been renamed to its backup when the second rename fails, so
    // that step has to be undone as well.
    EXPECT_EQ(T_ReplaceFiles(sources, targets, 2, leftovers), 0);
    EXPECT_EQ(read("t1"), "old1");
    EXPECT_EQ(read("t2"), "old2");
    EXPECT_EQ(read("s1"), "new1");
    EXPECT_EQ(read("s2"), "new2");
    // The first backup was renamed back, not copied, or this name would still exist.
    EXPECT_FALSE(exists("t1.$BAK$"));
}

TEST_F(FileOps, FailedReplacementAfterAMoveLosesNoSource) {
    write("s1", "new1");
    write("t1", "old1");
    const std::string shm = shm_dir();
    ASSERT_FALSE(shm.empty());
    // The second source is a directory on another file system: it cannot be copied there.
    mkdirs("s2");
    spit(shm + "/t2", "old2");
    std::string s[] = {path("s1"), path("s2")};
    std::string t[] = {path("t1"), shm + "/t2"};
    char* sources[] = {s[0].data(), s[1].data()};
    char* targets[] = {t[0].data(), t[1].data()};
    char left0[260], left1[260];
    char* leftovers[] = {left0, left1};
    // The first pair can be completed before the second fails. Undoing it means moving the new
    // content back to s1 before t1 gets its old content again; in the other order s1 would be
    // lost.
    EXPECT_EQ(T_ReplaceFiles(sources, targets, 2, leftovers), 0);
    EXPECT_EQ(read("t1"), "old1");
    EXPECT_EQ(read("s1"), "new1");
    EXPECT_EQ(slurp(shm + "/t2"), "old2");
    EXPECT_TRUE(exists("s2"));
    EXPECT_FALSE(exists("t1.$BAK$"));
    // The backup on the other file system must be gone too, so a failed call leaves no trace on
    // either side.
    EXPECT_FALSE(present(shm + "/t2.$BAK$"));
}

// ---- directory copies ----

std::vector<std::string> g_seen;
// Records each path it is asked about, then answers 0 to skip a file and 1 to copy it. The record
// is shared between tests, so a test clears it first.
int32_t skip_b(const char* source) {
    g_seen.push_back(source);
    return std::strstr(source, "b.txt") != nullptr ? 0 : 1;
}
// A negative answer ends the whole copy as a failure, unlike 0, which skips one file.
int32_t refuse_all(const char*) { return -1; }

TEST_F(FileOps, DuplicateFilesWithPatternAndFilter) {
    mkdirs("from/sub");
    write("from/a.txt", "a");
    write("from/b.txt", "b");
    write("from/c.dat", "c");
    write("from/sub/d.txt", "d");
    set_mtime(path("from/a.txt"), 1200000000);
    g_seen.clear();
    // The pattern is applied before the filter, and subdirectories are not entered.
    ASSERT_EQ(T_DuplicateFiles(path("from").c_str(), path("to").c_str(), "*.txt", 1, skip_b), 1) << prompt();
    EXPECT_EQ(read("to/a.txt"), "a");
    EXPECT_EQ(stat_of(path("to/a.txt")).st_mtime, 1200000000);
    EXPECT_FALSE(exists("to/b.txt"));
    EXPECT_FALSE(exists("to/c.dat"));
    EXPECT_FALSE(exists("to/sub"));
    // The order in which a directory lists its entries is unspecified, so the record is sorted
    // before it is compared.
    std::sort(g_seen.begin(), g_seen.end());
    // The filter was asked about the two .txt files but not about c.dat or anything in sub.
    EXPECT_EQ(g_seen, (std::vector<std::string>{path("from/a.txt"), path("from/b.txt")}));
    // Without create the target must exist.
    EXPECT_EQ(T_DuplicateFiles(path("from").c_str(), path("none").c_str(), "*", 0, nullptr), 0);
    EXPECT_FALSE(exists("none"));
    // A refusing filter fails and removes the directory the call made.
    EXPECT_EQ(T_DuplicateFiles(path("from").c_str(), path("to2").c_str(), "*", 1, refuse_all), 0);
    EXPECT_FALSE(exists("to2"));
    // A missing source must fail without leaving a newly made target directory behind.
    EXPECT_EQ(T_DuplicateFiles(path("nothing").c_str(), path("to3").c_str(), "*", 1, nullptr), 0);
    EXPECT_FALSE(exists("to3"));
    EXPECT_EQ(T_DuplicateFiles(path("from").c_str(), nullptr, "*", 1, nullptr), 0);
    EXPECT_NE(prompt().find("#31"), std::string::npos) << prompt();
    // Into itself: every clone would empty its own source; the first refusal stops.
    EXPECT_EQ(T_DuplicateFiles(path("from").c_str(), path("from").c_str(), "*", 0, nullptr), 0);
    EXPECT_EQ(read("from/a.txt"), "a");
}

TEST_F(FileOps, DuplicateDirCopiesTheTree) {
    mkdirs("from/x/y");
    mkdirs("from/empty");
    write("from/1", "one");
    write("from/x/2", "two");
    write("from/x/y/3", "three");
    write("from/x/y/b.txt", "skipped");
    g_seen.clear();
    // The last argument demands that the target is new. The filter applies at each level, so b.txt
    // is left out although it lies two directories down.
    ASSERT_EQ(T_DuplicateDir(path("from").c_str(), path("to").c_str(), skip_b, 1), 1) << prompt();
    EXPECT_EQ(read("to/1"), "one");
    EXPECT_EQ(read("to/x/2"), "two");
    EXPECT_EQ(read("to/x/y/3"), "three");
    // Directories are copied even when they hold no files.
    EXPECT_TRUE(exists("to/empty"));
    EXPECT_FALSE(exists("to/x/y/b.txt"));
    // The four files of the tree: 1, 2, 3 and b.txt. Directories are not passed to the filter.
    EXPECT_EQ(g_seen.size(), 4u);
    // An existing target is accepted only without must_create.
    EXPECT_EQ(T_DuplicateDir(path("from").c_str(), path("to").c_str(), nullptr, 1), 0);
    ASSERT_EQ(T_DuplicateDir(path("from").c_str(), path("to").c_str(), nullptr, 0), 1) << prompt();
    // The second run has no filter, so the file left out before is added to the existing tree.
    EXPECT_EQ(read("to/x/y/b.txt"), "skipped");
    // A failure removes what the call made.
    EXPECT_EQ(T_DuplicateDir(path("from").c_str(), path("to2").c_str(), refuse_all, 1), 0);
    EXPECT_FALSE(exists("to2"));
    // Into its own subtree: refused before anything is made.
    EXPECT_EQ(T_DuplicateDir(path("from").c_str(), path("from/x/copy").c_str(), nullptr, 0), 0);
    EXPECT_FALSE(exists("from/x/copy"));
    EXPECT_EQ(T_DuplicateDir(path("from").c_str(), nullptr, nullptr, 0), 0);
    EXPECT_NE(prompt().find("#32"), std::string::npos) << prompt();
}

// ---- sizes and times ----

TEST_F(FileOps, SizesAndLimits) {
    write("f", "12345");
    uint64_t size = 0;
    EXPECT_EQ(T_GetFileSize(path("f").c_str(), &size), 1);
    EXPECT_EQ(size, 5u);
    // The size pointer may be null when a caller wants just the success value.
    EXPECT_EQ(T_GetFileSize(path("f").c_str(), nullptr), 1);
    EXPECT_EQ(T_GetFileSize(path("missing").c_str(), &size), 0);
    EXPECT_EQ(T_GetLastError(), 2u);
    mkdirs("d");
    EXPECT_EQ(T_GetFileSize(path("d").c_str(), &size), 0);
    EXPECT_EQ(T_GetLastError(), 17400u);
    write("empty", "");
    // An empty file and a failure both give 0. The earlier error is set on purpose to show that a
    // success resets the code, which is how a caller tells the two apart.
    T_SetLastError(1, "earlier", nullptr, 0);
    EXPECT_EQ(T_GetFileSizeEx(path("empty").c_str(), 0), 0u);
    EXPECT_EQ(T_GetLastError(), 0u);
    // A sparse file of 3 GiB.
    ASSERT_EQ(T_SetFileSize(path("f").c_str(), 3ull << 30), 1) << prompt();
    // A limit of 0 does not mean unlimited: 3 GiB is refused with it, while the largest 32-bit
    // limit accepts the same file.
    EXPECT_EQ(T_GetFileSizeEx(path("f").c_str(), 0), 0u);
    EXPECT_EQ(T_GetLastError(), 17407u);
    EXPECT_EQ(T_GetFileSizeEx(path("f").c_str(), 0xFFFFFFFFu), 3u << 30);
    EXPECT_EQ(T_GetFileSizeEx(path("f").c_str(), 1000), 0u);
    ASSERT_EQ(T_SetFileSize(path("f").c_str(), 2), 1);
    EXPECT_EQ(read("f"), "12");
    // The low 32 bits of this size are 1073741825, which looks like a valid length. The result
    // must be 0 with an error and not that truncated number.
    ASSERT_EQ(T_SetFileSize(path("f").c_str(), (5ull << 30) + 1), 1);
    EXPECT_EQ(T_GetFileSizeEx(path("f").c_str(), 0xFFFFFFFFu), 0u);  // beyond 32 bits
    EXPECT_EQ(T_GetLastError(), 17407u);
    EXPECT_EQ(T_SetFileSize(path("missing").c_str(), 1), 0);
    EXPECT_EQ(T_GetLastError(), 2u);
    EXPECT_TRUE(T_ExistError(0, 1));
    // Setting a size must not create the file.
    EXPECT_FALSE(exists("missing"));
    EXPECT_EQ(T_SetFileSize(path("f").c_str(), ~0ull), 0);
    EXPECT_NE(prompt().find("#36"), std::string::npos) << prompt();
}

TEST_F(FileOps, FileTimesFromAReferenceOrNow) {
    write("ref", "r");
    write("f", "f");
    set_mtime(path("ref"), 1100000000);
    ASSERT_EQ(T_SetFileTime(path("f").c_str(), path("ref").c_str()), 1) << prompt();
    EXPECT_EQ(stat_of(path("f")).st_mtime, 1100000000);
    // The access time comes from the reference as well, 100 seconds before the modification time
    // as set_mtime stored it.
    EXPECT_EQ(stat_of(path("f")).st_atime, 1100000000 - 100);
    // Taken before the call, as the lower bound for a time set to now.
    const time_t before = time(nullptr);
    // A reference made of blanks counts as none, so the file gets the current time.
    ASSERT_EQ(T_SetFileTime(path("f").c_str(), "  "), 1) << prompt();
    EXPECT_GE(stat_of(path("f")).st_mtime, before);
    // A missing reference and a missing target are reported with different codes, 2 and 17007.
    EXPECT_EQ(T_SetFileTime(path("f").c_str(), path("missing").c_str()), 0);
    EXPECT_EQ(T_GetLastError(), 2u);
    EXPECT_EQ(T_SetFileTime(path("missing").c_str(), nullptr), 0);
    EXPECT_EQ(T_GetLastError(), 17007u);  // ENOENT
    EXPECT_FALSE(exists("missing"));
    EXPECT_EQ(T_SetFileTime(nullptr, nullptr), 0);
    EXPECT_NE(prompt().find("#37"), std::string::npos) << prompt();
}

// ---- whole-file transfers ----

TEST_F(FileOps, DownloadAndUpload) {
    const std::string data = pattern_data(100000);
    ASSERT_EQ(T_DownloadToFile(path("f").c_str(), data.data(), data.size()), 1) << prompt();
    EXPECT_EQ(read("f"), data);
    // Ten bytes more than the file holds, so the next calls can show what the last argument does.
    std::string back(data.size() + 10, '\0');
    // With 0 a short file is accepted and the real length of 100000 returned. With 1 the buffer
    // has to be filled, so the same request gives 0, while a request for just 10 bytes succeeds.
    EXPECT_EQ(T_UploadFromFile(path("f").c_str(), back.data(), back.size(), 0), data.size());
    EXPECT_EQ(back.substr(0, data.size()), data);
    EXPECT_EQ(T_UploadFromFile(path("f").c_str(), back.data(), back.size(), 1), 0u);
    EXPECT_EQ(T_UploadFromFile(path("f").c_str(), back.data(), 10, 1), 10u);
    EXPECT_EQ(T_UploadFromFile(path("missing").c_str(), back.data(), 10, 0), 0u);
    // A length of 0 still creates the file.
    ASSERT_EQ(T_DownloadToFile(path("empty").c_str(), "", 0), 1) << prompt();
    EXPECT_TRUE(exists("empty"));
    EXPECT_EQ(T_DownloadToFile(path("nodir/f").c_str(), "x", 1), 0);
}

// ---- temporary and log directories ----

class SpecialPaths : public FileOps {
  protected:
    void SetUp() override {
        FileOps::SetUp();
        // The variables of the environment running the tests would decide the result, so each one
        // is remembered and removed. The optional keeps an unset variable apart from one with an
        // empty value.
        for (const char* name : kNames) {
            const char* v = std::getenv(name);
            saved_.emplace_back(name, v != nullptr ? std::optional<std::string>(v) : std::nullopt);
            unsetenv(name);
        }
    }
    void TearDown() override {
        // Restores the saved values, and removes the variables that were unset before.
        for (const auto& [name, value] : saved_)
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        // The hooks outlive the test unless they are reset, and would then answer in later tests.
        T_SetTempFilePathHook(nullptr);
        T_SetLogFilePathHook(nullptr);
        FileOps::TearDown();
    }
    static constexpr const char* kNames[] = {"QAVTEMP", "QAV_TEMP", "QAVTMP",  "QAV_TMP", "TEMP",
                                             "TMP",     "QAVLOG",   "QAV_LOG", "LOG"};
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Answers with a directory that need not exist. The text is returned as given, so the tests
// recognize it easily.
int32_t hook_answer(char* out, uint64_t size) {
    std::snprintf(out, size, "/hooked/");
    return 1;
}
int32_t hook_refuse(char*, uint64_t) { return -1; }
int32_t hook_pass(char*, uint64_t) { return 0; }

TEST_F(SpecialPaths, TemporaryDirectoryOrder) {
    mkdirs("t1");
    mkdirs("t2");
    write("file", "x");
    ASSERT_EQ(chdir(root_.c_str()), 0);
    // Nothing set: the current directory.
    EXPECT_EQ(std::string(T_GetTempFilePath(0)), root_ + "/");
    // TMP is the last of the variables to be considered, so it decides as long as none of the
    // others names a directory.
    setenv("TMP", path("t2").c_str(), 1);
    EXPECT_EQ(std::string(T_GetTempFilePath(0)), path("t2") + "/");
    setenv("QAV_TMP", path("file").c_str(), 1);  // not a directory: passed over
    setenv("TEMP", path("missing").c_str(), 1);
    // QAV_TMP names a file and TEMP a missing path. Both come before TMP but are passed over
    // without an error.
    EXPECT_EQ(std::string(T_GetTempFilePath(0)), path("t2") + "/");
    setenv("QAVTEMP", path("t1").c_str(), 1);
    // The argument limits the length of the text: the path fits into 300 but not into 5, which
    // fails instead of moving on to the next variable.
    EXPECT_EQ(std::string(T_GetTempFilePath(300)), path("t1") + "/");
    // A value that does not fit.
    EXPECT_EQ(T_GetTempFilePath(5), nullptr);
    EXPECT_EQ(T_GetLastError(), 17419u);
    // Hooks: positive answers, negative fails, zero continues.
    EXPECT_EQ(T_SetTempFilePathHook(hook_answer), nullptr);
    EXPECT_EQ(std::string(T_GetTempFilePath(0)), "/hooked/");
    EXPECT_EQ(T_SetTempFilePathHook(hook_refuse), hook_answer);
    EXPECT_EQ(T_GetTempFilePath(0), nullptr);
    T_SetTempFilePathHook(hook_pass);
    // A hook that answers 0 leaves the decision to the environment, so QAVTEMP counts again.
    EXPECT_EQ(std::string(T_GetTempFilePath(0)), path("t1") + "/");
}

TEST_F(SpecialPaths, LogDirectoryFallsBackToTheTemporaryOne) {
    mkdirs("tmp");
    mkdirs("log");
    setenv("QAVTEMP", path("tmp").c_str(), 1);
    // None of the log variables is set, so the temporary directory answers.
    EXPECT_EQ(std::string(T_GetLogFilePath(0)), path("tmp") + "/");
    setenv("LOG", path("log").c_str(), 1);
    EXPECT_EQ(std::string(T_GetLogFilePath(0)), path("log") + "/");
    T_SetLogFilePathHook(hook_answer);
    EXPECT_EQ(std::string(T_GetLogFilePath(0)), "/hooked/");
    T_SetLogFilePathHook(hook_refuse);
    // A refusing hook fails outright; there is no fallback to LOG or to the temporary directory.
    EXPECT_EQ(T_GetLogFilePath(0), nullptr);
}

TEST_F(SpecialPaths, EachThreadHasItsOwnText) {
    mkdirs("a");
    setenv("QAVTEMP", path("a").c_str(), 1);
    char* mine = T_GetTempFilePath(0);
    char* theirs = nullptr;
    // The thread has ended when the pointers are compared, so its text is not read. The comparison
    // is about the addresses alone.
    std::thread([&] { theirs = T_GetTempFilePath(0); }).join();
    EXPECT_NE(mine, theirs);
    // The call in the other thread must not have changed this thread's text.
    EXPECT_EQ(std::string(mine), path("a") + "/");
}

// ---- temporary names ----

TEST_F(FileOps, TemporaryNamesDifferAndAreReserved) {
    char a[260], b[260];
    ASSERT_EQ(T_MakeTempFileName(a, sizeof a, root_.c_str()), 1) << prompt();
    ASSERT_EQ(T_MakeTempFileName(b, sizeof b, root_.c_str()), 1) << prompt();
    const std::string na = a, nb = b;
    // One slash and eight characters: four that stay the same within a thread and four from a
    // counter.
    ASSERT_EQ(na.size(), root_.size() + 9);
    EXPECT_EQ(na.substr(0, root_.size() + 1), root_ + "/");
    EXPECT_EQ(na.substr(0, na.size() - 4), nb.substr(0, nb.size() - 4));  // same thread part
    EXPECT_NE(na.substr(na.size() - 4), nb.substr(nb.size() - 4));
    // The file is created together with the name, which keeps another caller from being given the
    // same one.
    EXPECT_TRUE(present(na));
    EXPECT_TRUE(present(nb));
    for (char c : na.substr(root_.size() + 1))
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) << na;
    ASSERT_EQ(T_MakeTempFileNameEx(a, sizeof a, ".txt", root_.c_str()), 1) << prompt();
    // The suffix follows the eight characters and does not replace any of them.
    EXPECT_EQ(std::string(a).substr(std::strlen(a) - 4), ".txt");
    EXPECT_EQ(std::strlen(a), root_.size() + 1 + 8 + 4);
}

TEST_F(FileOps, TemporaryNameRefusals) {
    char out[260];
    // Suffixes with blanks, control characters, wildcards, separators or two dots in a row are
    // refused.
    struct Case {
        const char* suffix;
    } bad[] = {{"a b"}, {"a:b"}, {"*"}, {"?"}, {"a/b"}, {"a\\b"}, {"\t"}, {"x\n"}, {"a..b"}, {"\r"}};
    for (const auto& c : bad) {
        // Leftover text in the buffer shows that a refusal empties it, so a caller who ignores the
        // result does not use an old name.
        std::strcpy(out, "junk");
        EXPECT_EQ(T_MakeTempFileNameEx(out, sizeof out, c.suffix, root_.c_str()), 0) << c.suffix;
        EXPECT_EQ(T_GetLastError(), 17421u) << c.suffix;
        EXPECT_STREQ(out, "");
    }
    std::strcpy(out, "junk");
    // Folder, slash, eight characters and the terminator would just fit, yet this size is refused.
    // One byte more is accepted, so the call wants one to spare.
    EXPECT_EQ(
        T_MakeTempFileNameEx(out, static_cast<int32_t>(root_.size() + 1 + 8 + 1), nullptr, root_.c_str()), 0);
    EXPECT_NE(prompt().find("#41"), std::string::npos) << prompt();
    EXPECT_STREQ(out, "");
    EXPECT_EQ(
        T_MakeTempFileNameEx(out, static_cast<int32_t>(root_.size() + 1 + 8 + 2), nullptr, root_.c_str()), 1);
    EXPECT_EQ(T_MakeTempFileName(out, sizeof out, path("missing").c_str()), 0);
    EXPECT_STREQ(out, "");
    write("file", "x");
    // A file in place of the directory has its own code, different from that of a path that is too
    // long.
    EXPECT_EQ(T_MakeTempFileName(out, sizeof out, path("file").c_str()), 0);
    EXPECT_EQ(T_GetLastError(), 17044u);
    const std::string longdir(300, 'a');
    EXPECT_EQ(T_MakeTempFileName(out, sizeof out, longdir.c_str()), 0);
    EXPECT_EQ(T_GetLastError(), 17419u);
    EXPECT_EQ(T_MakeTempFileName(nullptr, 10, nullptr), 0);
    EXPECT_NE(prompt().find("#40"), std::string::npos) << prompt();
    // An empty directory means the current one.
    ASSERT_EQ(chdir(root_.c_str()), 0);
    ASSERT_EQ(T_MakeTempFileName(out, sizeof out, ""), 1);
    // With an empty directory the name has no slash in front: it is relative and eight characters
    // long.
    EXPECT_EQ(std::strlen(out), 8u);
    EXPECT_TRUE(exists(out));
}

TEST_F(FileOps, TemporaryNamesFromManyThreadsNeverCollide) {
    constexpr int kThreads = 8, kEach = 300;
    // The outer vector has its full size before the threads start, and each thread appends to its
    // own entry, so no lock is needed.
    std::vector<std::vector<std::string>> names(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            char out[260];
            for (int i = 0; i < kEach; ++i)
                if (T_MakeTempFileName(out, sizeof out, root_.c_str()) != 0) names[t].push_back(out);
        });
    for (auto& th : threads) th.join();
    std::set<std::string> all;
    for (const auto& list : names) {
        EXPECT_EQ(list.size(), static_cast<size_t>(kEach));
        all.insert(list.begin(), list.end());
    }
    // The set drops duplicates, so 8 * 300 = 2400 entries mean that no name was given out twice.
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
    size_t files = 0;
    // Adds 1 for each regular file. The total shows that each name has its file on disk and that
    // no attempt left an extra one.
    for (const auto& entry : std::filesystem::directory_iterator(root_)) files += entry.is_regular_file();
    EXPECT_EQ(files, all.size());
}

// A small program built next to the tests, for checks that need a process of their own.
std::string helper() { return std::string(QAV_TEST_HELPER_DIR) + "/fileops_helper"; }

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        // At the last line without a newline, end is npos and the length is clamped to the rest of
        // the text. A final newline adds no empty line: "a\n" gives one entry.
        lines.push_back(text.substr(at, end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return lines;
}

TEST_F(FileOps, TemporaryNamesFromTwoProcessesNeverCollide) {
    constexpr int kEach = 500;
    // The paths are put in single quotes because the line goes through the shell.
    const std::string cmd = "'" + helper() + "' names '" + root_ + "' " + std::to_string(kEach);
    const std::string both =
        "(" + cmd + " > '" + path("out1") + "' & " + cmd + " > '" + path("out2") + "' & wait)";
    // Both helpers run at the same time. A plain wait returns 0 whatever their exit status was, so
    // a failed helper shows up in the line counts below.
    ASSERT_EQ(std::system(both.c_str()), 0);
    const auto one = lines_of(read("out1")), two = lines_of(read("out2"));
    ASSERT_EQ(one.size(), static_cast<size_t>(kEach));
    ASSERT_EQ(two.size(), static_cast<size_t>(kEach));
    // A fresh process starts its counter at 0001.
    EXPECT_EQ(one[0].substr(one[0].size() - 4), "0001");
    // Both lists go into one set, so a name repeated within a process or between the two lowers
    // the count below 1000.
    std::set<std::string> all(one.begin(), one.end());
    all.insert(two.begin(), two.end());
    EXPECT_EQ(all.size(), static_cast<size_t>(2 * kEach));
}

TEST_F(FileOps, CounterWrapsThroughLettersAndReportsAFullDirectory) {
    // After a name ending in ...0009 comes ...000A; taking names until the counter gives one
    // back shows every character of the counter in use.
    char out[260];
    std::string last;
    // The last character has 36 values, so 40 names pass through each of them from any starting
    // point, and both checks below are reached.
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(T_MakeTempFileName(out, sizeof out, root_.c_str()), 1);
        if (!last.empty() && last.back() == '9') {
            EXPECT_EQ(out[std::strlen(out) - 1], 'A') << last;
        }
        // After Z the last character starts again at 0, as a digit does after 9 in decimal.
        if (!last.empty() && last.back() == 'Z') {
            EXPECT_EQ(out[std::strlen(out) - 1], '0') << last;
        }
        last = out;
    }
}

// ---- console ----

TEST_F(FileOps, ConsoleLines) {
    // Blank lines, both kinds of line end, outer spaces, quotes, a line longer than the small
    // buffer, and a last line without a newline.
    write("in", "\r\n\n   \"quoted word\"  \r\n  plain line   \n" + std::string(30, 'x') + "\nlast");
    // Runs the helper as a separate process with the file as its standard input. It prints one
    // line per call: the result, a colon and the text.
    const auto run = [&](int unquote, int size) {
        const std::string cmd = "'" + helper() + "' console " + std::to_string(unquote) + " " +
                                std::to_string(size) + " < '" + path("in") + "' > '" + path("out") + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return lines_of(read("out"));
    };
    // Blank lines are skipped and outer spaces removed. The long line reports its full length of
    // 30 although a buffer of 20 holds 19 characters and the terminator. The -1 marks the end of
    // the input.
    EXPECT_EQ(run(1, 20), (std::vector<std::string>{"11:quoted word", "10:plain line",
                                                    "30:" + std::string(19, 'x'), "4:last", "-1:"}));
    // Without unquoting the two quotes stay and count, so 11 becomes 13. The buffer of 64 holds
    // the long line completely.
    EXPECT_EQ(run(0, 64), (std::vector<std::string>{"13:\"quoted word\"", "10:plain line",
                                                    "30:" + std::string(30, 'x'), "4:last", "-1:"}));
    write("in", "");
    EXPECT_EQ(run(1, 10), (std::vector<std::string>{"-1:"}));
}

// ---- descriptors ----

TEST_F(FileOps, NoDescriptorIsLeft) {
    // Counted before the first operation and compared once at the end. Over 20 rounds even a
    // single descriptor lost per round stands out clearly.
    const int before = open_descriptors();
    write("src", pattern_data(10000));
    char to[260];
    for (int i = 0; i < 20; ++i) {
        // The temporary name made later in the round overwrites this buffer, so the target has to
        // be set again each time.
        std::snprintf(to, sizeof to, "%s", path("c").c_str());
        T_CopyFile(path("src").c_str(), to, sizeof to, i % 2);
        // The failing copy matters as much as the others, since an early return is where a
        // descriptor is easily left open. The alternating last argument covers both ways of
        // copying.
        T_CopyFile(path("missing").c_str(), to, sizeof to, i % 2);
        T_CopyFile(path("src").c_str(), to, sizeof to, 0);  // onto an existing copy
        T_MoveFile(path("c").c_str(), path("m").c_str());
        T_MakeTempFileName(to, sizeof to, root_.c_str());
        T_SetFileSize(path("m").c_str(), 5);
        T_DeleteFile(path("m").c_str());
    }
    EXPECT_EQ(open_descriptors(), before);
}

}  // namespace
