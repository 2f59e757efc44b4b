// Second process for the named-object tests. Exit codes: 0 done, 1 timed out, 2 an object could
// not be opened or created, 3 an exclusive section was found occupied, 4 a wait failed, 100 usage.
//
//   named_helper hold-mutex MUTEX READY      take MUTEX, set the event READY, then sleep (killed)
//   named_helper set-event EVENT             open EVENT and set it
//   named_helper wait-event EVENT MS         wait for EVENT
//   named_helper wait-sem SEM MS             take one unit of SEM
//   named_helper release-sem SEM N           give N units to SEM
//   named_helper renew-mutex MUTEX           create MUTEX with renew: 3 when it already exists
//   named_helper contend MUTEX MARKER PROGRESS ROUNDS
//       ROUNDS times (0: until killed): take MUTEX, create the semaphore MARKER with renew (it
//       must be new: nobody else is inside), close it, release MUTEX, give PROGRESS one unit
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "qavkit.h"

namespace {

// Handles are closed on every way out, so a leak checker sees none left.
struct Owned {
    void* handle;
    explicit Owned(void* h) : handle(h) {}
    ~Owned() {
        if (handle != nullptr) QavCloseHandle(handle);
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    operator void*() const { return handle; }
};

int wait_result(uint32_t r) {
    if (r == QAV_WAIT_OBJECT_0 || r == QAV_WAIT_ABANDONED) return 0;
    return r == QAV_WAIT_TIMEOUT ? 1 : 4;
}

int contend(const char* mutex_name, const char* marker, const char* progress_name, long rounds) {
    Owned mutex(T_OpenMutex(mutex_name, 0));
    Owned progress(T_OpenSemaphore(progress_name, 0));
    if (mutex == nullptr || progress == nullptr) return 2;
    for (long i = 0; rounds == 0 || i < rounds; ++i) {
        const uint32_t r = QavWaitForObject(mutex, 30000);
        if (r != QAV_WAIT_OBJECT_0 && r != QAV_WAIT_ABANDONED) return wait_result(r);
        void* inside = T_CreateSemaphore(marker, 0, 1, 1);
        // The mutex of a holder that was killed is handed on before the kernel has closed the
        // rest of its objects: its marker goes a moment later.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (inside == nullptr && r == QAV_WAIT_ABANDONED && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            inside = T_CreateSemaphore(marker, 0, 1, 1);
        }
        if (inside == nullptr) {
            std::fprintf(stderr, "named_helper: %s\n", T_GetLastErrorPrompt(nullptr, 0));
            return 3;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        QavCloseHandle(inside);
        if (QavReleaseMutex(mutex) == 0) return 4;
        QavReleaseSemaphore(progress, 1, nullptr);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 100;
    const char* verb = argv[1];
    const char* name = argv[2];
    if (std::strcmp(verb, "hold-mutex") == 0 && argc == 4) {
        Owned mutex(T_OpenMutex(name, 0));
        Owned ready(T_OpenEvent(argv[3], 0));
        if (mutex == nullptr || ready == nullptr) return 2;
        const uint32_t r = QavWaitForObject(mutex, 30000);
        if (r != QAV_WAIT_OBJECT_0 && r != QAV_WAIT_ABANDONED) return wait_result(r);
        QavSetEvent(ready);
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
    }
    if (std::strcmp(verb, "make-event") == 0 && argc == 4) {  // made here, then held until killed
        Owned event(T_CreateEvent(name, 1, 0, 1));
        Owned ready(T_OpenEvent(argv[3], 0));
        if (event == nullptr || ready == nullptr) return 2;
        QavSetEvent(ready);
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
    }
    if (std::strcmp(verb, "set-event") == 0) {
        Owned event(T_OpenEvent(name, 0));
        if (event == nullptr) return 2;
        return QavSetEvent(event) == 1 ? 0 : 4;
    }
    if (std::strcmp(verb, "wait-event") == 0 && argc == 4) {
        Owned event(T_OpenEvent(name, 0));
        if (event == nullptr) return 2;
        return wait_result(QavWaitForObject(event, static_cast<uint32_t>(std::atol(argv[3]))));
    }
    if (std::strcmp(verb, "wait-sem") == 0 && argc == 4) {
        Owned sem(T_OpenSemaphore(name, 0));
        if (sem == nullptr) return 2;
        return wait_result(QavWaitForObject(sem, static_cast<uint32_t>(std::atol(argv[3]))));
    }
    if (std::strcmp(verb, "release-sem") == 0 && argc == 4) {
        Owned sem(T_OpenSemaphore(name, 0));
        if (sem == nullptr) return 2;
        return QavReleaseSemaphore(sem, std::atoi(argv[3]), nullptr) == 1 ? 0 : 4;
    }
    if (std::strcmp(verb, "renew-mutex") == 0) {
        Owned mutex(T_CreateMutex(name, 1));
        if (mutex != nullptr) return 0;
        return T_GetLastError() == 17442 ? 3 : 2;
    }
    if (std::strcmp(verb, "contend") == 0 && argc == 6)
        return contend(name, argv[3], argv[4], std::atol(argv[5]));
    return 100;
}
