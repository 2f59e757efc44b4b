// Anonymous pipes. A transfer loops until every byte has moved; a failing system call is captured
// with the operation's name, a call that moves nothing (the other end has gone) is set without
// text, and either ends the transfer with 0.
#include "kit_error.h"
#include "plat/handle.h"
#include "qavkit.h"

// Hands the two ends of a pipe to C callers as untyped pointers and casts them back to platform
// handles on each later call. Bytes put in with T_WritePipe come out through T_ReadPipe, and each
// end needs its own T_ClosePipe. Nothing is kept here between calls.
KIT_MODULE("pipes")

namespace {

plat::Handle* as_handle(void* end) { return static_cast<plat::Handle*>(end); }

}  // namespace

extern "C" {

QAV_API int T_CreatePipe(void** read_end, void** write_end) {
    // The ends stay in locals until creation succeeds, so a failure leaves the caller's pointers
    // unwritten.
    plat::Handle* r = nullptr;
    plat::Handle* w = nullptr;
    if (read_end == nullptr || write_end == nullptr) {
        // No system call has run yet, so the code to capture is set by hand.
        plat::set_last_error(plat::err::kInvalidParameter);
        KIT_CAPTURE_ERROR(QAV_ERR_CREATE_PIPE, "CreatePipe");
        return 0;
    }
    if (!plat::pipe_create(&r, &w)) {
        KIT_CAPTURE_ERROR(QAV_ERR_CREATE_PIPE, "CreatePipe");
        return 0;
    }
    *read_end = r;
    *write_end = w;
    return 1;
}

QAV_API int T_WritePipe(void* write_end, const void* data, uint32_t byte_count) {
    // A zero count succeeds before either pointer is looked at, so both may be null.
    if (byte_count == 0) return 1;
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (uint32_t done = 0; done < byte_count;) {
        uint32_t moved = 0;
        if (bytes == nullptr) plat::set_last_error(plat::err::kInvalidParameter);
        if (bytes == nullptr ||
            !plat::pipe_write(as_handle(write_end), bytes + done, byte_count - done, &moved)) {
            KIT_CAPTURE_ERROR(QAV_ERR_WRITE_PIPE, "WritePipe");
            return 0;
        }
        // Without this exit, done would never advance and the loop would repeat.
        if (moved == 0) {
            KIT_SET_ERROR(QAV_ERR_WRITE_PIPE, nullptr);
            return 0;
        }
        // If 4 of 10 bytes moved, the next call starts at bytes + 4 with 6 left.
        done += moved;
    }
    return 1;
}

QAV_API int T_ReadPipe(void* read_end, void* buffer, uint32_t byte_count) {
    if (byte_count == 0) return 1;
    auto* bytes = static_cast<uint8_t*>(buffer);
    for (uint32_t done = 0; done < byte_count;) {
        uint32_t moved = 0;
        if (bytes == nullptr) plat::set_last_error(plat::err::kInvalidParameter);
        if (bytes == nullptr ||
            !plat::pipe_read(as_handle(read_end), bytes + done, byte_count - done, &moved)) {
            // Bytes read by earlier rounds stay in buffer, but their number is not reported.
            KIT_CAPTURE_ERROR(QAV_ERR_READ_PIPE, "ReadPipe");
            return 0;
        }
        if (moved == 0) {
            KIT_SET_ERROR(QAV_ERR_READ_PIPE, nullptr);
            return 0;
        }
        done += moved;
    }
    return 1;
}

QAV_API void T_ClosePipe(void* pipe_end) {
    // Null and handles of another kind are ignored without an error.
    plat::HandleKind kind{};
    if (pipe_end == nullptr || !plat::handle_kind(as_handle(pipe_end), &kind) ||
        kind != plat::HandleKind::Pipe)
        return;
    plat::handle_close(as_handle(pipe_end));
}

QAV_API int T_SupportPipe(void) { return 1; }

QAV_API int T_DllSupport(void) { return T_SupportPipe(); }

}  // extern "C"
