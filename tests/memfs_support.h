// Shared pieces of the memory file system tests: a temporary directory, bounded waits and byte
// patterns.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "qavkit.h"
#include "temp_tree.h"

namespace mfstest {

// Waits for condition with a generous deadline; true when it came true.
template <class Condition>
bool wait_until(Condition condition, std::chrono::seconds deadline = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

inline std::vector<unsigned char> pattern(size_t n, unsigned seed = 1) {
    std::vector<unsigned char> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>((i * 7 + i / 251) ^ seed);
    return bytes;
}

inline std::string as_text(const std::vector<unsigned char>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// The name is no longer a memory file: the saver has written it out and let it go.
inline bool gone_from_memory(const std::string& name) {
    tagMFSFILE* f = T_MFSOpenFile(name.c_str(), 1, 1);
    if (f != nullptr) {
        T_MFSCloseFile(f);
        return false;
    }
    return T_GetLastError() == 19802;
}

inline std::string mark_of_prompt() {
    const std::string prompt = T_GetLastErrorPrompt(nullptr, 0);
    const size_t hash = prompt.rfind('#');
    return hash == std::string::npos ? prompt : prompt.substr(hash);
}

}  // namespace mfstest
