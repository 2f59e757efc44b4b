// What the thread pool, group and flow tests share: bounded waits on conditions, a gate that
// jobs pass once the test opens it, and the caller's error prompt.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "qavkit.h"

namespace thread_waits {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Polls cond until it holds or the limit has passed; the last answer.
template <typename Cond>
bool eventually(Cond cond, std::chrono::milliseconds limit = 10s) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return cond();
}

inline std::string prompt() {
    char buffer[QAV_ERR_PROMPT_SIZE];
    return T_GetLastErrorPrompt(buffer, sizeof buffer);
}

// Jobs pass the gate once the test opens it (or after ten seconds).
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    void release() {
        std::lock_guard<std::mutex> hold(m);
        open = true;
        cv.notify_all();
    }
    bool pass() {
        std::unique_lock<std::mutex> hold(m);
        return cv.wait_for(hold, 10s, [this] { return open; });
    }
};

}  // namespace thread_waits
