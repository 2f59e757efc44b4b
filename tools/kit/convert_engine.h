// The block conversion of kit convert. An input is read in blocks; each block is cut after its
// last complete character (after its last line end when the Simplified/Traditional rules run, so
// that their context never crosses a cut) and converted on its own: convert_block keeps no state
// between blocks, so blocks may be converted on several threads and written in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "convert_charsets.h"

namespace kit_cli {

// One side of a conversion, with the byte order of a UTF-16/32 input already settled.
struct Side {
    const Label* label = nullptr;
    Form form = Form::kLibrary;
    uint32_t id = 0;  // library charset, or code page identifier
    Area area = Area::kAll;
};

struct Plan {
    Side from;
    Side to;
    uint32_t chinese = 0;  // QAV_TRANS_NO_CHINESE, QAV_TRANS_TRADITIONAL or QAV_TRANS_SIMPLIFIED
    bool strict = false;
    bool ncr = false;
    std::vector<Alternate> alternates;  // of to.area
    // Both sides are library charsets: blocks go through the library's whole-text conversion.
    bool whole_text() const { return from.form == Form::kLibrary && to.form == Form::kLibrary; }
    bool context() const;
};

// A growing byte buffer that is never cleared byte by byte.
class Bytes {
  public:
    char* room(size_t n);  // at least n writable bytes at the end
    void commit(size_t n) { size_ += n; }
    void put(const char* p, size_t n);
    void clear() { size_ = 0; }
    const char* data() const { return data_.get(); }
    size_t size() const { return size_; }

  private:
    std::unique_ptr<char[]> data_;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// What became of the characters of one block. Offsets count bytes from the start of the input.
struct Outcome {
    uint64_t invalid = 0;      // invalid byte sequences replaced
    uint64_t unconverted = 0;  // characters without a form in the target, replaced
    uint64_t first_bad = 0;    // offset of the first replaced one
    bool failed = false;       // --strict stopped at fail_at
    bool fail_invalid = false;
    uint64_t fail_at = 0;
    void merge(const Outcome& later);
};

// The bytes to convert at once: 256 KB for the whole-text path, 64 KB for the code-point path.
size_t block_bytes(const Plan& plan);
// Where text[0, filled) can be cut: the end of its last complete character, or of its last line
// when the Simplified/Traditional rules run; filled at the end of the input.
size_t cut_block(const Plan& plan, const char* text, size_t filled, bool last);
// Converts text[0, n), which starts at a character boundary (at a line start when the context
// rules run); text[n] is NUL and may be overwritten meanwhile. Appends the converted bytes to
// out; base is the input offset of text[0].
void convert_block(const Plan& plan, char* text, size_t n, uint64_t base, Bytes* out, Outcome* outcome);
// The converted form of a byte-order mark in plan.to (written once at the start of a UTF-16/32
// output); empty for other charsets.
size_t byte_order_mark(const Plan& plan, char* out);

}  // namespace kit_cli
