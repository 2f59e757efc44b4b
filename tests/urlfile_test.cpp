// URL names: recognition, and fetching into temporary files with and without fetcher plug-ins.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "qavkit.h"
#include "temp_tree.h"

namespace {

class UrlTest : public tree::TempTree {
  protected:
    void SetUp() override {
        tree::TempTree::SetUp();
        mkdirs("tmp");
        // Temporary files of the library go to a directory of this test alone.
        setenv("QAVTEMP", path("tmp").c_str(), 1);
    }
    void TearDown() override {
        T_OEMFreeLib();
        unsetenv("QAVTEMP");
        tree::TempTree::TearDown();
    }
    size_t temp_files() const {
        size_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator(path("tmp")))
            n += e.is_regular_file() ? 1 : 0;
        return n;
    }
    std::string slurp(const char* file) const {
        std::string content;
        FILE* f = std::fopen(file, "rb");
        if (f == nullptr) return content;
        char chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) content.append(chunk, n);
        std::fclose(f);
        return content;
    }
    char local_[4096];
};

TEST_F(UrlTest, UrlFormsAreRecognised) {
    mkdirs("www.host");
    ASSERT_EQ(chdir(root_.c_str()), 0);
    struct Case {
        const char* name;
        int32_t url;
    } cases[] = {
        {"www.host", 0},  // an existing directory
        {"www.host/", 0},
        {"www.other", 0},  // a host word without a separator
        {"www.other/", 1},
        {"WWW.other\\index", 1},
        {"www./x", 0},  // the separator must follow a host part
        {"http://host/a", 1},
        {"HTTP://host", 0},
        {"ftp://host/", 1},
        {"Ftp://host\\a", 1},
        {"//host/share", 1},
        {"\\\\host\\share", 1},
        {"\\\\host", 0},
        {"file:", 1},
        {"FILE:///tmp/x", 1},
        {"mailto:someone", 0},
        {"https://host/a", 0},
        {"/tmp", 0},
        {"relative/path", 0},
        {"", 0},
        // A network form never names an existing directory on this system.
        {"//tmp/", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(T_CheckURLName(c.name), c.url);
    }
    EXPECT_EQ(T_CheckURLName(nullptr), 0);
}

TEST_F(UrlTest, FileUrlsAreCopiedIntoTemporaryFiles) {
    write("src.txt", "the content");
    write("plain", "no suffix");
    ASSERT_EQ(chdir(root_.c_str()), 0);
    const std::string abs = path("src.txt");
    const std::string forms[] = {"file://" + abs, "FILE:" + abs, "file:////" + abs, "file:src.txt",
                                 "file:" + std::string(abs).replace(abs.find('/', 1), 1, "\\")};
    for (const std::string& url : forms) {
        SCOPED_TRACE(url);
        ASSERT_EQ(T_GetURLFile(url.c_str(), local_, sizeof local_), 1) << tree::prompt();
        const std::string local = local_;
        EXPECT_EQ(local.rfind(path("tmp") + "/", 0), 0u) << local;
        EXPECT_EQ(local.substr(local.size() - 4), ".txt");
        EXPECT_EQ(slurp(local_), "the content");
        std::remove(local_);
    }
    ASSERT_EQ(T_GetURLFile(("file://" + path("plain")).c_str(), local_, sizeof local_), 1) << tree::prompt();
    EXPECT_EQ(std::string(local_).find('.', path("tmp").size()), std::string::npos) << local_;
    EXPECT_EQ(slurp(local_), "no suffix");
    std::remove(local_);
    EXPECT_EQ(temp_files(), 0u);
}

TEST_F(UrlTest, UrlsThatCannotBeFetchedLeaveNoTemporaryFile) {
    struct Case {
        std::string url;
        uint32_t code;
        const char* prompt;
    } cases[] = {
        {"http://host/a.txt", 17486, ""},  // no fetcher
        {"www.host/a", 17486, ""},
        {"mailto:someone", 17486, ""},
        {"file:///C:/x.txt", 3, "C:\\x.txt"},  // drives do not exist here
        {"file:///c|/x.txt", 3, "c:\\x.txt"},
        {"file://host/share/x.txt", 53, "\\\\host\\share\\x.txt"},  // nor network paths
        {"file:////host/share/x.txt", 53, "\\\\host\\share\\x.txt"},
        {"\\\\host\\share\\x.txt", 53, "\\\\host\\share\\x.txt"},
        {"file://" + path("missing.txt"), 2, "missing.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        T_ClearError();
        EXPECT_EQ(T_GetURLFile(c.url.c_str(), local_, sizeof local_), 0);
        EXPECT_EQ(T_GetLastError(), c.code) << tree::prompt();
        EXPECT_NE(tree::prompt().find(c.prompt), std::string::npos) << tree::prompt();
        EXPECT_EQ(temp_files(), 0u);
    }
    // The network copy failure names its own code in the prompt.
    T_GetURLFile("\\\\host\\share\\x.txt", local_, sizeof local_);
    EXPECT_NE(tree::prompt().find("urlfile"), std::string::npos) << tree::prompt();
    // A buffer too small for a temporary name.
    char small[8];
    EXPECT_EQ(T_GetURLFile("http://host/a", small, sizeof small), 0);
    EXPECT_EQ(T_GetLastError(), 17400u);
}

TEST_F(UrlTest, FetcherPluginsComeFirst) {
    write("reg.ini", R"([OEMGetURL]
FORMAT = HTTP
MODULE = good_plugin
METHOD = copy_fetch
[OEMGetURL]
FORMAT = FTP
MODULE = good_plugin
METHOD = fault_fetch
)");
    ASSERT_EQ(T_OEMLoadLib(path("reg.ini").c_str()), 1) << tree::prompt();
    ASSERT_EQ(T_GetURLFile("http://host/page.html", local_, sizeof local_), 1) << tree::prompt();
    EXPECT_EQ(std::string(local_).substr(std::string(local_).size() - 5), ".html");
    EXPECT_EQ(slurp(local_), "fetched:http://host/page.html");
    std::remove(local_);
    // A faulting fetcher fails the fetch and leaves nothing behind.
    EXPECT_EQ(T_GetURLFile("ftp://host/a.bin", local_, sizeof local_), 0);
    EXPECT_EQ(T_GetLastError(), 17472u);
    EXPECT_EQ(temp_files(), 0u);
    // A file: URL is not served by these fetchers and is copied by the library.
    write("src.txt", "local");
    ASSERT_EQ(T_GetURLFile(("file:" + path("src.txt")).c_str(), local_, sizeof local_), 1) << tree::prompt();
    EXPECT_EQ(slurp(local_), "local");
    std::remove(local_);
}

}  // namespace
