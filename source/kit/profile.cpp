// Line reading and profiles on the buffered file handle.
//
// The line readers take bytes straight from the handle's read cache up to the next line feed and
// only the line end itself (or a cache refill) through T_ReadFileChar, so a line costs one memchr
// and one copy. The profile reader reads one line at a time into a 1024-byte buffer, decides what
// it is with the core of profile_lines.h, keeps the handle's line counter for its error texts and
// can copy the lines it passes over to a second handle. It keeps no state of its own beyond the
// handle's line counter and saved site, so one thread uses one handle at a time, as every handle.
#include <cstring>

#include "filepath.h"
#include "kit_error.h"
#include "profile_lines.h"
#include "qavkit.h"

KIT_MODULE("profile")

namespace kit {
namespace {

using profile::Byte;
using profile::LineKind;
using profile::ProfileLine;

constexpr uint32_t kArgumentError = QAV_ERR_ARGUMENT;
constexpr uint32_t kLineTooLong = QAV_ERR_PROFILE_LONG_LINE;
constexpr uint32_t kMalformedLine = QAV_ERR_PROFILE_BAD_LINE;

// The handle's read cache as the input of the line readers. A memory file has no cache: every
// byte comes through T_ReadFileChar.
class HandleInput {
  public:
    explicit HandleInput(tagHTFILE* f) : f_(f) {}
    size_t cached(const Byte** bytes) const {
        if (f_->buffer == nullptr || f_->unread == 0) return 0;
        *bytes = f_->buffer + f_->read_index;
        return static_cast<size_t>(f_->unread);
    }
    void consume(size_t n) {
        f_->read_index += n;
        f_->unread -= n;
    }
    int take() {
        const int32_t c = T_ReadFileChar(f_);
        if (c >= 0) return c;
        return T_FileError(f_) != 0 ? profile::kFailed : profile::kEnd;
    }
    void mark_end() { f_->end_state = 2; }
    bool at_end() const { return f_->end_state != 0; }

  private:
    tagHTFILE* f_;
};

uint32_t read_line(tagHTFILE* f, char* dst, int32_t size, int32_t* complete, bool joined, uint32_t charset,
                   uint32_t mark) {
    if (f == nullptr || dst == nullptr || size < 2) {
        KIT_MARK_ERROR(kArgumentError, mark);
        return 0;
    }
    f->error = 0;
    if (T_FlushFile(f, 0) == 0) return 0;
    HandleInput in(f);
    return profile::read_line(in, dst, size, complete, joined, charset);
}

// One profile line: read, counted, and checked for length. A line of 1024 bytes or more is an
// error; its rest is passed over so that the handle stands at the next line. A line of exactly
// 1023 bytes fills the buffer before its line end is seen: the line end that follows makes it
// complete.
enum class Got { Line, End, Failed };

Got read_profile_line(tagHTFILE* f, char* line) {
    int32_t complete = 0;
    if (T_ReadFileLine(f, line, profile::kLineBuffer, &complete) == 0)
        return T_EndOfFile(f) != 0 ? Got::End : Got::Failed;
    ++f->line_no;
    if (complete != 0) return Got::Line;
    char rest[profile::kLineBuffer];
    bool only_line_end = true;
    for (;;) {
        const uint32_t r = T_ReadFileLine(f, rest, sizeof rest, &complete);
        if (r == 0) {
            if (T_EndOfFile(f) == 0) return Got::Failed;
            break;
        }
        if (r > 1) only_line_end = false;
        if (complete != 0) break;
    }
    if (only_line_end) return Got::Line;
    T_SetProfileError(f, kLineTooLong);
    return Got::Failed;
}

bool copy_line(tagHTFILE* copy, const char* line) {
    return copy == nullptr || T_WriteFileLineEx(copy, line, 1) != 0;
}

// Stores span of line into out (size bytes) with a NUL; false when it does not fit.
bool store(char* out, int32_t size, const char* line, profile::Span span) {
    if (span.length >= static_cast<size_t>(size)) return false;
    std::memcpy(out, line + span.at, span.length);
    out[span.length] = '\0';
    return true;
}

// 1 or 0 for the boolean words, -1 for any other value.
int32_t boolean_word(const char* value) {
    static const char* const kWords[] = {"TRUE", "YES", "ON", "FALSE", "NO", "OFF"};
    for (int32_t i = 0; i < 6; ++i)
        if (TSTRCMPI(value, kWords[i]) == 0) return i < 3 ? 1 : 0;
    return -1;
}

// A number is an optional sign and a digit string; '-' negates the unsigned 32-bit value.
bool number_value(const char* value, uint32_t* number) {
    const bool negative = value[0] == '-';
    const char* digits = value[0] == '-' || value[0] == '+' ? value + 1 : value;
    if (T_IsDigitalStr(digits, -1, 0) == 0) return false;
    uint32_t v = 0;
    if (T_GetDigitalValue(digits, -1, 0, 0xFFFFFFFF, &v, nullptr) == 0) return false;
    *number = negative ? 0 - v : v;
    return true;
}

}  // namespace
}  // namespace kit

