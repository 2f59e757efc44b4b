// The file-system boundary of the platform layer: the conversion of path texts to native paths,
// positional transfers, sizes, the lexical full path and scans that refuse to enter a link.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plat/error.h"
#include "plat/fs.h"

namespace {

// GB18030 steps for the conversion: two-byte forms only, which is all these cases use.
uint32_t gb_step(const char* p, size_t left, uint32_t charset) {
    // Plain char may be signed; without the cast a byte such as 0x81 could be negative and fail
    // the range test below.
    const auto b = static_cast<unsigned char>(p[0]);
    // The length test comes before p[1] is read, so a lead byte at the end of the text counts as a
    // single byte. The trail range includes 0x5C, the backslash, which is why the conversion must
    // step over characters and not bytes.
    if (charset == 1 && b >= 0x81 && b <= 0xFE && left >= 2) {
        const auto t = static_cast<unsigned char>(p[1]);
        if (t >= 0x40 && t <= 0xFE && t != 0x7F) return 2;
    }
    return 1;
}

TEST(PlatPath, ToNative) {
    struct Case {
        const char* in;
        uint32_t charset;
        const char* out;  // null: refused with code
        uint32_t code;
    };
    // The bytes 81 5C 5C 78 show the effect of the charset: under 1 the first 5C belongs to a
    // character and only the second becomes a slash, while under 0 both do. At the start, three or
    // more separators shrink to one and two alone mean the root, but exactly two followed by text
    // are refused as a network or device path. Doubled separators further in are kept.
    const Case cases[] = {
        {"a\\b/c", 0, "a/b/c", 0},
        {"\x81\x5C\\x", 1, "\x81\x5C/x", 0},
        {"\x81\x5C\\x", 0, "\x81//x", 0},
        {"///tmp", 0, "/tmp", 0},
        {"\\\\\\tmp\\", 0, "/tmp/", 0},
        {"\\", 0, "/", 0},
        {"\\\\", 0, "/", 0},
        {"", 0, "", 0},
        {"C:\\x", 0, nullptr, plat::err::kPathNotFound},
        {"z:", 0, nullptr, plat::err::kPathNotFound},
        {"\\\\host\\share\\x", 0, nullptr, plat::err::kBadNetPath},
        {"//host", 0, nullptr, plat::err::kBadNetPath},
        {"\\\\?\\C:\\x", 0, nullptr, plat::err::kInvalidName},
        {"//./pipe", 0, nullptr, plat::err::kInvalidName},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        char out[64];
        const bool ok = plat::to_native(c.in, out, sizeof out, gb_step, c.charset);
        if (c.out != nullptr) {
            ASSERT_TRUE(ok);
            EXPECT_STREQ(out, c.out);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(plat::last_error(), c.code);
            EXPECT_EQ(errno, 0);
        }
    }
    // The size counts the terminator: "abc" fills the four bytes exactly and "abcd" would need a
    // fifth.
    char small[4];
    EXPECT_FALSE(plat::to_native("abcd", small, sizeof small, gb_step, 0));
    EXPECT_EQ(plat::last_error(), plat::err::kFilenameExcedRange);
    EXPECT_TRUE(plat::to_native("abc", small, sizeof small, gb_step, 0));
}

// The path is worked out from its text alone, so d/e need not exist for "d/e/.." to give the d
// below the current directory. A ".." at the root stays there, and a trailing slash survives, as
// in "/a/./b/" to "/a/b/".
TEST(PlatPath, FullPathIsLexical) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    const std::string here = cwd;
    struct Case {
        const char* in;
        std::string out;
    };
    const Case cases[] = {
        {"/a/b/../c", "/a/c"}, {"/a/./b/", "/a/b/"},    {"/../..", "/"}, {"//x//y", "/x/y"}, {"/", "/"},
        {".", here},           {"d/e/..", here + "/d"},
    };
    for (const Case& c : cases) {
        char out[4096];
        ASSERT_TRUE(plat::full_path(c.in, out, sizeof out)) << c.in;
        EXPECT_EQ(std::string(out), c.out == "//" ? "/" : c.out) << c.in;
    }
    char tiny[4];
    EXPECT_FALSE(plat::full_path("/abcdef", tiny, sizeof tiny));
    EXPECT_EQ(plat::last_error(), plat::err::kFilenameExcedRange);
}

class PlatFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qavkit-platfs-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
    std::string dir_;
};

