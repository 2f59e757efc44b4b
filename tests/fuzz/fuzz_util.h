// Shared pieces of the fuzz targets: inputs in exact-size heap copies (so a read past the end is
// caught by the address checker), output buffers with canary bytes after their capacity, and a
// small reader that takes parameters from the front of the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace fuzz {

// A heap copy of exactly the given bytes, optionally followed by one NUL.
class Input {
  public:
    Input(const uint8_t* data, size_t size, bool nul) : size_(size) {
        bytes_.reset(new char[size + (nul ? 1 : 0)]);
        if (size) std::memcpy(bytes_.get(), data, size);
        if (nul) bytes_[size] = '\0';
    }
    char* data() { return bytes_.get(); }
    size_t size() const { return size_; }

  private:
    std::unique_ptr<char[]> bytes_;
    size_t size_;
};

// An output buffer of `capacity` bytes followed by canary bytes that must stay untouched.
class Output {
  public:
    static constexpr size_t kCanary = 16;
    explicit Output(size_t capacity) : capacity_(capacity) {
        bytes_.reset(new char[capacity + kCanary]);
        std::memset(bytes_.get(), 0x5A, capacity + kCanary);
    }
    char* data() { return bytes_.get(); }
    size_t capacity() const { return capacity_; }
    // Aborts when anything was written past the capacity.
    void check() const {
        for (size_t i = 0; i < kCanary; ++i)
            if (static_cast<unsigned char>(bytes_[capacity_ + i]) != 0x5A) std::abort();
    }

  private:
    std::unique_ptr<char[]> bytes_;
    size_t capacity_;
};

// Takes parameters from the front of the input; the rest is the text.
class Reader {
  public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t byte() {
        if (size_ == 0) return 0;
        --size_;
        return *data_++;
    }
    uint32_t u16() { return static_cast<uint32_t>(byte()) | (static_cast<uint32_t>(byte()) << 8); }
    const uint8_t* rest() const { return data_; }
    size_t rest_size() const { return size_; }

  private:
    const uint8_t* data_;
    size_t size_;
};

// The path of one scratch file in a private directory of this process; the file and the
// directory are removed when the fuzzer exits. The first call names the file.
inline const std::string& scratch_file(const char* file_name) {
    static char dir[] = "/tmp/kit-fuzz-XXXXXX";
    static std::string path;
    if (path.empty()) {
        if (mkdtemp(dir) == nullptr) std::abort();
        path = std::string(dir) + "/" + file_name;
        std::atexit([] {
            std::remove(path.c_str());
            std::remove(dir);
        });
    }
    return path;
}

// Dies with a message naming the broken property.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "fuzz: property broken: %s\n", what);
    std::abort();
}

#define FUZZ_CHECK(cond)                  \
    do {                                  \
        if (!(cond)) ::fuzz::fail(#cond); \
    } while (0)

}  // namespace fuzz