extern "C" {

QAV_API uint32_t T_ReadFileLine(tagHTFILE* file, char* dst, int32_t size, int32_t* complete) {
    return kit::read_line(file, dst, size, complete, false, 0, 12);
}

QAV_API uint32_t T_ReadFileLineEx(tagHTFILE* file, char* dst, int32_t size, int32_t* complete,
                                  uint32_t charset) {
    return kit::read_line(file, dst, size, complete, true, charset, 13);
}

QAV_API int32_t T_ReadProfileSect(tagHTFILE* file, char* name, int32_t size, tagHTFILE* copy) {
    if (name == nullptr || size <= 0) {
        KIT_MARK_ERROR(kit::kArgumentError, 19);
        return -1;
    }
    char line[kit::profile::kLineBuffer];
    for (;;) {
        const kit::Got got = kit::read_profile_line(file, line);
        if (got != kit::Got::Line) return got == kit::Got::End ? 0 : -1;
        const kit::ProfileLine p = kit::profile::classify(line);
        switch (p.kind) {
            case kit::LineKind::BadHead: T_SetProfileError(file, kit::kMalformedLine); return -1;
            case kit::LineKind::Head:
                if (!kit::store(name, size, line, p.name)) {
                    T_SetProfileError(file, kit::kLineTooLong);
                    return -1;
                }
                return 1;
            default:
                if (!kit::copy_line(copy, line)) return -1;
                break;
        }
    }
}

QAV_API int32_t T_SeekProfileSect(tagHTFILE* file, const char* name) {
    if (name == nullptr || name[0] == '\0') return 0;
    char head[kit::profile::kLineBuffer];
    for (;;) {
        const int32_t r = T_ReadProfileSect(file, head, sizeof head, nullptr);
        if (r != 1) return r;
        if (TSTRCMPI(head, name) == 0) return 1;
    }
}

QAV_API int32_t T_ReadProfileItem(tagHTFILE* file, char* text, int32_t* size, int32_t* flag, uint32_t* number,
                                  tagHTFILE* copy) {
    if (text == nullptr || size == nullptr || *size <= 0) {
        KIT_MARK_ERROR(kit::kArgumentError, 20);
        return -1;
    }
    const int32_t capacity = *size;
    char line[kit::profile::kLineBuffer];
    for (;;) {
        uint64_t start = 0;
        if (T_GetFileOffset(file, &start) == 0) return -1;
        const kit::Got got = kit::read_profile_line(file, line);
        if (got != kit::Got::Line) return got == kit::Got::End ? 0 : -1;
        const kit::ProfileLine p = kit::profile::classify(line);
        switch (p.kind) {
            case kit::LineKind::Skip:
                if (!kit::copy_line(copy, line)) return -1;
                continue;
            case kit::LineKind::Head:
                // The head is read again by T_ReadProfileSect, with the same line number.
                if (T_SeekFile(file, start) == 0) return -1;
                if (file->line_no != 0) --file->line_no;
                return 0;
            case kit::LineKind::BadHead:
            case kit::LineKind::BadItem: T_SetProfileError(file, kit::kMalformedLine); return -1;
            case kit::LineKind::Item: break;
        }
        if (!kit::store(text, capacity - 1, line, p.name)) {
            T_SetProfileError(file, kit::kLineTooLong);
            return -1;
        }
        const auto value_at = static_cast<int32_t>(p.name.length + 1);
        *size = value_at;
        char* value = text + value_at;
        if (!kit::store(value, capacity - value_at, line, p.value)) {
            T_SetProfileError(file, kit::kLineTooLong);
            return -1;
        }
        if (p.value.length == 0) return 1;
        if (flag != nullptr) {
            const int32_t b = kit::boolean_word(value);
            if (b >= 0) {
                *flag = b;
                return 2;
            }
        }
        if (number != nullptr && kit::number_value(value, number)) return 3;
        return 1;
    }
}

QAV_API int32_t T_SaveProfileSite(tagHTFILE* file) {
    if (file == nullptr) {
        KIT_MARK_ERROR(kit::kArgumentError, 21);
        return 0;
    }
    uint64_t offset = 0;
    if (T_GetFileOffset(file, &offset) == 0) return 0;
    file->saved_offset = offset;
    file->saved_line_no = file->line_no;
    return 1;
}

QAV_API int32_t T_SeekProfileSite(tagHTFILE* file) {
    if (file == nullptr) {
        KIT_MARK_ERROR(kit::kArgumentError, 22);
        return 0;
    }
    if (T_SeekFile(file, file->saved_offset) == 0) return 0;
    file->line_no = file->saved_line_no;
    return 1;
}

QAV_API void T_SetProfileError(tagHTFILE* file, uint32_t code) {
    if (file == nullptr) return;
    KIT_SET_ERRORF(code, "the line %lu in \"%s\"", static_cast<unsigned long>(file->line_no),
                   T_GetFileName(file));
}

}  // extern "C"
