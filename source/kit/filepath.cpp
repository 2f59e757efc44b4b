// The buffered file handle: one traced allocation holding the record, the file's name and a
// 4 KiB buffer that serves as the write buffer or as the read cache.
//
// The caller's position is os_offset + pending - unread at every moment, and at most one of
// pending and unread is non-zero (see filepath.h). Transfers larger than half the buffer go
// straight to the file, so large blocks are never copied twice; a seek that lands inside the cached
// bytes moves only the cache indices. A fill that follows a backward seek places three quarters of
// the cache before the requested offset, so reading a file backwards costs one system read per
// three quarters of a buffer. Regular files are read and written at named offsets, so a seek
// outside the cache makes no system call either. A handle whose file lives in the memory file system goes
// through filepath_mfs.h and has no buffer.
#include "filepath.h"

#include <cstring>

#include "dirwalk.h"
#include "filepath_mfs.h"
#include "kit_error.h"
#include "plat/clock.h"
#include "qavkit.h"

// Opens, reads, writes, seeks and closes files through one handle. The exported functions check
// their arguments and hand the work to the helpers above them, which record an error code and set
// the handle's error flag when a step fails. Writes give back read-ahead, gather in the buffer and
// go out through write_direct. Reads and seeks first write out what is pending, because the one
// buffer serves both directions. Everything depends on os_offset, pending, unread and read_index
// changing together, so a helper that moves one must leave the others consistent with it.
KIT_MODULE("filepath")

