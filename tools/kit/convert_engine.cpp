// Block conversion. Between two library charsets a block goes through T_TranslateText in strict
// mode: the library converts up to the first character it cannot take, the command replaces (or,
// with --strict, reports) that one and hands the rest back. Right after a replacement only a
// short stretch is handed over, doubling while it converts cleanly, so that a text full of
// unconvertible characters costs no more than a clean one. A name that stands for part of a
// library charset (gbk, gb2312, big5) is checked on the byte forms the library wrote, and under
// --strict on the input forms too. Each source character gives exactly one target character in
// strict mode, so the position of an output form outside the part tells the source character.
// A BIG5 form must also read back as the character it was written for: the library checks that.
//
// Other charsets (UTF-16/32, ASCII, code pages) go character by character through the library's
// code-point codecs. When the Simplified/Traditional rules run there, the block is first decoded
// to UTF-8, converted as a whole text and then encoded; each UTF-8 character remembers the input
// offset it came from, for the reports.
#include "convert_engine.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "qavkit.h"

namespace kit_cli {
namespace {

constexpr uint32_t kWhiteSquare = 0x25A1;
constexpr size_t kFirstStretch = 256;

// The input offset of a position in an intermediate UTF-8 text, through the offsets its
// characters came from. Positions are asked in rising order within one text.
class OffsetMap {
  public:
    OffsetMap(const char* text, const std::vector<uint32_t>* origin) : text_(text), origin_(origin) {}
    uint64_t at(size_t pos) {
        if (pos < pos_) pos_ = chars_ = 0;
        for (; pos_ < pos; ++pos_)
            if ((static_cast<unsigned char>(text_[pos_]) & 0xC0) != 0x80) ++chars_;
        return chars_ < origin_->size() ? (*origin_)[chars_] : (origin_->empty() ? 0 : origin_->back());
    }

