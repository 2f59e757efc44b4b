// Helper programs of tests/helpers run as child processes, with bounded waits.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qavtest {

// A child process running tests/helpers/PROGRAM; its standard output is kept in a pipe.
struct Child {
    pid_t pid = -1;
    int out = -1;

    Child(const char* program, const std::vector<std::string>& args) {
        const std::string path = std::string(QAV_TEST_HELPER_DIR) + "/" + program;
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(path.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        out = fds[0];
    }
    ~Child() {
        if (pid > 0) kill_it();
        if (out >= 0) close(out);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The exit status, waiting at most ms: -1 when it did not end in time, -2 when a signal ended
    // it.
    int wait(int ms = 60000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            int status = 0;
            const pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
            }
            if (r < 0) return -3;
            if (std::chrono::steady_clock::now() > deadline) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    bool running() {
        int status = 0;
        return pid > 0 && waitpid(pid, &status, WNOHANG) == 0;
    }
    void kill_it() {
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
    }
    // Everything the child wrote (after it ended).
    std::string output() {
        std::string text;
        char buffer[256];
        ssize_t n;
        while ((n = read(out, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
        return text;
    }
};

// Runs the helper to its end and returns its exit status (its output in *output).
inline int run(const char* program, const std::vector<std::string>& args, std::string* output = nullptr,
               int ms = 60000) {
    Child child(program, args);
    if (child.pid < 0) return -4;
    const int status = child.wait(ms);
    if (output != nullptr) *output = child.output();
    return status;
}

}  // namespace qavtest
