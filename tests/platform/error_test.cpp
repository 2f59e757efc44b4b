// The platform layer's error model: kernel-role failures leave system codes in the last-error
// slot with errno cleared, and the capture then records the system code itself.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "plat/error.h"
#include "plat/fs.h"
#include "qavkit.h"

namespace {

// Provokes real open and close failures in a scratch directory, reads the code each one leaves in
// the last-error slot, and passes it on through the toolkit's capture. The fixture makes the
// directory before each test and deletes it afterwards, so the paths used are known to be missing
// or present. The translation from errno is checked separately as a plain table, with no file
// touched.
class PlatErrorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so the template has to be a
        // writable array and not a literal.
        char tmpl[] = "/tmp/qavkit-plat-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
    std::string dir_;
};

TEST_F(PlatErrorTest, OpenFailuresGiveSystemCodes) {
    struct Case {
        std::string path;
        uint32_t code;
    } cases[] = {
        {dir_ + "/missing.txt", plat::err::kFileNotFound},
        {dir_ + "/no/such/dir/file.txt", plat::err::kPathNotFound},
        {dir_, plat::err::kAccessDenied},
    };
    // A missing last component and a missing parent directory give different codes, and a
    // directory that exists is refused as a file even for reading.
    for (const Case& c : cases) {
        plat::File f;
        // Zeroed first, so a nonzero value after the call can only come from the call itself.
        errno = 0;
        EXPECT_FALSE(plat::file_open(c.path.c_str(), plat::Access::Read, plat::Disp::OpenExisting, &f));
        EXPECT_EQ(errno, 0);
        // The slot is read before the capture, which makes its own entry from it; 17403 must lose
        // to the code already there.
        EXPECT_EQ(plat::last_error(), c.code) << c.path;
        // The capture records the system code, not the caller's code or a runtime condition.
        EXPECT_EQ(T_CaptureError(17403, "open", "filepath.cpp", 1), c.code);
        EXPECT_EQ(T_GetLastError(), c.code);
        EXPECT_STREQ(T_GetLastErrorPrompt(nullptr, 0), "{1@filepath.cpp}open");
    }
}

TEST_F(PlatErrorTest, CreateNewOnAnExistingFile) {
    plat::File f;
    std::string path = dir_ + "/a";
    ASSERT_TRUE(plat::file_open(path.c_str(), plat::Access::ReadWrite, plat::Disp::CreateAlways, &f));
    ASSERT_TRUE(plat::file_close(&f));
    EXPECT_FALSE(plat::file_open(path.c_str(), plat::Access::ReadWrite, plat::Disp::CreateNew, &f));
    EXPECT_EQ(plat::last_error(), plat::err::kFileExists);
    // The refused open leaves f closed, so this close has nothing to release and reports an
    // invalid handle.
    EXPECT_FALSE(plat::file_close(&f));
    EXPECT_EQ(plat::last_error(), plat::err::kInvalidHandle);
}

// The context decides where one errno has several meanings: EEXIST gives 183 for an object but 80
// for a new file, and EINVAL gives 131 for a seek but 87 otherwise.
TEST(PlatErrorTranslation, Table) {
    struct Row {
        int e;
        plat::ErrContext ctx;
        uint32_t code;
    } rows[] = {
        {ENOENT, plat::ErrContext::Generic, 2},         {ENOTDIR, plat::ErrContext::Generic, 3},
        {ENOTDIR, plat::ErrContext::DirectoryOp, 267},  {EEXIST, plat::ErrContext::CreateObject, 183},
        {EEXIST, plat::ErrContext::CreateNewFile, 80},  {EINVAL, plat::ErrContext::Seek, 131},
        {EINVAL, plat::ErrContext::Generic, 87},        {ENOSPC, plat::ErrContext::Generic, 39},
        {EDQUOT, plat::ErrContext::Generic, 39},        {EPIPE, plat::ErrContext::Generic, 232},
        {ENAMETOOLONG, plat::ErrContext::Generic, 206}, {EHWPOISON, plat::ErrContext::Generic, 31},
    };
    for (const Row& r : rows) EXPECT_EQ(plat::translate_errno(r.e, r.ctx), r.code) << r.e;
}

}  // namespace