  private:
    const char* text_;
    const std::vector<uint32_t>* origin_;
    size_t pos_ = 0;
    size_t chars_ = 0;
};

// Reports of one pass: positions in its source text become input offsets.
struct Reports {
    Outcome* outcome;
    uint64_t base;
    OffsetMap* map;    // null: the pass reads the input itself
    size_t shift = 0;  // position of the pass's text in the text the map (or base) counts in
    uint64_t offset(size_t pos) const { return base + (map != nullptr ? map->at(shift + pos) : shift + pos); }
    // Returns false when --strict stops here.
    bool bad(const Plan& plan, size_t pos, bool invalid) const {
        const uint64_t at = offset(pos);
        if (plan.strict) {
            outcome->failed = true;
            outcome->fail_invalid = invalid;
            outcome->fail_at = at;
            return false;
        }
        if (outcome->invalid + outcome->unconverted == 0) outcome->first_bad = at;
        ++(invalid ? outcome->invalid : outcome->unconverted);
        return true;
    }
};

// The replacement of a bad character: a reference with --ncr ("&#x%x;" for a single invalid
// byte, as the library writes it), else the white square of the target.
size_t replacement(const Plan& plan, bool invalid, uint32_t code, size_t unit, unsigned char byte, char* out,
                   bool* square) {
    *square = false;
    if (plan.ncr && invalid && unit == 1) return static_cast<size_t>(std::snprintf(out, 16, "&#x%x;", byte));
    if (plan.ncr && !invalid)
        return static_cast<size_t>(std::snprintf(out, 16, "&#%lu;", static_cast<unsigned long>(code)));
    *square = true;
    return 0;
}

// ---- whole texts between library charsets ----

// The first byte after position from (or from itself) behind which a text may be cut without
// changing what the context rules see: a byte below '0' is ASCII that is neither a digit nor
// part of any multi-byte form, and ends the rules' context. end when there is none.
size_t safe_end(const char* text, size_t from, size_t end) {
    for (size_t i = from; i < end; ++i)
        if (static_cast<unsigned char>(text[i]) < 0x30) return i + 1;
    return end;
}

void put_square(const Plan& plan, Bytes* out) {
    char piece[8];
    if (T_UnicodeToLocal(kWhiteSquare, piece, plan.to.id) != 0)
        out->put(piece, std::strlen(piece));
    else
        out->put("?", 1);
}

// Counts the target forms in out[0, n).
size_t count_forms(uint32_t charset, const char* out, size_t n) {
    const auto* p = reinterpret_cast<const unsigned char*>(out);
    size_t forms = 0;
    for (size_t i = 0; i < n; ++forms) i += form_length(charset, p + i, n - i);
    return forms;
}

// The byte length of the first count source characters at text (all of them valid).
size_t skip_forms(uint32_t charset, const char* text, size_t n, size_t count) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    for (; count > 0 && i < n; --count) i += form_length(charset, p + i, n - i);
    return i;
}

// Converts text[0, n) (text[n] NUL, no NUL inside) from one library charset to another.
bool whole_text(const Plan& plan, char* text, size_t n, const Reports& reports, Bytes* out) {
    const uint32_t from = plan.from.id;
    const uint32_t to = plan.to.id;
    // BIG5 forms that stand for a neighbouring character ('!' for U+00A1, FFE0's form for U+00A2)
    // are not the character asked for: the library takes only forms that read back as it.
    const uint32_t flags =
        plan.chinese | QAV_TRANS_STRICT | (to == QAV_CHARSET_BIG5 ? QAV_TRANS_VERIFY_BIG5 : 0);
    size_t pos = 0;
    size_t stretch = n;
    while (pos < n) {
        size_t end = pos + stretch < n ? safe_end(text, pos + stretch, n) : n;
        size_t limit = end;
        if (plan.strict && plan.from.area != Area::kAll)
            limit = pos + first_outside(plan.from.area, text + pos, end - pos);
        const char saved = text[limit];
        text[limit] = '\0';
        // A source character gives at most four bytes; the replacements are written here.
        const size_t capacity = 4 * (limit - pos) + 16;
        char* room = out->room(capacity);
        const int32_t r = T_TranslateText(text + pos, from, room, to, flags, static_cast<int32_t>(capacity));
        text[limit] = saved;
        size_t written = 0;
        size_t bad = SIZE_MAX;
        bool invalid = false;
        if (r > 0) {
            written = static_cast<size_t>(r - 1);
        } else if (r < 0) {
            written = std::strlen(room);
            bad = pos + static_cast<size_t>(-(r + 1));
            uint32_t length = 0;
            invalid = T_LocalToUnicode(text + bad, &length, from) == 0;
        } else {  // no room: cannot happen with the capacity above; take it as invalid input
            bad = pos;
            invalid = true;
        }
        uint16_t instead = 0;  // the area's own form of the character found outside it
        if (plan.to.area != Area::kAll) {
            const size_t outside = first_outside(plan.to.area, room, written);
            if (outside < written) {
                written = outside;
                bad = pos + skip_forms(from, text + pos, limit - pos, count_forms(to, room, outside));
                invalid = false;
                instead = alternate(plan.alternates, T_LocalToUnicode(text + bad, nullptr, from));
            }
        }
        out->commit(written);
        if (instead != 0) {
            const char form[2] = {static_cast<char>(instead >> 8), static_cast<char>(instead)};
            out->put(form, 2);
            pos = bad + form_length(from, reinterpret_cast<const unsigned char*>(text + bad), n - bad);
            continue;
        }
        if (bad == SIZE_MAX && limit < end) {  // an input form outside the source's part
            bad = limit;
            invalid = true;
        }
        if (bad == SIZE_MAX) {
            pos = end;
            stretch = stretch < n / 2 ? stretch * 2 : n;
            continue;
        }
        if (!reports.bad(plan, bad, invalid)) return false;
        uint32_t unit = 0;
        const uint32_t code = T_LocalToUnicode(text + bad, &unit, from);
        if (code == 0 && T_CodeToSequence(text + bad, &unit, from) == 0) unit = 1;
        if (unit == 0 || bad + unit > n) unit = 1;
        char piece[16];
        bool square = false;
        const size_t length =
            replacement(plan, invalid, code, unit, static_cast<unsigned char>(text[bad]), piece, &square);
        if (square)
            put_square(plan, out);
        else
            out->put(piece, length);
        pos = bad + unit;
        stretch = kFirstStretch;
    }
    return true;
}

// ---- character by character through the code-point codecs ----

struct Decoded {
    uint32_t code;
    uint32_t length;
    bool valid;
};

uint32_t read16(const unsigned char* p, bool big) { return big ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]); }