namespace kit {

namespace {

// One below all ones, because the all-ones value is not a usable offset here.
constexpr uint64_t kLargestOffset = 0xFFFFFFFFFFFFFFFEull;
// As a seek_target this marks a seek to the end; as a requested offset seek_to refuses it.
constexpr uint64_t kAllOnes = 0xFFFFFFFFFFFFFFFFull;
// The largest offset the system can reach.
constexpr uint64_t kLargestReachable = 0x7FFFFFFFFFFFFFFFull;
constexpr uint64_t kChunk = 0x40000000;         // 1 GiB per system call
constexpr uint64_t kProgressChunk = 0x4000000;  // 64 MiB while reporting progress

// Chooses the disposition on disk, the store call for a memory file and the error code of a failed
// disk open.
enum class Creator { Create, Open, Append };

// ---- allocation ----

tagHTFILE* allocate(const char* name, bool with_buffer, const char* src_file, int32_t src_line) {
    if (*name == '\0') {
        KIT_MARK_ERROR(17400, 1);
        return nullptr;
    }
    // The count includes the terminating zero. If record and name together take 201 bytes, the
    // buffer starts at (201 + 15) & ~15 = 208.
    const size_t name_bytes = std::strlen(name) + 1;
    // The buffer starts on a 16-byte boundary after the name.
    const size_t buffer_at = (sizeof(tagHTFILE) + name_bytes + 15) & ~static_cast<size_t>(15);
    const size_t total = with_buffer ? buffer_at + kFileBufferBytes : sizeof(tagHTFILE) + name_bytes;
    void* block = T_MemTraceKiloalloc(nullptr, 0, total, nullptr, src_file, src_line);
    if (block == nullptr) return nullptr;
    // Only the record is cleared. The buffer stays uninitialised, which does no harm while pending
    // and unread are both zero.
    std::memset(block, 0, sizeof(tagHTFILE));
    auto* f = static_cast<tagHTFILE*>(block);
    f->name = static_cast<char*>(block) + sizeof(tagHTFILE);
    std::memcpy(f->name, name, name_bytes);
    // Zero is a valid descriptor, so the cleared record must not be left naming one.
    f->os_handle.fd = -1;
    // A memory file keeps a null buffer and a capacity of 0; the transfer functions test the null
    // buffer to go straight to the store.
    if (with_buffer) {
        f->buffer = static_cast<unsigned char*>(block) + buffer_at;
        f->capacity = kFileBufferBytes;
    }
    return f;
}

// Name and buffer lie inside the record's block and go with it; big_buffer is separate and must be
// freed while the record can still be read. The file itself is not closed here, so callers do that
// first.
void release(tagHTFILE* f) {
    T_MemFree(f->big_buffer);
    T_MemFree(f);
}

// Modes 0 and 1 take the default. The hint does not affect access rights; is_writing_mode decides
// those.
plat::Hint hint_of(uint32_t mode) {
    switch (mode) {
        case 2:
        case 3: return plat::Hint::Random;
        case 4: return plat::Hint::Sequential;
        case 5: return plat::Hint::Temporary;
        default: return plat::Hint::Normal;
    }
}

// Modes 1, 3 and 4 are read-only, so T_CreateFile and T_AppendFile refuse them and T_OpenFile
// opens without write access.
bool is_writing_mode(uint32_t mode) { return mode == 0 || mode == 2 || mode == 5; }

// ---- direct transfers ----

// The rewrite hook after a failed write of the chunk that starts at chunk_offset.
enum class Rewrite { Retry, Fail, GaveUp };

// Only system codes 28 and kHandleDiskFull reach the hook. Its answer decides: negative gives up,
// zero tries again at once, and a positive number is the seconds to wait before trying again.
Rewrite ask_rewrite(tagHTFILE* f, uint64_t chunk_offset) {
    const uint32_t system = T_GetSystemError();
    if (f->rewrite_hook == nullptr || (system != 28 && system != plat::err::kHandleDiskFull))
        return Rewrite::Fail;
    const int32_t answer = f->rewrite_hook(f->rewrite_data);
    if (answer < 0) {
        // The failure is reported with the system's code, whatever the hook did meanwhile.
        clear_system_error();
        plat::set_last_error(system);
        return Rewrite::Fail;
    }
    if (answer > 0) {
        // The product is formed in 64 bits because a large answer would overflow 32: 5,000,000
        // seconds is 5,000,000,000 ms, which is then capped at 0xFFFFFFFE.
        const uint64_t ms = static_cast<uint64_t>(answer) * 1000u;
        plat::sleep_ms(ms < 0xFFFFFFFEu ? static_cast<uint32_t>(ms) : 0xFFFFFFFEu);
    }
    // A positional file is written at the chunk's offset again anyway; a stream is set back.
    if (!f->os_handle.positional &&
        !plat::file_seek(&f->os_handle, chunk_offset, plat::Whence::Begin, nullptr)) {
        // The failed seek has recorded its own error, so GaveUp tells write_direct not to record
        // 17405 over it.
        KIT_CAPTURE_FILE_ERROR(17409, f->name);
        f->error = 1;
        return Rewrite::GaveUp;
    }
    return Rewrite::Retry;
}

// Returns true only when all n bytes were written. For a disk file os_offset advances by whatever
// did arrive, even on failure, and file_write_out relies on that to know what is left.
bool write_direct(tagHTFILE* f, const void* src, uint64_t n) {
    // fill_cache reads behind the target only when a seek directly precedes the fill, so any
    // transfer cancels the mark.
    f->just_sought = 0;
    const auto* p = static_cast<const unsigned char*>(src);
    if (f->mfs_file != nullptr) {
        if (mfs::write(f->mfs_file, p, static_cast<uint32_t>(n)) != n) {
            f->error = 1;
            return false;
        }
        f->os_offset += n;
        return true;
    }
    uint64_t done = 0;
    while (done < n) {
        const uint64_t chunk = n - done < kChunk ? n - done : kChunk;
        size_t put = 0;
        if (plat::file_write_at(&f->os_handle, f->os_offset + done, p + done, chunk, &put)) {
            // A successful write of no bytes would repeat forever. It ends the loop as a failure,
            // with the system error cleared so that no older code is reported with it.
            if (put == 0) {
                clear_system_error();
                break;
            }
            done += put;
            continue;
        }
        // Bytes of this call that reached the file stay counted, so the position stays true.
        const Rewrite next = ask_rewrite(f, f->os_offset + done);
        if (next == Rewrite::Retry) continue;
        if (next == Rewrite::GaveUp) {
            f->os_offset += done;
            return false;
        }
        break;
    }
    f->os_offset += done;
    if (done == n) return true;
    KIT_CAPTURE_FILE_ERROR(17405, f->name);
    f->error = 1;
    return false;
}

}  // namespace

// Returns the bytes read even on failure. With *ok true, a short count means the file ended or the
// progress hook stopped the read; with *ok false, a read failed or the hook answered with a
// negative number.
uint64_t file_read_direct(tagHTFILE* f, void* dst, uint64_t count, bool* ok) {
    *ok = true;
    f->just_sought = 0;
    auto* p = static_cast<unsigned char*>(dst);
    const uint64_t step = f->progress_hook != nullptr ? kProgressChunk : kChunk;
    uint64_t total = 0;
    bool stopped = false;
    while (total < count) {
        // The hook runs between chunks, so not before the first. Negative fails the read, zero
        // stops it and keeps what was read, positive goes on.
        if (total > 0 && f->progress_hook != nullptr) {
            // total is below count here, so the result stays under 100: after 64 MiB of 256 MiB it
            // is 25.
            const uint32_t percent = static_cast<uint32_t>(total * 100 / count);
            const int32_t answer = f->progress_hook(f->progress_data, percent, total);
            if (answer < 0) {
                *ok = false;
                break;
            }
            if (answer == 0) {
                stopped = true;
                break;
            }
        }
        const uint64_t want = count - total < step ? count - total : step;
        uint64_t got = 0;
        if (f->mfs_file != nullptr) {
            // want is at most 1 GiB, so the cast to 32 bits loses nothing.
            got = mfs::read(f->mfs_file, p + total, static_cast<uint32_t>(want));
            if (got == 0) {
                if (mfs::file_error(f->mfs_file) != 0) *ok = false;
                break;
            }
        } else {
            size_t n = 0;
            if (!plat::file_read_at(&f->os_handle, f->os_offset + total, p + total, want, &n)) {
                KIT_CAPTURE_FILE_ERROR(17404, f->name);
                f->error = 1;
                *ok = false;
                break;
            }
            got = n;
        }
        total += got;
        // A short read from disk or a stream is taken as the end. A memory file is asked again
        // until it returns zero bytes.
        if (got < want && f->mfs_file == nullptr) break;
    }
    f->os_offset += total;
    if (!*ok) {
        f->error = 1;
        return total;
    }
    // The closing report ignores the hook's answer. A cache fill comes through here too, so the
    // hook also sees 100 for small buffered reads.
    if (!stopped && f->progress_hook != nullptr) f->progress_hook(f->progress_data, 100, total);
    return total;
}

bool file_write_out(tagHTFILE* f) {
    if (f->pending == 0) return true;
    const uint64_t before = f->os_offset;
    const uint32_t pending = f->pending;
    const bool ok = write_direct(f, f->buffer, pending);
    // write_direct moves os_offset by what was written, so the difference is the part that left
    // the buffer. If 1000 of 4096 pending bytes got out, 3096 move to the front and the caller's
    // position is unchanged.
    const uint64_t written = f->os_offset - before;
    if (ok) {
        f->pending = 0;
        return true;
    }
    // What did not reach the file stays pending, at the front of the buffer.
    const uint32_t left = pending - static_cast<uint32_t>(written);
    if (written > 0) std::memmove(f->buffer, f->buffer + written, left);
    f->pending = left;
    return false;
}

namespace {

// ---- positions ----

// The position of a regular file is os_offset itself: transfers name their offset, so seeks and
// read-backs make no system call. Streams and memory files keep their own position.
bool read_back_position(tagHTFILE* f) {
    if (f->mfs_file != nullptr) return mfs::offset(f->mfs_file, &f->os_offset);
    if (f->os_handle.positional) return true;
    if (!plat::file_position(&f->os_handle, &f->os_offset)) {
        KIT_CAPTURE_FILE_ERROR(17408, f->name);
        f->error = 1;
        return false;
    }
    return true;
}

// Moves the underlying file to offset; the cache is then empty.
bool move_underlying(tagHTFILE* f, uint64_t offset) {
    if (f->mfs_file != nullptr) {
        if (!mfs::seek(f->mfs_file, offset)) {
            f->error = 1;
            return false;
        }
    } else if (f->os_handle.positional) {
        // No system call would reject the offset for a positional file, so the limit is checked
        // here and the matching system code is set for the error record.
        if (offset > kLargestReachable) {
            plat::set_last_error(plat::err::kNegativeSeek);
            KIT_CAPTURE_FILE_ERROR(17409, f->name);
            f->error = 1;
            return false;
        }
        f->os_offset = offset;
    } else if (!plat::file_seek(&f->os_handle, offset, plat::Whence::Begin, nullptr)) {
        KIT_CAPTURE_FILE_ERROR(17409, f->name);
        f->error = 1;
        return false;
    }
    // The cached bytes lie before the old os_offset and no longer belong to the new one.
    f->unread = 0;
    return read_back_position(f);
}

// Applies the policy of T_SwicthReadCache after a seek that left the cache: a value of 1 sends the
// next T_ReadFile straight to the file, and that call resets it. A permanent -1 is left alone.
void bypass_rule(tagHTFILE* f) {
    if (f->mfs_file == nullptr && f->bypass_after_seek != 0 && f->read_bypass == 0) f->read_bypass = 1;
}

bool seek_to(tagHTFILE* f, uint64_t offset) {
    // This must come before just_sought is set, since writing clears it, and before the move, or
    // the pending bytes would land at the new offset.
    if (!file_write_out(f)) return false;
    if (offset == kAllOnes) {
        T_OverflowFile(f);
        return false;
    }
    // Noted before the early returns below, so a seek that moves nothing or stays inside the cache
    // still counts for fill_cache.
    f->seek_target = offset;
    f->just_sought = 1;
    if (offset == 0) f->line_no = 0;
    if (offset == logical_offset(f)) return true;
    // The cache covers the unread + read_index bytes that end at os_offset. With os_offset 4096,
    // read_index 1000 and unread 3096, a seek to 500 gives unread 3596 and read_index 500. The
    // first comparison keeps the subtraction from wrapping. An empty cache is not reused, because
    // a direct transfer may have moved os_offset since it was filled.
    if (f->unread != 0 && f->os_offset >= offset && f->unread + f->read_index >= f->os_offset - offset) {
        const uint64_t unread = f->os_offset - offset;
        f->read_index = f->unread + f->read_index - unread;
        f->unread = unread;
        f->end_state = 0;
        return true;
    }
    if (!move_underlying(f, offset)) return false;
    bypass_rule(f);
    f->end_state = 0;
    return true;
}

bool seek_end(tagHTFILE* f) {
    if (!file_write_out(f)) return false;
    // All ones is not below any fill_offset, so the next fill does not mistake this for a backward
    // seek.
    f->seek_target = kAllOnes;
    f->just_sought = 1;
    if (f->mfs_file != nullptr) {
        if (!mfs::seek_end(f->mfs_file)) {
            f->error = 1;
            return false;
        }
    } else {
        uint64_t end = 0;
        if (!plat::file_seek(&f->os_handle, 0, plat::Whence::End, &end)) {
            KIT_CAPTURE_FILE_ERROR(17409, f->name);
            f->error = 1;
            return false;
        }
        // Ends whose upper 32 bits are all ones are refused as too large.
        if ((end >> 32) == 0xFFFFFFFFu) {
            T_OverflowFile(f);
            return false;
        }
        f->os_offset = end;
    }
    if (!read_back_position(f)) return false;
    bypass_rule(f);
    f->unread = 0;
    // 1 means placed at the end by a seek, 2 means a read ran into the end. write_prologue accepts
    // only 1 as proof that an append handle is in place.
    f->end_state = 1;
    return true;
}

// ---- the read cache ----

// Fills the cache with at least want bytes from the logical offset where the file has them.
bool fill_cache(tagHTFILE* f, uint64_t want) {
    const uint64_t target = f->seek_target;
    bool moved = false;
    // A seek to before the start of the last fill is taken as reading backwards. A target of 0 has
    // nothing before it to cache.
    if (f->just_sought != 0 && target != 0 && target < f->fill_offset) {
        // k is the number of bytes to cache from the target onwards: a quarter of the buffer, less
        // if the last fill began sooner, but at least want. For target 5000 and fill_offset 8192
        // it is 1024, so the read starts at 5000 + 1024 - 4096 = 1928 and ends at 6024.
        uint64_t k = f->capacity / 4;
        if (f->fill_offset - target < k) k = f->fill_offset - target;
        if (k < want) k = want;
        if (k < f->capacity) {
            // Near the start of the file the subtraction would wrap, so the read begins at 0: with
            // target 100 and k 1024, 3072 is not below 100.
            const uint64_t start = f->capacity - k < target ? target + k - f->capacity : 0;
            if (start < target) {
                if (!move_underlying(f, start)) return false;
                moved = true;
            }
        }
    }
    bool ok = true;
    const uint64_t got = file_read_direct(f, f->buffer, f->capacity, &ok);
    f->read_index = 0;
    f->unread = got;
    // A fill that finds nothing keeps the old mark, so a seek back from the end is still
    // recognised as backward.
    if (got > 0) f->fill_offset = f->os_offset - got;
    if (!ok) {
        f->unread = 0;
        return false;
    }
    if (moved) {
        // The target lies inside the bytes just read: only the indices move.
        if (f->os_offset >= target && f->os_offset - target <= got) {
            // Continuing the example with os_offset 6024 and 4096 bytes read: unread becomes 1024
            // and read_index 3072, which is the target's place in the buffer.
            f->unread = f->os_offset - target;
            f->read_index = got - f->unread;
        } else {
            // The file ended before the target. Going back to it with an empty cache keeps the
            // caller's position, and the caller sees an end of file.
            return move_underlying(f, target);
        }
    }
    return true;
}

// Hands out cached bytes first, then takes the rest straight from the file if it exceeds half the
// buffer, or else through one fresh fill. A result below n with *ok true means the data ran out.
uint64_t read_cached(tagHTFILE* f, unsigned char* dst, uint64_t n, bool* ok) {
    *ok = true;
    if (f->unread >= n) {
        std::memcpy(dst, f->buffer + f->read_index, n);
        f->read_index += n;
        f->unread -= n;
        return n;
    }
    const uint64_t have = f->unread;
    std::memcpy(dst, f->buffer + f->read_index, have);
    f->read_index += have;
    f->unread = 0;
    const uint64_t rest = n - have;
    if (rest > f->capacity / 2) return have + file_read_direct(f, dst + have, rest, ok);
    if (!fill_cache(f, rest)) {
        *ok = false;
        return have;
    }
    // After a fill near the end of the file the cache may hold less than was asked for.
    const uint64_t take = f->unread < rest ? f->unread : rest;
    std::memcpy(dst + have, f->buffer + f->read_index, take);
    f->read_index += take;
    f->unread -= take;
    return have + take;
}

// ---- writing ----

// Gives the read-ahead back and refuses read-only handles: the common start of every write.
bool write_prologue(tagHTFILE* f) {
    f->error = 0;
    // An append handle goes back to the end before a write unless it is already there. Writes
    // leave end_state at 1, so consecutive appends do not seek each time.
    if (f->append != 0 && f->end_state != 1 && !seek_end(f)) return false;
    // The file position is ahead of the caller's by the unread bytes. Without setting it back, the
    // new data would land after the read-ahead: with os_offset 4096 and unread 3000 the write
    // belongs at 1096.
    if (f->unread != 0) {
        bool ok;
        if (f->mfs_file != nullptr) {
            ok = mfs::seek_back(f->mfs_file, f->unread);
        } else if (f->os_handle.positional) {
            f->os_offset -= f->unread;
            ok = true;
        } else {
            ok = plat::file_seek(&f->os_handle, f->os_offset - f->unread, plat::Whence::Begin, nullptr);
            if (!ok) KIT_CAPTURE_FILE_ERROR(17409, f->name);
        }
        if (!ok) {
            f->error = 1;
            return false;
        }
        if (!read_back_position(f)) return false;
        f->unread = 0;
    }
    if (f->read_only != 0) {
        KIT_SET_FILE_ERROR(17406, f->name);
        f->error = 1;
        return false;
    }
    return true;
}

// Appends n bytes to the write buffer, writing it out as it fills.
bool buffer_bytes(tagHTFILE* f, const unsigned char* src, uint64_t n) {
    while (n > 0) {
        // The room up to the largest offset is worked out when a batch begins and counted down as
        // bytes are added, so it is meaningful only while pending is non-zero.
        if (f->pending == 0) f->write_room = kLargestOffset - logical_offset(f);
        if (f->write_room < n) {
            // The bytes accepted earlier are still valid and go out before the overflow is
            // recorded; none of the current n bytes are taken.
            file_write_out(f);
            T_OverflowFile(f);
            return false;
        }
        const uint64_t room = f->capacity - f->pending;
        if (room >= n) {
            std::memcpy(f->buffer + f->pending, src, n);
            f->pending += static_cast<uint32_t>(n);
            f->write_room -= n;
            // A full buffer is written at once, so a successful call leaves room for at least one
            // more byte.
            return f->pending < f->capacity || file_write_out(f);
        }
        std::memcpy(f->buffer + f->pending, src, room);
        f->pending += static_cast<uint32_t>(room);
        f->write_room -= room;
        if (!file_write_out(f)) return false;
        src += room;
        n -= room;
        // With 4000 bytes pending and 5000 to add, 96 fill the buffer and it goes out; the
        // remaining 4904 exceed half the buffer and bypass it.
        if (n > f->capacity / 2) return write_direct(f, src, n);
    }
    return true;
}

bool put_bytes(tagHTFILE* f, const void* src, uint64_t n) {
    if (n == 0) return true;
    // A large block may skip the buffer only when nothing is pending, otherwise it would reach the
    // file ahead of earlier bytes.
    if (f->buffer == nullptr || (f->pending == 0 && n > f->capacity / 2)) return write_direct(f, src, n);
    return buffer_bytes(f, static_cast<const unsigned char*>(src), n);
}

bool put_byte(tagHTFILE* f, unsigned char c) {
    // The short path needs a batch already begun, because write_room is stale otherwise, and a
    // byte that does not fill the buffer. put_bytes deals with starting, filling and overflowing.
    if (f->buffer != nullptr && f->pending != 0 && f->pending + 1 < f->capacity && f->write_room != 0) {
        f->buffer[f->pending++] = c;
        --f->write_room;
        return true;
    }
    return put_bytes(f, &c, 1);
}

// ---- creators ----

tagHTFILE* open_memory_file(Creator creator, const char* name, uint32_t mode, const char* src_file,
                            int32_t src_line, bool* fall_back) {
    *fall_back = false;
    uint32_t code = 0;
    tagMFSFILE* m = nullptr;
    switch (creator) {
        case Creator::Create: m = mfs::create(name, &code); break;
        case Creator::Open: m = mfs::open(name, !is_writing_mode(mode), &code); break;
        case Creator::Append: m = mfs::append(name, &code); break;
    }
    if (m == nullptr) {
        *fall_back = creator == Creator::Open ? code == mfs::kNotInStore : code == mfs::kStoreFull;
        return nullptr;
    }
    if (creator == Creator::Create) {
        // An empty disk file of the same name stands for the memory file.
        NativePath native;
        plat::File placeholder;
        if (!native.from(name, path_charset_now()) ||
            !plat::file_open(native.text, plat::Access::ReadWrite, plat::Disp::CreateAlways, &placeholder)) {
            KIT_CAPTURE_FILE_ERROR(17402, name);
            ErrorLockup quiet;
            // Without its placeholder the new memory file must not remain, so it is closed and
            // then removed from the store.
            mfs::close(m);
            mfs::remove(name);
            return nullptr;
        }
        plat::file_close(&placeholder);
    }
    tagHTFILE* f = allocate(name, false, src_file, src_line);
    if (f == nullptr) {
        ErrorLockup quiet;
        mfs::close(m);
        return nullptr;
    }
    f->mfs_file = m;
    f->read_only = creator == Creator::Open && !is_writing_mode(mode) ? 1 : 0;
    if (creator == Creator::Append) {
        f->append = 1;
        // Takes the starting offset from the store. With end_state set to 1 as well, the first
        // write needs no seek to the end.
        read_back_position(f);
        f->end_state = 1;
    }
    return f;
}

tagHTFILE* open_disk_file(Creator creator, const char* name, uint32_t mode, const char* src_file,
                          int32_t src_line) {
    // Allocated before the file is touched, so running out of memory cannot leave a file already
    // created or emptied.
    tagHTFILE* f = allocate(name, true, src_file, src_line);
    if (f == nullptr) return nullptr;
    const bool read_only = creator == Creator::Open && !is_writing_mode(mode);
    // Create empties an existing file, Open requires one, and Append keeps an existing file or
    // makes a new one.
    const plat::Disp disp = creator == Creator::Create ? plat::Disp::CreateAlways
                            : creator == Creator::Open ? plat::Disp::OpenExisting
                                                       : plat::Disp::OpenAlways;
    NativePath native;
    if (!native.from(name, path_charset_now()) ||
        !plat::file_open(native.text, read_only ? plat::Access::Read : plat::Access::ReadWrite, disp,
                         hint_of(mode), &f->os_handle)) {
        // Nothing was created or opened: the name is left as it was.
        if (creator == Creator::Create) {
            KIT_CAPTURE_FILE_ERROR(17402, name);
        } else if (plat::err::is_not_found(plat::last_error())) {
            KIT_CAPTURE_ERROR(17403, name);
        } else {
            KIT_CAPTURE_FILE_ERROR(17403, name);
        }
        // name is the caller's text, not the copy in the record, so the errors above could use it
        // and releasing the record now is fine.
        release(f);
        clear_system_error();
        return nullptr;
    }
    f->read_only = read_only ? 1 : 0;
    if (creator == Creator::Append) {
        f->append = 1;
        // Placing the handle at the end now makes its reported offset right before the first
        // write.
        if (!seek_end(f)) {
            {
                ErrorLockup quiet;
                plat::file_close(&f->os_handle);
            }
            release(f);
            return nullptr;
        }
    }
    return f;
}

tagHTFILE* open_handle(Creator creator, const char* name, uint32_t mode, int32_t use_mfs,
                       const char* src_file, int32_t src_line) {
    // An empty name skips the store so that allocate reports it in the usual way.
    if (use_mfs != 0 && *name != '\0' && mfs::active()) {
        bool fall_back = false;
        tagHTFILE* f = open_memory_file(creator, name, mode, src_file, src_line, &fall_back);
        if (f != nullptr || !fall_back) return f;
    }
    return open_disk_file(creator, name, mode, src_file, src_line);
}

}  // namespace

// Drops the cache but does not write pending bytes; call file_write_out first if there may be
// some.
bool file_move_to(tagHTFILE* f, uint64_t offset) { return move_underlying(f, offset); }

}  // namespace kit

