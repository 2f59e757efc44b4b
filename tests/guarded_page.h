// A test helper: two pages, the second one inaccessible, so that a text placed to end at the first
// page's end shows any read beyond it.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

class GuardedPage {
  public:
    GuardedPage() {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void* p = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return;
        base_ = static_cast<char*>(p);
        if (mprotect(base_ + page_, page_, PROT_NONE) != 0) {
            munmap(base_, 2 * page_);
            base_ = nullptr;
        }
    }
    ~GuardedPage() {
        if (base_ != nullptr) munmap(base_, 2 * page_);
    }
    GuardedPage(const GuardedPage&) = delete;
    GuardedPage& operator=(const GuardedPage&) = delete;
    bool ok() const { return base_ != nullptr; }
    // Copies the bytes so that they end at the page end; with_nul puts a NUL as the last byte.
    char* place(const std::string& bytes, bool with_nul) {
        char* at = base_ + page_ - bytes.size() - (with_nul ? 1 : 0);
        std::memcpy(at, bytes.data(), bytes.size());
        if (with_nul) at[bytes.size()] = '\0';
        return at;
    }

  private:
    size_t page_ = 0;
    char* base_ = nullptr;
};