uint32_t read32(const unsigned char* p, bool big) {
    return big ? (uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3])
               : (uint32_t{p[3]} << 24 | p[2] << 16 | p[1] << 8 | p[0]);
}

// One character of text[0, n) (text[n] is NUL).
Decoded decode(const Side& side, bool strict, const char* text, size_t n) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const auto unit = [n](size_t length) { return static_cast<uint32_t>(length < n ? length : n); };
    switch (side.form) {
        case Form::kLibrary: {
            if (p[0] < 0x80) return {p[0], 1, true};
            uint32_t length = 0;
            const uint32_t code = T_LocalToUnicode(text, &length, side.id);
            if (code == 0 || length == 0) {
                if (T_CodeToSequence(text, &length, side.id) == 0 || length == 0) length = 1;
                return {0, unit(length), false};
            }
            if (strict && !inside(side.area, p, length)) return {code, length, false};
            return {code, length, true};
        }
        case Form::kAscii: return {p[0], 1, p[0] < 0x80};
        case Form::kCharsub: {
            if (p[0] < 0x80) return {p[0], 1, true};
            const uint32_t code = T_CharsubToUnicode(p[0], side.id);
            return {code, 1, code != 0};
        }
        case Form::kUtf16:
        case Form::kUtf16LE:
        case Form::kUtf16BE: {
            const bool big = side.form == Form::kUtf16BE;
            if (n < 2) return {0, unit(2), false};
            const uint32_t u = read16(p, big);
            if (u >= 0xDC00 && u <= 0xDFFF) return {u, 2, false};
            if (u < 0xD800 || u > 0xDBFF) return {u, 2, true};
            if (n < 4) return {u, 2, false};
            const uint32_t low = read16(p + 2, big);
            if (low < 0xDC00 || low > 0xDFFF) return {u, 2, false};
            return {0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00), 4, true};
        }
        case Form::kUtf32:
        case Form::kUtf32LE:
        case Form::kUtf32BE: {
            if (n < 4) return {0, unit(4), false};
            const uint32_t v = read32(p, side.form == Form::kUtf32BE);
            return {v, 4, v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF)};
        }
    }
    return {0, 1, false};
}

// Writes code in the target; false when the target has no form for it.
bool encode(const Side& side, const std::vector<Alternate>& alternates, uint32_t code, Bytes* out) {
    char* room = out->room(8);
    auto* p = reinterpret_cast<unsigned char*>(room);
    size_t n = 0;
    switch (side.form) {
        case Form::kLibrary:
            if (code < 0x80) {
                p[n++] = static_cast<unsigned char>(code);
                break;
            }
            if (T_UnicodeToLocal(code, room, side.id) == 0) return false;
            n = std::strlen(room);
            if (side.id == QAV_CHARSET_BIG5 && T_BIG5ToUnicode(room, nullptr) != code) return false;
            if (!inside(side.area, p, n)) {
                const uint16_t instead = alternate(alternates, code);
                if (instead == 0) return false;
                p[0] = static_cast<unsigned char>(instead >> 8);
                p[1] = static_cast<unsigned char>(instead);
                n = 2;
            }
            break;
        case Form::kAscii:
            if (code >= 0x80) return false;
            p[n++] = static_cast<unsigned char>(code);
            break;
        case Form::kCharsub: {
            const uint32_t byte = code < 0x80 ? code : T_UnicodeToCharsub(code, side.id);
            if (byte == 0 && code != 0) return false;
            p[n++] = static_cast<unsigned char>(byte);
            break;
        }
        case Form::kUtf16:
        case Form::kUtf16LE:
        case Form::kUtf16BE: {
            if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return false;
            const bool big = side.form == Form::kUtf16BE;
            auto put16 = [&](uint32_t u) {
                p[n++] = static_cast<unsigned char>(big ? u >> 8 : u);
                p[n++] = static_cast<unsigned char>(big ? u : u >> 8);
            };
            if (code < 0x10000) {
                put16(code);
            } else {
                put16(0xD800 + ((code - 0x10000) >> 10));
                put16(0xDC00 + ((code - 0x10000) & 0x3FF));
            }
            break;
        }
        case Form::kUtf32:
        case Form::kUtf32LE:
        case Form::kUtf32BE: {
            if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return false;
            const bool big = side.form == Form::kUtf32BE;
            for (int i = 0; i < 4; ++i)
                p[n++] = static_cast<unsigned char>(code >> (big ? 24 - 8 * i : 8 * i));
            break;
        }
    }
    out->commit(n);
    return true;
}

