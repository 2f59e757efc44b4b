// Process attach and detach, and the thread-exit key.
//
// The backend runs kit::on_process_attach() when the library is loaded, kit::on_process_detach()
// when it is unloaded (at exit(): other threads may still run), and kit::on_thread_detach() when a
// thread that armed the key ends. The toolkit side defines those three functions.
#pragma once

namespace plat {
// Arms the thread-exit key for the calling thread; cheap after the first call.
void arm_thread_exit();
// Disarms it (the thread's resources were freed explicitly).
void disarm_thread_exit();
// True once the process-detach step has started.
bool process_detaching();
}  // namespace plat

namespace kit {
void on_process_attach();
void on_process_detach();
void on_thread_detach();
}  // namespace kit
