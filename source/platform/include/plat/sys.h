// Facts about the process and the machine.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {
// Kernel thread id of the caller: unique system-wide while the thread lives.
uint32_t thread_id();
uint32_t process_id();
uint32_t page_size();
// Total physical memory in bytes; 0 when it cannot be read.
uint64_t total_physical_memory();
// True when the process runs under a memory checker that reports reads outside a block (the
// library then keeps every read inside the texts it is given).
bool memory_checker_active();
// Copies the environment variable's value into buffer (size bytes, terminated); *length receives
// the value's full length. False when the variable is not set.
bool env_get(const char* name, char* buffer, size_t size, size_t* length);
}  // namespace plat

namespace plat {
// The locale named by the environment (LC_ALL, then LC_CTYPE, then LANG; the first that is set and
// not empty), read without changing the process locale.
// The charset identifier of its codeset: UTF-8 3, GB18030/GBK/GB2312 1, BIG5 and its variants 2,
// ISO-8859-n 1000 + n, CP125x / WINDOWS-125x 125x; 0 when no codeset is named or it is none of these.
uint32_t locale_codeset();
// The system language identifier of its language and territory (zh_CN 0x0804, en_US 0x0409, ...;
// a known language with an unknown territory gives the language's primary identifier); 0 when the
// locale is unset, "C", "POSIX" or unknown.
uint32_t default_lang_id();
}  // namespace plat