// Converts text[0, n) character by character; origin, when given, receives for each character
// written the input offset (relative to the block) of the character it came from.
bool by_code_points(const Plan& plan, const Side& from, const Side& to, const char* text, size_t n,
                    const Reports& reports, Bytes* out, std::vector<uint32_t>* origin) {
    size_t pos = 0;
    while (pos < n) {
        const Decoded d = decode(from, plan.strict, text + pos, n - pos);
        const auto here = static_cast<uint32_t>(reports.offset(pos) - reports.base);
        if (d.valid && encode(to, plan.alternates, d.code, out)) {
            if (origin != nullptr) origin->push_back(here);
            pos += d.length;
            continue;
        }
        if (!reports.bad(plan, pos, !d.valid)) return false;
        char piece[16];
        bool square = false;
        const size_t length = replacement(plan, !d.valid, d.code, d.length,
                                          static_cast<unsigned char>(text[pos]), piece, &square);
        if (!square) {
            for (size_t i = 0; i < length; ++i) {
                encode(to, plan.alternates, static_cast<unsigned char>(piece[i]), out);
                if (origin != nullptr) origin->push_back(here);
            }
        } else {
            if (!encode(to, plan.alternates, kWhiteSquare, out)) encode(to, plan.alternates, '?', out);
            if (origin != nullptr) origin->push_back(here);
        }
        pos += d.length;
    }
    return true;
}

}  // namespace

bool Plan::context() const { return chinese != QAV_TRANS_NO_CHINESE; }

char* Bytes::room(size_t n) {
    if (capacity_ - size_ < n) {
        size_t capacity = capacity_ < 4096 ? 4096 : capacity_;
        while (capacity - size_ < n) capacity *= 2;
        std::unique_ptr<char[]> data(new char[capacity]);
        if (size_ > 0) std::memcpy(data.get(), data_.get(), size_);
        data_ = std::move(data);
        capacity_ = capacity;
    }
    return data_.get() + size_;
}

void Bytes::put(const char* p, size_t n) {
    std::memcpy(room(n), p, n);
    commit(n);
}

void Outcome::merge(const Outcome& later) {
    if (invalid + unconverted == 0) first_bad = later.first_bad;
    invalid += later.invalid;
    unconverted += later.unconverted;
    if (later.failed) {
        failed = true;
        fail_invalid = later.fail_invalid;
        fail_at = later.fail_at;
    }
}

size_t block_bytes(const Plan& plan) { return plan.whole_text() ? 256 * 1024 : 64 * 1024; }

