// Dynamic libraries: loading, entry points, module file names, and guarded calls into plug-ins.
//
// Every function is kernel-role: a failure returns false (or null), stores a system code in the
// thread's last-error slot (126 module not found, 127 entry point not found) and clears errno.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

// Loads a library. name is a native path or a bare file name:
// - a name with a directory part is opened as that path (a relative one from the current
//   directory, as the caller wrote it);
// - a bare name is looked for in the program's own directory first, then through the system's
//   library search, which never consults the current directory;
// - a name ending in ".dll" or without an extension is also tried as "x.so" and "libx.so"
//   (same directory part), after the name as given.
// Symbols of the library stay local to it. Returns the module handle, or null (126).
void* module_open(const char* name);
// The address of a named entry point, or null (127).
void* module_symbol(void* module, const char* entry);
// Releases one reference of the library.
void module_close(void* module);

// The absolute file name of a loaded module into out (size bytes, cut and terminated when
// longer); returns the full length, or 0 on failure. The main program gives its own file.
size_t module_path(void* module, char* out, size_t size);
// The same for the module whose mapped image holds address; false with the code 0 stored when no
// loaded module holds it.
bool module_path_of_address(const void* address, char* out, size_t size, size_t* length);

// Calls fn(context) so that a synchronous fault raised on this thread while it runs (invalid or
// misaligned access, illegal instruction, arithmetic fault) returns here instead of ending the
// process: the result is then false and *signal holds the fault's number. Faults of other
// threads at the same time go to the handlers that were in place before. While calls are under
// way the fault handlers are the layer's; the last call to leave puts the previous ones back.
// The state of whatever fn was doing when it faulted is not to be trusted afterwards.
bool guarded_call(void (*fn)(void* context), void* context, int* signal);

}  // namespace plat