using namespace kit;

extern "C" {

// ---- creators and closing ----

QAV_API tagHTFILE* T_CreateFile(const char* name, uint32_t mode, int32_t use_mfs, const char* src_file,
                                int32_t src_line) {
    // Only the low 16 bits select the mode; higher bits are ignored.
    mode &= 0xFFFF;
    if (name == nullptr || !is_writing_mode(mode)) {
        KIT_MARK_ERROR(17400, 2);
        return nullptr;
    }
    return open_handle(Creator::Create, name, mode, use_mfs, src_file, src_line);
}

QAV_API tagHTFILE* T_OpenFile(const char* name, uint32_t mode, int32_t use_mfs, const char* src_file,
                              int32_t src_line) {
    mode &= 0xFFFF;
    if (name == nullptr || mode > 5) {
        KIT_MARK_ERROR(17400, 4);
        return nullptr;
    }
    return open_handle(Creator::Open, name, mode, use_mfs, src_file, src_line);
}

QAV_API tagHTFILE* T_AppendFile(const char* name, uint32_t mode, int32_t use_mfs, const char* src_file,
                                int32_t src_line) {
    mode &= 0xFFFF;
    if (name == nullptr || !is_writing_mode(mode)) {
        KIT_MARK_ERROR(17400, 3);
        return nullptr;
    }
    return open_handle(Creator::Append, name, mode, use_mfs, src_file, src_line);
}

QAV_API int32_t T_CloseFile(tagHTFILE* f) {
    if (f == nullptr) return 1;
    // The file is about to be removed, so writing its last bytes or cutting it would be wasted
    // work.
    if (f->auto_delete != 0) {
        f->pending = 0;
        f->cut_on_close = 0;
    }
    file_write_out(f);
    int32_t result = 1;
    if (f->mfs_file != nullptr) {
        result = mfs::close(f->mfs_file);
    } else {
        // A deferred cut from T_TruncateFile holds only if the position has not passed it. After a
        // cut set at 100, writing 50 more bytes leaves the position at 150 and the file is not
        // cut; closing at 20 still cuts at 100.
        if (f->cut_on_close != 0 && logical_offset(f) <= f->cut_offset) {
            ErrorLockup quiet;
            plat::file_set_size(&f->os_handle, f->cut_offset);
        }
        if (!plat::file_close(&f->os_handle)) {
            KIT_CAPTURE_FILE_ERROR(17411, f->name);
            result = 0;
        }
    }
    // Removal comes after closing and needs the name, so the record is released last.
    if (f->auto_delete != 0) {
        ErrorLockup quiet;
        if (f->mfs_file != nullptr) {
            mfs::remove(f->name);
        } else {
            NativePath native;
            if (native.from(f->name, path_charset_now())) plat::remove_file(native.text);
        }
        clear_system_error();
    }
    release(f);
    return result;
}

QAV_API void T_AutoDeleteFile(tagHTFILE* f, int32_t auto_delete) {
    if (f != nullptr) f->auto_delete = auto_delete != 0 ? 1 : 0;
}

// Writes out the buffer and, with to_disk set, asks the system to flush the file too. A null or
// read-only handle has nothing to write and counts as success.
QAV_API int32_t T_FlushFile(tagHTFILE* f, int32_t to_disk) {
    if (f == nullptr || f->read_only != 0) return 1;
    f->error = 0;
    if (!file_write_out(f)) return 0;
    if (f->mfs_file == nullptr && to_disk != 0 && !plat::file_flush(&f->os_handle)) {
        KIT_CAPTURE_FILE_ERROR(17410, f->name);
        f->error = 1;
        return 0;
    }
    return 1;
}

QAV_API void T_SetRewriteHook(tagHTFILE* f, PFN_RewriteHook hook, void* data) {
    if (f == nullptr) return;
    f->rewrite_hook = hook;
    f->rewrite_data = data;
}

// Positive caches normally, which is also how a new handle starts. Zero reads directly whenever
// the cache is empty. Negative caches, but lets the first T_ReadFile after a seek outside the
// cache go direct.
QAV_API void T_SwicthReadCache(tagHTFILE* f, int32_t policy) {
    if (f == nullptr) return;
    if (policy > 0) {
        f->read_bypass = 0;
        f->bypass_after_seek = 0;
    } else if (policy == 0) {
        // T_ReadFile resets only the value 1, so -1 stays until the policy is changed.
        f->read_bypass = -1;
        f->bypass_after_seek = 1;
    } else {
        f->read_bypass = 0;
        f->bypass_after_seek = 1;
    }
}

// ---- transfer ----

QAV_API uint32_t T_ReadFile(tagHTFILE* f, void* dst, uint32_t count, int32_t exact) {
    if (f == nullptr || dst == nullptr || count == 0) {
        KIT_MARK_ERROR(17400, 14);
        return 0;
    }
    f->error = 0;
    // Pending bytes must leave before a fill overwrites the buffer, and so that the read can see
    // them.
    if (!file_write_out(f)) return 0;
    if (count > f->capacity / 2 && f->read_bypass == 0) f->read_bypass = 1;
    bool ok = true;
    uint64_t got;
    // Cached bytes come before anything still in the file, so a direct read has to wait until none
    // are unread.
    if (f->buffer == nullptr || (f->unread == 0 && f->read_bypass != 0)) {
        got = file_read_direct(f, dst, count, &ok);
    } else {
        got = read_cached(f, static_cast<unsigned char*>(dst), count, &ok);
    }
    if (f->read_bypass == 1) f->read_bypass = 0;
    if (!ok) return 0;
    if (got == count) return count;
    f->end_state = 2;
    if (exact == 0) return static_cast<uint32_t>(got);
    // Under exact, a partial result records 17404 and an empty one 17903. The call returns 0, yet
    // the position has advanced over the bytes that were read.
    KIT_SET_FILE_ERROR(got != 0 ? 17404 : 17903, f->name);
    f->error = 1;
    return 0;
}

QAV_API uint32_t T_WriteFile(tagHTFILE* f, const void* src, uint32_t count) {
    if (f == nullptr || src == nullptr || count == 0) {
        KIT_MARK_ERROR(17400, 10);
        return 0;
    }
    if (!write_prologue(f)) return 0;
    return put_bytes(f, src, count) ? count : 0;
}

// Returns the byte as 0 to 255, so -1 is unambiguous. It stands for both end and failure;
// T_EndOfFile and T_FileError tell them apart.
QAV_API int32_t T_ReadFileChar(tagHTFILE* f) {
    if (f == nullptr) {
        KIT_MARK_ERROR(17400, 11);
        return -1;
    }
    f->error = 0;
    if (!file_write_out(f)) return -1;
    if (f->buffer == nullptr) {
        unsigned char c;
        bool ok = true;
        if (file_read_direct(f, &c, 1, &ok) == 1) return c;
        if (ok) f->end_state = 2;
        return -1;
    }
    if (f->unread == 0) {
        if (!fill_cache(f, 1)) return -1;
        if (f->unread == 0) {
            f->end_state = 2;
            return -1;
        }
    }
    --f->unread;
    return f->buffer[f->read_index++];
}

// Only the low eight bits are written, so 321 writes 65.
QAV_API int32_t T_WriteFileChar(tagHTFILE* f, int32_t ch) {
    if (f == nullptr) {
        KIT_MARK_ERROR(17400, 7);
        return 0;
    }
    if (!write_prologue(f)) return 0;
    return put_byte(f, static_cast<unsigned char>(ch)) ? 1 : 0;
}

// Writes the text unchanged and adds a single newline, which the returned count includes. An empty
// text gives 1.
QAV_API uint32_t T_WriteFileLine(tagHTFILE* f, const char* text) {
    if (f == nullptr || text == nullptr) {
        KIT_MARK_ERROR(17400, 8);
        return 0;
    }
    if (!write_prologue(f)) return 0;
    const size_t length = std::strlen(text);
    if (!put_bytes(f, text, length) || !put_byte(f, '\n')) return 0;
    return static_cast<uint32_t>(length + 1);
}

// Drops each carriage return in the text and writes each newline as a pair, so both line-ending
// styles come out alike. The text "a\r\nb" counts 4 bytes, or 6 with terminate set.
QAV_API uint32_t T_WriteFileLineEx(tagHTFILE* f, const char* text, int32_t terminate) {
    if (f == nullptr || text == nullptr) {
        KIT_MARK_ERROR(17400, 9);
        return 0;
    }
    if (!write_prologue(f)) return 0;
    uint32_t count = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '\r') continue;
        if (*p == '\n') {
            if (!put_byte(f, '\r')) return 0;
            ++count;
        }
        if (!put_byte(f, static_cast<unsigned char>(*p))) return 0;
        ++count;
    }
    // Text that produced no bytes still gets a line ending, even with terminate 0, so the result
    // is then 2.
    if (terminate == 0 && count > 0) return count;
    if (!put_byte(f, '\r') || !put_byte(f, '\n')) return 0;
    return count + 2;
}