// Writing 3 bytes at offset 10 makes a 13-byte file. The read at 9 asks for 16 bytes but gets 4:
// one zero from the unwritten gap, then xyz.
TEST_F(PlatFiles, PositionalTransfersAndSize) {
    const std::string name = dir_ + "/f";
    plat::File f;
    ASSERT_TRUE(plat::file_open(name.c_str(), plat::Access::ReadWrite, plat::Disp::CreateAlways,
                                plat::Hint::Random, &f));
    EXPECT_TRUE(f.positional);
    size_t done = 0;
    ASSERT_TRUE(plat::file_write_at(&f, 10, "xyz", 3, &done));
    EXPECT_EQ(done, 3u);
    char buf[16] = {};
    ASSERT_TRUE(plat::file_read_at(&f, 9, buf, sizeof buf, &done));
    EXPECT_EQ(done, 4u);
    // The explicit length is needed because the expected text starts with a zero byte, which would
    // otherwise end it at once.
    EXPECT_EQ(std::string(buf, 4), std::string("\0xyz", 4));
    // The file's own position is not moved by positional transfers.
    uint64_t at = 99;
    // Starting from 99 shows that the call really stored the 0.
    ASSERT_TRUE(plat::file_position(&f, &at));
    EXPECT_EQ(at, 0u);
    // This offset is 2 to the 63rd, one more than a signed 64-bit file offset can hold, so it is
    // refused as negative.
    EXPECT_FALSE(plat::file_read_at(&f, 0x8000000000000000ull, buf, 1, &done));
    EXPECT_EQ(plat::last_error(), plat::err::kNegativeSeek);
    // Cuts the file from 13 bytes to 5; the size is then checked through stat, independently of
    // the layer under test.
    ASSERT_TRUE(plat::file_set_size(&f, 5));
    struct stat st;
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 5);
    EXPECT_TRUE(plat::file_close(&f));
    EXPECT_FALSE(f.positional);

    // A pipe is a stream: transfers go at its current point.
    ASSERT_EQ(mkfifo((dir_ + "/p").c_str(), 0600), 0);
    // On Linux a FIFO opened for both reading and writing does not wait for a partner. This
    // descriptor keeps both ends open until the last line.
    const int keep = open((dir_ + "/p").c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(keep, 0);
    plat::File p;
    ASSERT_TRUE(
        plat::file_open((dir_ + "/p").c_str(), plat::Access::ReadWrite, plat::Disp::OpenExisting, &p));
    EXPECT_FALSE(p.positional);
    // The offsets 1234 and 777 disagree on purpose: the same two bytes come back only if both are
    // ignored on a stream.
    ASSERT_TRUE(plat::file_write_at(&p, 1234, "ab", 2, &done));
    ASSERT_TRUE(plat::file_read_at(&p, 777, buf, 2, &done));
    EXPECT_EQ(std::string(buf, 2), "ab");
    EXPECT_FALSE(plat::file_seek(&p, 0, plat::Whence::Begin, nullptr));
    EXPECT_TRUE(plat::file_close(&p));
    close(keep);
}

// The flag of dir_open decides whether a final link is followed: false refuses it with the code
// for a non-directory, true scans the target.
TEST_F(PlatFiles, ScansRefuseALinkWhenAsked) {
    ASSERT_EQ(mkdir((dir_ + "/real").c_str(), 0755), 0);
    ASSERT_EQ(symlink((dir_ + "/real").c_str(), (dir_ + "/link").c_str()), 0);
    plat::DirScan* s = plat::dir_open((dir_ + "/link").c_str(), false);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(plat::last_error(), plat::err::kDirectory);
    s = plat::dir_open((dir_ + "/link").c_str(), true);
    ASSERT_NE(s, nullptr);
    plat::dir_close(s);
    // The link itself is an entry that is not a directory.
    s = plat::dir_open(dir_.c_str());
    ASSERT_NE(s, nullptr);
    plat::DirEntry e;
    int links = 0;
    // The weight of 100 lets one number check two things: 1 means the link was listed once and not
    // as a directory, 0 that it was not listed, and 100 that it was taken for a directory.
    while (plat::dir_next(s, &e))
        if (std::strcmp(e.name, "link") == 0) links += e.is_dir ? 100 : 1;
    // The end of a scan is told from a failure only by this code, so it is read before dir_close
    // can touch the slot.
    EXPECT_EQ(plat::last_error(), plat::err::kNoMoreFiles);
    plat::dir_close(s);
    EXPECT_EQ(links, 1);
    plat::FileInfo info;
    // With false the link itself is described, with true the directory it points to.
    ASSERT_TRUE(plat::file_info((dir_ + "/link").c_str(), &info, false));
    EXPECT_TRUE(info.symlink);
    ASSERT_TRUE(plat::file_info((dir_ + "/link").c_str(), &info, true));
    EXPECT_EQ(info.kind, plat::Kind::Directory);
}

// The steps build on each other: the file f must be inside d for the not-empty refusal and must go
// before d can be removed.
TEST_F(PlatFiles, DirectoryOperationCodes) {
    const std::string d = dir_ + "/d";
    ASSERT_TRUE(plat::make_dir(d.c_str()));
    EXPECT_FALSE(plat::make_dir(d.c_str()));
    EXPECT_EQ(plat::last_error(), plat::err::kAlreadyExists);
    // One check covers both calls, since a failed open passes -1 to close, which then fails too.
    ASSERT_EQ(close(open((d + "/f").c_str(), O_CREAT | O_WRONLY, 0644)), 0);
    EXPECT_FALSE(plat::remove_dir(d.c_str()));
    EXPECT_EQ(plat::last_error(), plat::err::kDirNotEmpty);
    // Using the wrong kind of removal gives different codes: a file given to remove_dir is not a
    // directory, while a directory given to remove_file is access denied.
    EXPECT_FALSE(plat::remove_dir((d + "/f").c_str()));
    EXPECT_EQ(plat::last_error(), plat::err::kDirectory);
    EXPECT_FALSE(plat::remove_file(d.c_str()));
    EXPECT_EQ(plat::last_error(), plat::err::kAccessDenied);
    EXPECT_FALSE(plat::remove_file((d + "/none").c_str()));
    EXPECT_EQ(plat::last_error(), plat::err::kFileNotFound);
    EXPECT_FALSE(plat::remove_file((d + "/no/none").c_str()));
    EXPECT_EQ(plat::last_error(), plat::err::kPathNotFound);
    EXPECT_TRUE(plat::remove_file((d + "/f").c_str()));
    EXPECT_TRUE(plat::remove_dir(d.c_str()));
    plat::Space space;
    // No component below dir_ exists here, yet the query must still succeed and give figures above
    // zero.
    ASSERT_TRUE(plat::volume_space((dir_ + "/not/yet/there").c_str(), &space));
    EXPECT_GT(space.total_units, 0u);
    EXPECT_GT(space.unit_bytes, 0u);
}

}  // namespace
