// A fresh temporary directory per test, removed with everything in it afterwards, and small
// helpers to build and inspect real files there.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <string>

#include "qavkit.h"

namespace tree {

// Gives each test built on the fixture its own directory under TMPDIR, or under /tmp when that is
// unset or empty, with helpers that take paths relative to it. SetUp records the root and the
// working directory; TearDown goes back to that directory, restores directory permissions and
// deletes the tree.
inline std::string prompt() { return T_GetLastErrorPrompt(nullptr, 0); }

class TempTree : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* base = std::getenv("TMPDIR");
        std::string pattern =
            std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/qavkit-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        cwd_ = cwd;
    }
    void TearDown() override {
        // Leaving the tree first matters: a process whose working directory was deleted would fail
        // the getcwd in the next SetUp.
        ASSERT_EQ(chdir(cwd_.c_str()), 0);
        std::error_code ec;
        // Permissions a test took away are given back so that the tree can go.
        for (auto it = std::filesystem::recursive_directory_iterator(root_, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0755);
        // With an error code passed, a failed removal is ignored instead of throwing.
        std::filesystem::remove_all(root_, ec);
    }
    std::string path(const std::string& relative) const { return root_ + "/" + relative; }
    // Replaces existing content; the parent directory must already exist.
    void write(const std::string& relative, const std::string& content) const {
        std::ofstream out(path(relative), std::ios::binary);
        out << content;
    }
    // A file that cannot be opened reads as empty, so exists is needed to tell the two apart.
    std::string read(const std::string& relative) const {
        std::string content;
        FILE* f = std::fopen(path(relative).c_str(), "rb");
        if (f == nullptr) return content;
        char chunk[65536];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) content.append(chunk, n);
        std::fclose(f);
        return content;
    }
    void mkdirs(const std::string& relative) const { std::filesystem::create_directories(path(relative)); }
    bool exists(const std::string& relative) const {
        struct stat st;
        // lstat does not follow links, so a dangling symlink counts as existing.
        return lstat(path(relative).c_str(), &st) == 0;
    }

    std::string root_;
    std::string cwd_;
};

}  // namespace tree