// ---- position and state ----

QAV_API int32_t T_SeekFile(tagHTFILE* f, uint64_t offset) {
    if (f == nullptr) {
        KIT_MARK_ERROR(17400, 17);
        return 0;
    }
    return seek_to(f, offset) ? 1 : 0;
}

QAV_API int32_t T_SeekFileFore(tagHTFILE* f, uint64_t count) {
    if (count == 0) return 1;
    if (f == nullptr) {
        KIT_MARK_ERROR(17400, 17);
        return 0;
    }
    const uint64_t at = logical_offset(f);
    // Compared by subtraction because at + count could wrap.
    if (count > kLargestOffset - at) {
        T_OverflowFile(f);
        return 0;
    }
    return seek_to(f, at + count) ? 1 : 0;
}

QAV_API int32_t T_SeekFileBack(tagHTFILE* f, uint64_t count) {
    if (count == 0) return 1;
    if (f == nullptr) {
        KIT_MARK_ERROR(17400, 17);
        return 0;
    }
    const uint64_t at = logical_offset(f);
    // Going back further than the start stops at 0: from 10, a count of 25 seeks to 0 and
    // succeeds.
    return seek_to(f, count >= at ? 0 : at - count) ? 1 : 0;
}

QAV_API int32_t T_SeekFileEnd(tagHTFILE* f) {
    if (f == nullptr) {
        KIT_MARK_ERROR(17400, 18);
        return 0;
    }
    return seek_end(f) ? 1 : 0;
}