size_t cut_block(const Plan& plan, const char* text, size_t filled, bool last) {
    if (last || filled == 0) return filled;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const Form form = plan.from.form;
    size_t width = 1;  // the unit of a code-unit form
    bool big = false;
    if (form == Form::kUtf16 || form == Form::kUtf16LE || form == Form::kUtf16BE) width = 2;
    if (form == Form::kUtf32 || form == Form::kUtf32LE || form == Form::kUtf32BE) width = 4;
    big = form == Form::kUtf16BE || form == Form::kUtf32BE;
    if (plan.context()) {  // after the last line end
        for (size_t i = filled / width * width; i >= width; i -= width) {
            const unsigned char* u = p + i - width;
            const bool line_end =
                width == 1 ? u[0] == '\n'
                           : (big ? u[width - 1] == '\n' && u[0] == 0 && (width == 2 || (u[1] | u[2]) == 0)
                                  : u[0] == '\n' && u[width - 1] == 0 && (width == 2 || (u[1] | u[2]) == 0));
            if (line_end) return i;
        }
    }
    if (width == 4) return filled / 4 * 4;
    if (width == 2) {
        size_t end = filled / 2 * 2;
        if (end >= 2) {
            const uint32_t u = read16(p + end - 2, big);
            if (u >= 0xD800 && u <= 0xDBFF) end -= 2;  // a pair cut in two
        }
        return end;
    }
    if (form != Form::kLibrary) return filled;
    // A byte below '0' is a whole character in every library charset (and ends the context).
    for (size_t i = filled; i > 0 && filled - i < 4096; --i)
        if (p[i - 1] < 0x30) return i;
    if (plan.from.id == QAV_CHARSET_UTF8 && !plan.context()) {
        size_t i = filled;
        while (i > 0 && (p[i - 1] & 0xC0) == 0x80) --i;
        return i > 0 ? i - 1 : filled;
    }
    // A long run without such a byte: walk the forms from the start.
    size_t i = 0;
    size_t start = 0;
    while (i < filled) {
        start = i;
        uint32_t length = 0;
        if (p[i] < 0x80 || T_CodeToSequence(text + i, &length, plan.from.id) == 0 || length == 0) length = 1;
        i += length;
    }
    return start > 0 ? start : filled;
}

namespace {

// The texts between the NUL bytes of text[0, n) go through whole_text; a NUL passes through.
bool between_nuls(const Plan& plan, char* text, size_t n, Reports reports, Bytes* out) {
    const size_t shift = reports.shift;
    size_t pos = 0;
    while (pos < n) {
        const char* nul = static_cast<const char*>(std::memchr(text + pos, 0, n - pos));
        const size_t end = nul != nullptr ? static_cast<size_t>(nul - text) : n;
        if (end > pos) {
            const char saved = text[end];
            text[end] = '\0';
            reports.shift = shift + pos;
            const bool ok = whole_text(plan, text + pos, end - pos, reports, out);
            text[end] = saved;
            if (!ok) return false;
        }
        if (end < n) out->put("", 1);
        pos = end + 1;
    }
    return true;
}

}  // namespace

void convert_block(const Plan& plan, char* text, size_t n, uint64_t base, Bytes* out, Outcome* outcome) {
    const Reports reports{outcome, base, nullptr};
    if (plan.whole_text()) {
        between_nuls(plan, text, n, reports, out);
        return;
    }
    if (!plan.context()) {
        by_code_points(plan, plan.from, plan.to, text, n, reports, out, nullptr);
        return;
    }
    // Decode to UTF-8 (each character remembering its input offset), apply the rules on whole
    // texts, encode. A later pass sees only what the earlier ones wrote, so a --strict stop of a
    // later pass lies before that of an earlier one and replaces it.
    Side utf8;
    utf8.form = Form::kLibrary;
    utf8.id = QAV_CHARSET_UTF8;
    Plan inner = plan;
    inner.from = utf8;
    inner.to = utf8;
    std::vector<uint32_t> origin;
    Bytes decoded;
    by_code_points(plan, plan.from, utf8, text, n, reports, &decoded, &origin);
    decoded.room(1)[0] = '\0';
    Bytes converted;
    OffsetMap map_decoded(decoded.data(), &origin);
    Outcome middle;
    between_nuls(inner, const_cast<char*>(decoded.data()), decoded.size(),
                 Reports{&middle, base, &map_decoded}, &converted);
    outcome->merge(middle);
    converted.room(1)[0] = '\0';
    OffsetMap map_converted(converted.data(), &origin);
    Outcome last;
    by_code_points(plan, utf8, plan.to, converted.data(), converted.size(),
                   Reports{&last, base, &map_converted}, out, nullptr);
    outcome->merge(last);
}

size_t byte_order_mark(const Plan& plan, char* out) {
    if (plan.to.form != Form::kUtf16 && plan.to.form != Form::kUtf32) return 0;
    Bytes bytes;
    Side le = plan.to;
    le.form = plan.to.form == Form::kUtf16 ? Form::kUtf16LE : Form::kUtf32LE;
    encode(le, {}, 0xFEFF, &bytes);
    std::memcpy(out, bytes.data(), bytes.size());
    return bytes.size();
}

}  // namespace kit_cli
