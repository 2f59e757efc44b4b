// Process attach and detach through the loader's constructor and destructor hooks, and thread
// detach through a pthread key whose destructor runs when an armed thread ends.
//
// The key exists from the constructor on. A thread arms it with its first per-thread state; glibc
// runs key destructors again (up to four rounds) when a destructor re-arms the key, so state
// created during clean-up is freed too. The main thread returning from main runs no key
// destructors: process detach covers it.
#include <pthread.h>

#include <atomic>

#include "plat/lifecycle.h"

namespace plat {
namespace {
pthread_key_t g_exit_key;
std::atomic<bool> g_key_ready{false};
std::atomic<bool> g_detaching{false};
thread_local bool t_armed = false;

void thread_exit_destructor(void*) {
    t_armed = false;
    kit::on_thread_detach();
}

__attribute__((constructor)) void library_attach() {
    if (pthread_key_create(&g_exit_key, thread_exit_destructor) == 0) g_key_ready.store(true);
    kit::on_process_attach();
}

__attribute__((destructor)) void library_detach() {
    g_detaching.store(true);
    kit::on_process_detach();
}
}  // namespace

void arm_thread_exit() {
    if (t_armed || !g_key_ready.load(std::memory_order_acquire)) return;
    if (pthread_setspecific(g_exit_key, reinterpret_cast<void*>(1)) == 0) t_armed = true;
}

void disarm_thread_exit() {
    if (!t_armed) return;
    pthread_setspecific(g_exit_key, nullptr);
    t_armed = false;
}

bool process_detaching() { return g_detaching.load(std::memory_order_acquire); }

}  // namespace plat