QAV_API int32_t T_GetFileOffset(tagHTFILE* f, uint64_t* offset) {
    if (f == nullptr) {
        KIT_MARK_ERROR(17400, 16);
        return 0;
    }
    if (offset != nullptr) *offset = logical_offset(f);
    return 1;
}

QAV_API int32_t T_GetFileOffsetEx(tagHTFILE* f, uint32_t* offset, uint32_t limit) {
    uint64_t at = 0;
    if (T_GetFileOffset(f, &at) == 0) {
        if (offset != nullptr) *offset = 0;
        return 0;
    }
    // Limit 0 means 0x7FFFFFFF, and all ones means 0xFFFFFFFE. An offset of 3,000,000,000
    // therefore fails with limit 0 and fits with 0xFFFFFFFF. On failure the caller gets 0 in
    // offset and an overflow error.
    const uint64_t effective = limit == 0 ? 0x7FFFFFFFu : limit == 0xFFFFFFFFu ? 0xFFFFFFFEu : limit;
    if (at > effective) {
        if (offset != nullptr) *offset = 0;
        T_OverflowFile(f);
        return 0;
    }
    if (offset != nullptr) *offset = static_cast<uint32_t>(at);
    return 1;
}

QAV_API int32_t T_TruncateFile(tagHTFILE* f, uint64_t size, int32_t now) {
    if (f == nullptr) return 1;
    if (f->read_only != 0) {
        KIT_SET_FILE_ERROR(17406, f->name);
        f->error = 1;
        return 0;
    }
    if (f->mfs_file != nullptr) {
        if (!file_write_out(f)) return 0;
        return mfs::truncate(f->mfs_file, size, now) ? 1 : 0;
    }
    // The deferred form moves to size and leaves the cut to T_CloseFile, so writing beyond size in
    // the meantime cancels it.
    if (now == 0) {
        if (!seek_to(f, size)) return 0;
        f->cut_offset = size;
        f->cut_on_close = 1;
        return 1;
    }
    // Writes out pending bytes and leaves the file's true size in os_offset for the next test.
    // This form only shortens: a size at or past the end succeeds with the handle left at the end.
    if (!seek_end(f)) return 0;
    if (size >= f->os_offset) return 1;
    if (!plat::file_set_size(&f->os_handle, size)) {
        KIT_CAPTURE_FILE_ERROR(17412, f->name);
        f->error = 1;
        return 0;
    }
    // Offsets, line numbers and cached bytes from before the cut may lie beyond the new end, so
    // they are dropped before moving there.
    f->end_state = 0;
    f->saved_line_no = 0;
    f->line_no = 0;
    f->saved_offset = 0;
    f->pending = 0;
    f->write_room = 0;
    f->unread = 0;
    f->read_index = 0;
    return seek_end(f) ? 1 : 0;
}

