// Transfers of the POSIX backend that are never cancellation points (backend-internal).
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace plat::posix {

// As read/write and pread/pwrite (offset < 0: the file's own position), retried on EINTR; a
// thread that is being cancelled finishes the transfer.
ssize_t read_nocancel(int fd, void* dst, size_t n, off_t offset);
ssize_t write_nocancel(int fd, const void* src, size_t n, off_t offset);

}  // namespace plat::posix
