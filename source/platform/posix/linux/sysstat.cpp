// Machine statistics from /proc/uptime and /proc/meminfo, with sysinfo() behind the memory table,
// and the system's name from uname.
#include "plat/sysstat.h"

#include <fcntl.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plat/error.h"

namespace plat {
namespace {

// Reads a small /proc file into buffer (terminated); false with the last-error.
bool read_proc(const char* path, char* buffer, size_t size) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail_errno(ErrContext::NameLookup, path);
    size_t total = 0;
    // One byte is held back for the terminator, so a file longer than the buffer is cut without an
    // error. Reading goes on until end of file because read may return less than asked.
    while (total + 1 < size) {
        const ssize_t n = read(fd, buffer + total, size - 1 - total);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // close may overwrite errno, which fail_errno still needs.
            const int saved = errno;
            close(fd);
            errno = saved;
            return fail_errno();
        }
        if (n == 0) break;
        total += static_cast<size_t>(n);
    }
    close(fd);
    buffer[total] = '\0';
    return true;
}

// The value in kB of the line "key: value kB" of the memory table, in bytes; false when absent.
bool meminfo_value(const char* table, const char* key, uint64_t* bytes) {
    const size_t key_length = std::strlen(key);
    for (const char* line = table; *line != '\0';) {
        // The key must start the line and be followed at once by the colon, so a longer key with
        // the same beginning does not match.
        if (std::strncmp(line, key, key_length) == 0 && line[key_length] == ':') {
            char* end = nullptr;
            // strtoull skips the padding before the digits: "MemTotal:   16384 kB" gives 16384,
            // stored as 16777216 bytes.
            const unsigned long long kb = std::strtoull(line + key_length + 1, &end, 10);
            // An end pointer that has not moved means no digits were found.
            if (end == line + key_length + 1) return false;
            *bytes = static_cast<uint64_t>(kb) * 1024u;
            return true;
        }
        const char* next = std::strchr(line, '\n');
        if (next == nullptr) break;
        line = next + 1;
    }
    return false;
}

}  // namespace

uint32_t processor_count() {
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf returns -1 on failure, so 0 tells the caller that the count is unknown.
    return n > 0 && n < 0xFFFFFFFFl ? static_cast<uint32_t>(n) : 0;
}

bool cpu_times(double* uptime_seconds, double* idle_seconds) {
    char text[128];
    if (!read_proc("/proc/uptime", text, sizeof text)) return false;
    char* end = nullptr;
    const double uptime = std::strtod(text, &end);
    if (end == text) return fail_code(err::kFileCorrupt);
    char* second = end;
    const double idle = std::strtod(second, &end);
    // The second number is parsed from where the first ended. The negated comparisons also refuse
    // NaN, which strtod accepts and which a plain "< 0" test would let through. The outputs are
    // written only after both numbers pass.
    if (end == second || !(uptime >= 0) || !(idle >= 0)) return fail_code(err::kFileCorrupt);
    *uptime_seconds = uptime;
    *idle_seconds = idle;
    return true;
}

bool memory_status(uint64_t* total_bytes, uint64_t* available_bytes) {
    char table[8192] = {};
    uint64_t total = 0;
    uint64_t available = 0;
    // Both values must be found before either output is written, so the two figures always come
    // from the same source. A table without a MemAvailable line falls through to sysinfo.
    if (read_proc("/proc/meminfo", table, sizeof table) && meminfo_value(table, "MemTotal", &total) &&
        meminfo_value(table, "MemAvailable", &available)) {
        *total_bytes = total;
        *available_bytes = available;
        return true;
    }
    // sysinfo counts in units of mem_unit bytes, hence the widening before the multiplication.
    // Free plus buffer memory leaves out the page cache, so this figure is usually lower than
    // MemAvailable.
    struct sysinfo facts;
    if (sysinfo(&facts) != 0) return fail_errno();
    *total_bytes = static_cast<uint64_t>(facts.totalram) * facts.mem_unit;
    *available_bytes = (static_cast<uint64_t>(facts.freeram) + facts.bufferram) * facts.mem_unit;
    return true;
}

bool os_name(char* out, size_t size) {
    struct utsname names;
    if (uname(&names) != 0) return fail_errno();
    // A name longer than size is cut and still counts as success.
    std::snprintf(out, size, "%s %s", names.sysname, names.release);
    return true;
}

}  // namespace plat