// Null answers 1, so a loop reading until the end stops. Reading exactly the last byte of a disk
// file does not set the state; the next read does, as does a seek to the end.
QAV_API int32_t T_EndOfFile(tagHTFILE* f) {
    if (f == nullptr) {
        KIT_MARK_ERROR(17400, 23);
        return 1;
    }
    if (f->mfs_file != nullptr) return mfs::end_of_file(f->mfs_file);
    return f->end_state != 0 ? 1 : 0;
}

// Reads, writes and T_FlushFile clear the flag when they begin, while seeks do not, so an earlier
// failure can still show after a seek.
QAV_API int32_t T_FileError(tagHTFILE* f) {
    if (f == nullptr) return 0;
    if (f->mfs_file != nullptr) return mfs::file_error(f->mfs_file);
    return f->error;
}

QAV_API void T_OverflowFile(tagHTFILE* f) {
    KIT_SET_FILE_ERROR(17407, f != nullptr ? f->name : nullptr);
    if (f != nullptr) f->error = 1;
}

// ---- names ----

QAV_API char* T_GetFileName(tagHTFILE* f) {
    // The library never writes this text, so threads may share it.
    static char empty[1] = "";
    if (f == nullptr) return empty;
    // The text belongs to the handle and is gone after T_CloseFile; T_DuplicateFileName gives a
    // copy that outlives it.
    return f->name;
}

