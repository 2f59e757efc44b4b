// Contract of the shared segment files: contents shared with another process, growth seen after
// a remap, creation and removal refused while another process maps the file, and a crashed
// mapper that keeps nothing in use.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "plat/error.h"
#include "plat/segment.h"

namespace {

namespace fs = std::filesystem;

// Tests shared segment files from two processes at once: the test process creates, remaps and
// removes a file while a forked child opens the same path, marks its first byte and keeps it
// mapped. The child's one-byte answer through a pipe orders the two sides, so the parent looks at
// shared contents only after the child has written. A test that got a child ends it with one call
// of release() or kill_it(), since Mapper has no destructor that would end or reap it.
struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
        char pattern[] = "/tmp/qav-segment-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() { fs::remove_all(path); }
};

// A child that maps the file, writes its first byte, reports through a pipe and waits there
// until the parent closes its end (or kills it).
struct Mapper {
    // Starts at -1, so a failed pipe() leaves ok() false; the id of a child that answers anything
    // but 'y' is negated.
    pid_t pid = -1;
    int to_child = -1;
    explicit Mapper(const std::string& path, bool grow = false) {
        int ready[2], hold[2];
        if (pipe(ready) != 0 || pipe(hold) != 0) return;
        pid = fork();
        if (pid == 0) {
            close(ready[0]);
            // If the child kept its own copy of this write end, its read below would never see the
            // end of the pipe.
            close(hold[1]);
            uint64_t size = 0;
            plat::Segment* s = plat::segment_open(path.c_str(), &size);
            char answer = 'n';
            if (s != nullptr) {
                static_cast<char*>(plat::segment_view(s))[0] = 'C';
                // 'n' stands for a failed open, 'g' for a failed growth; both make ok() false.
                answer = grow && !plat::segment_grow(s, 8192) ? 'g' : 'y';
            }
            (void)!write(ready[1], &answer, 1);
            char byte;
            (void)!read(hold[0], &byte, 1);
            // Skips the exit handlers and destructors inherited from the test program; the mapping
            // ends with the process.
            _exit(answer == 'y' ? 0 : 1);
        }
        // With this copy left open, the read below would block forever on a child that died
        // without answering.
        close(ready[1]);
        close(hold[0]);
        to_child = hold[1];
        char answer = 0;
        if (read(ready[0], &answer, 1) != 1 || answer != 'y') pid = -pid;
        close(ready[0]);
    }
    bool ok() const { return pid > 0; }
    // Closing the pipe ends the child's wait; the result is its exit code, or -1 if a signal ended
    // it.
    int release() {
        close(to_child);
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void kill_it() {
        // The kill comes before the pipe is closed, or the child could leave in the orderly way.
        // Waiting then makes sure it is gone.
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        close(to_child);
    }
};

TEST(SegmentContract, SharedWithAnotherProcessAndGuardedWhileMapped) {
    TempDir dir;
    const std::string path = (dir.path / "T500SH").string();
    plat::Segment* s = plat::segment_create(path.c_str(), 256);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(plat::segment_size(s), 256u);
    auto* bytes = static_cast<char*>(plat::segment_view(s));
    EXPECT_EQ(bytes[255], 0);
    bool in_use = false;
    ASSERT_TRUE(plat::segment_in_use(path.c_str(), &in_use));
    EXPECT_TRUE(in_use);  // this process's own mapping counts
    plat::segment_close(s);
    ASSERT_TRUE(plat::segment_in_use(path.c_str(), &in_use));
    EXPECT_FALSE(in_use);

    s = plat::segment_create(path.c_str(), 256);
    ASSERT_NE(s, nullptr);
    bytes = static_cast<char*>(plat::segment_view(s));
    Mapper child(path);
    ASSERT_TRUE(child.ok());
    EXPECT_EQ(bytes[0], 'C');
    // From here the child's mapping alone keeps the file in use.
    plat::segment_close(s);
    // Mapped elsewhere: neither created over nor removed.
    EXPECT_EQ(plat::segment_create(path.c_str(), 64), nullptr);
    EXPECT_EQ(plat::last_error(), plat::err::kSharingViolation);
    EXPECT_FALSE(plat::segment_remove(path.c_str()));
    EXPECT_EQ(plat::last_error(), plat::err::kSharingViolation);
    EXPECT_EQ(child.release(), 0);
    EXPECT_TRUE(plat::segment_remove(path.c_str()));
    EXPECT_FALSE(plat::segment_remove(path.c_str()));
    EXPECT_EQ(plat::last_error(), plat::err::kFileNotFound);
    uint64_t size = 0;
    EXPECT_EQ(plat::segment_open(path.c_str(), &size), nullptr);
}

TEST(SegmentContract, GrowthIsSeenAfterARemap) {
    TempDir dir;
    const std::string path = (dir.path / "T7SH").string();
    plat::Segment* s = plat::segment_create(path.c_str(), 4096);
    ASSERT_NE(s, nullptr);
    Mapper child(path, true);
    ASSERT_TRUE(child.ok());
    // The child has already grown the file, yet this mapping keeps its old size until the remap.
    EXPECT_EQ(plat::segment_size(s), 4096u);
    ASSERT_TRUE(plat::segment_remap(s));
    EXPECT_EQ(plat::segment_size(s), 8192u);
    const auto* bytes = static_cast<const char*>(plat::segment_view(s));
    EXPECT_EQ(bytes[0], 'C');
    EXPECT_EQ(bytes[8191], 0);
    EXPECT_EQ(child.release(), 0);
    plat::segment_close(s);
}

TEST(SegmentContract, KilledMapperKeepsNothingInUse) {
    TempDir dir;
    const std::string path = (dir.path / "T9SH").string();
    plat::Segment* s = plat::segment_create(path.c_str(), 128);
    ASSERT_NE(s, nullptr);
    // Closed first, so that in_use below can come from the child only.
    plat::segment_close(s);
    Mapper child(path);
    ASSERT_TRUE(child.ok());
    bool in_use = false;
    ASSERT_TRUE(plat::segment_in_use(path.c_str(), &in_use));
    EXPECT_TRUE(in_use);
    child.kill_it();
    ASSERT_TRUE(plat::segment_in_use(path.c_str(), &in_use));
    EXPECT_FALSE(in_use);
    EXPECT_TRUE(plat::segment_remove(path.c_str()));
}

TEST(SegmentContract, EmptyAndMissingFiles) {
    TempDir dir;
    const std::string empty = (dir.path / "empty").string();
    std::FILE* f = std::fopen(empty.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    // A nonzero start shows that the failed open itself sets the size to 0.
    uint64_t size = 7;
    EXPECT_EQ(plat::segment_open(empty.c_str(), &size), nullptr);
    EXPECT_EQ(plat::last_error(), plat::err::kFileCorrupt);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(plat::segment_open((dir.path / "none").c_str(), &size), nullptr);
    EXPECT_EQ(plat::last_error(), plat::err::kFileNotFound);
    // Here the directory is missing and not just the file, which gives a code of its own.
    EXPECT_EQ(plat::segment_create((dir.path / "no" / "dir").c_str(), 16), nullptr);
    EXPECT_EQ(plat::last_error(), plat::err::kPathNotFound);
    EXPECT_EQ(plat::segment_create((dir.path / "zero").c_str(), 0), nullptr);
    EXPECT_EQ(plat::last_error(), plat::err::kInvalidParameter);
}

}  // namespace