QAV_API char* T_DuplicateFileName(tagHTFILE* f) {
    if (f == nullptr) {
        KIT_MARK_ERROR(17400, 24);
        return nullptr;
    }
    const size_t n = std::strlen(f->name) + 1;
    auto* copy = static_cast<char*>(T_MemAlloc(n, 0));
    if (copy != nullptr) std::memcpy(copy, f->name, n);
    return copy;
}

QAV_API int32_t T_GetFilePathLength(tagHTFILE* f) {
    return f == nullptr ? 0 : T_GetFileNamePathLength(f->name);
}

// No size is passed, so out must already be large enough for the path. A null handle yields an
// empty string.
QAV_API void T_GetFilePath(tagHTFILE* f, char* out) {
    if (out == nullptr) return;
    if (f == nullptr) {
        *out = '\0';
        return;
    }
    T_GetFileNamePath(out, f->name);
}

// A null handle gives -1, because 0 could be taken for a real offset.
QAV_API int32_t T_GetFileSuffixOffset(tagHTFILE* f) {
    return f == nullptr ? -1 : T_GetFileNameSuffixOffset(f->name);
}

// A fixed figure; the system is not asked for its own limit.
QAV_API uint32_t T_GetFileOpenLimit(void) { return 1024; }

}  // extern "C"
