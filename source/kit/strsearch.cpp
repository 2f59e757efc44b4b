// Search and comparison of byte strings that may hold double-byte or UTF-8 text.
//
// A match only ever begins at the first byte of a character. Searches find candidates with the
// runtime's fast byte search and then confirm that the candidate stands on a character boundary;
// the confirmation walks characters only from the nearest position known to start one (a byte
// that can only end a character, or the last confirmed boundary), so a trail byte that equals an
// ASCII letter, digit, '\' or punctuation is never taken for a character of its own, and no text
// is walked from its start. Case-insensitive comparison folds ASCII letters directly and decodes
// a multi-byte character only when its bytes differ. Nothing here allocates.
#include <cstring>

// The vector paths read whole 16- or 32-byte blocks that may extend past a text's NUL, never past
// the page that holds it (readmode.h); every build has them where the processor does.
#if defined(__SSE2__)
#define KIT_STRSEARCH_SSE2 1
#endif
#if defined(KIT_STRSEARCH_SSE2)
#include <immintrin.h>
#endif

#include "charset_internal.h"
#include "chcase_internal.h"
#include "kit_error.h"
#include "qavkit.h"
#include "readmode.h"

KIT_MODULE("strsearch")

namespace kit {
namespace {

using cs::bytes_left, cs::char_step, cs::decode_form, cs::in, cs::is_ascii_blank, cs::is_multibyte,
    cs::kUnbounded;
using Byte = unsigned char;

const Byte* bytes(const char* p) { return reinterpret_cast<const Byte*>(p); }

// True when the byte can only be the last byte of a character (or a character of its own), so
// that the byte after it starts a character.
bool ends_character(Byte b, uint32_t charset) {
    switch (charset) {
        case cs::kGB18030: return b < 0x30 || in(b, 0x3A, 0x80) || b == 0xFF;
        case cs::kBIG5: return b <= 0x80 || b == 0xFF;
        default: return b < 0x80;
    }
}

// True when the byte can only be the first byte of a character.
bool starts_character(Byte b, uint32_t charset) {
    switch (charset) {
        case cs::kGB18030: return b < 0x30 || in(b, 0x3A, 0x3F) || b == 0xFF;
        case cs::kBIG5: return b < 0x40 || b == 0x7F || b == 0x80 || b == 0xFF;
        default: return b < 0x80 || (in(b, 0xC2, 0xF4) && b != 0xED);
    }
}

// True when the byte may be the lead or trail of a double-byte character whose other byte is
// also in that range.
constexpr bool high_byte(Byte b) { return in(b, 0x81, 0xFE); }

// Tells whether positions of a text start characters. Positions must be asked in increasing
// order; the cursor remembers the furthest character start it has reached. In GB18030 and BIG5
// text a run of bytes 0x81..0xFE after a character start pairs up into characters, so the parity
// of the distance from the run's start decides without walking the run.
class Boundaries {
  public:
    Boundaries(const Byte* text, size_t limit, uint32_t charset, size_t origin)
        : text_(text), limit_(limit), charset_(charset), known_(origin) {}

    bool starts(size_t pos) {
        if (!is_multibyte(charset_) || pos == known_) return true;
        if (pos < known_) return false;  // inside the character that ends at known_
        if (starts_character(text_[pos], charset_)) {
            known_ = pos;
            return true;
        }
        size_t from = pos;
        bool sure = false;
        if (charset_ != cs::kUTF8) {
            const size_t run = high_run_start(pos);
            if (run == known_ || ends_character(text_[run - 1], charset_)) {
                from = run + ((pos - run) & ~static_cast<size_t>(1));
                sure = true;
            } else {
                from = run - 1;  // a digit before the run may belong to a four-byte form
            }
        }
        if (!sure) {
            while (from > known_ && !starts_character(text_[from], charset_) &&
                   !ends_character(text_[from - 1], charset_))
                --from;
        }
        while (from < pos) from += step_at(from);
        known_ = from;
        return from == pos;
    }

    size_t step_at(size_t pos) const {
        return is_multibyte(charset_) ? char_step(text_ + pos, limit_ - pos, charset_) : 1;
    }

  private:
    // The smallest r >= known_ such that every byte of [r, pos) is in 0x81..0xFE.
    size_t high_run_start(size_t pos) const {
        size_t j = pos;
#if defined(KIT_STRSEARCH_SSE2)
        const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
        const __m128i top = _mm_set1_epi8(0x7F);
        while (j - known_ >= 16) {
            const __m128i x =
                _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text_ + j - 16)), flip);
            const __m128i high =
                _mm_and_si128(_mm_cmpgt_epi8(x, _mm_setzero_si128()), _mm_cmplt_epi8(x, top));
            const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(high)) & 0xFFFFu;
            if (other != 0) return j - 16 + static_cast<size_t>(32 - __builtin_clz(other));
            j -= 16;
        }
#endif
        while (j > known_ && high_byte(text_[j - 1])) --j;
        return j;
    }

    const Byte* text_;
    size_t limit_;
    uint32_t charset_;
    size_t known_;
};

// The part of a text known to lie before its end (its NUL or its length), measured in growing
// chunks, so that a search that succeeds early never measures the whole text.
class Extent {
  public:
    Extent(const Byte* text, size_t limit) : text_(text), limit_(limit) {}

    size_t known() const { return known_; }
    bool ended() const { return ended_; }
    size_t limit() const { return limit_; }

    // Measures on until at least want bytes are known or the text ends; returns the known length.
    size_t reach(size_t want) {
        while (!ended_ && known_ < want) {
            size_t chunk = known_ < 256 ? 256 : known_;
            if (chunk > limit_ - known_) chunk = limit_ - known_;
            const size_t got = strnlen(reinterpret_cast<const char*>(text_ + known_), chunk);
            known_ += got;
            if (got < chunk || known_ == limit_) ended_ = true;
        }
        return known_;
    }
    size_t grow() { return reach(known_ * 2 + 256); }

  private:
    const Byte* text_;
    size_t limit_;
    size_t known_ = 0;
    bool ended_ = false;
};

// First occurrence of sub (m bytes, m > 0) at a character start at or after from; -1 if none. The
// form for byte-exact reads: memmem over the measured part of the text.
ptrdiff_t find_sub_measured(const Byte* text, Extent& extent, const Byte* sub, size_t m, size_t from,
                            Boundaries& cursor) {
    size_t end = extent.reach(from + m);
    for (;;) {
        if (end >= from + m) {
            const void* hit = memmem(text + from, end - from, sub, m);
            if (hit != nullptr) {
                const size_t pos = static_cast<size_t>(static_cast<const Byte*>(hit) - text);
                if (cursor.starts(pos)) return static_cast<ptrdiff_t>(pos);
                from = pos + 1;
                continue;
            }
            from = end - m + 1;
        }
        if (extent.ended()) return -1;
        end = extent.grow();
    }
}

// First character start whose first byte is marked in the set; -1 if none.
ptrdiff_t find_any(const Byte* text, size_t limit, const bool* marked, Boundaries& cursor) {
    for (size_t i = 0; i < limit && text[i] != 0; ++i)
        if (marked[text[i]] && cursor.starts(i)) return static_cast<ptrdiff_t>(i);
    return -1;
}

ptrdiff_t find_byte(const Byte* text, Extent& extent, Byte b, Boundaries& cursor) {
    size_t from = 0;
    size_t end = extent.reach(1);
    for (;;) {
        if (from < end) {
            const void* hit = std::memchr(text + from, b, end - from);
            if (hit != nullptr) {
                const size_t pos = static_cast<size_t>(static_cast<const Byte*>(hit) - text);
                if (cursor.starts(pos)) return static_cast<ptrdiff_t>(pos);
                from = pos + 1;
                continue;
            }
            from = end;
        }
        if (extent.ended()) return -1;
        end = extent.grow();
    }
}

size_t sub_length(const char* sub, int32_t length) {
    return length < 0 ? std::strlen(sub) : static_cast<size_t>(length);
}

constexpr Byte fold(Byte b) { return in(b, 'A', 'Z') ? b + 32 : b; }

// True when the bytes at the same position of both texts let an ASCII comparison go on: x is ASCII,
// not NUL, and equal to y without regard to case.
constexpr bool ascii_same(Byte x, Byte y) { return x != 0 && x < 0x80 && fold(x) == fold(y); }

#if defined(KIT_STRSEARCH_SSE2)

// The block loads that may pass a text's end inside its page: the only reads the sanitizers are
// told to leave alone (readmode.h).
KIT_BLOCK_READ inline __m128i load_block16(const Byte* p) {
    KIT_COUNT_BLOCK_READ();
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

KIT_BLOCK_READ __attribute__((target("avx2"))) inline __m256i load_block32(const Byte* p) {
    KIT_COUNT_BLOCK_READ();
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Bytes that may be read from both a and b without leaving the page of either (1 to 4096).
inline size_t readable_bytes(const Byte* a, const Byte* b) {
    const uintptr_t ra = kBlockPage - (reinterpret_cast<uintptr_t>(a) & (kBlockPage - 1));
    const uintptr_t rb = kBlockPage - (reinterpret_cast<uintptr_t>(b) & (kBlockPage - 1));
    return ra < rb ? ra : rb;
}

// Byte by byte through the bytes before the nearer page end or the limit (fewer than one block);
// true when the prefix ends there.
inline bool ascii_same_tail(const Byte* a, const Byte* b, size_t& i, size_t limit) {
    size_t n = readable_bytes(a + i, b + i);
    if (n > limit - i) n = limit - i;
    for (const size_t end = i + n; i < end; ++i)
        if (!ascii_same(a[i], b[i])) return true;
    return i == limit;
}

// The lanes of the case fold: the case bit, and the bias and bound that tell 'a'..'z' (after the
// case bit is set) by one signed comparison.
struct alignas(32) FoldLanes {
    Byte gap[32];
    Byte bias[32];
    Byte top[32];
};
constexpr FoldLanes make_fold_lanes() {
    FoldLanes f{};
    for (int k = 0; k < 32; ++k) {
        f.gap[k] = 0x20;
        f.bias[k] = 0x80 - 'a';
        f.top[k] = 0x80 + 26;
    }
    return f;
}
constexpr FoldLanes kFoldLanes = make_fold_lanes();

// A bit for each byte of the 32-byte blocks at a and b that lets the comparison go on: a's byte
// is ASCII and not NUL, and the bytes are equal or differ only in the case bit of a letter.
[[gnu::always_inline]] __attribute__((target("avx2"))) inline uint32_t same_mask_avx2(const Byte* a,
                                                                                      const Byte* b,
                                                                                      const FoldLanes& f) {
    const __m256i va = load_block32(a);
    const __m256i vb = load_block32(b);
    const __m256i gap = _mm256_load_si256(reinterpret_cast<const __m256i*>(f.gap));
    const __m256i zero = _mm256_setzero_si256();
    const __m256i x = _mm256_xor_si256(va, vb);
    const __m256i letter =
        _mm256_cmpgt_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(f.top)),
                          _mm256_add_epi8(_mm256_or_si256(va, gap),
                                          _mm256_load_si256(reinterpret_cast<const __m256i*>(f.bias))));
    const __m256i same =
        _mm256_or_si256(_mm256_cmpeq_epi8(x, zero), _mm256_and_si256(_mm256_cmpeq_epi8(x, gap), letter));
    return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(same, _mm256_cmpgt_epi8(va, zero))));
}

// Scans from i in blocks. Blocks are read only where both lie inside their pages; they may extend
// past a NUL, never past its page. True when a byte at i ends the prefix; false when i has come
// too near a page end or the limit for another block. The first four blocks are tried one by one,
// so that a short text leaves at once.
[[gnu::always_inline]] __attribute__((target("avx2"))) inline bool ascii_same_blocks_avx2(const Byte* a,
                                                                                          const Byte* b,
                                                                                          size_t limit,
                                                                                          size_t& i) {
    const FoldLanes* f = &kFoldLanes;
    asm("" : "+r"(f));  // the lanes are loaded, not rebuilt at each call
    constexpr uint32_t kAll = 0xFFFFFFFFu;
    for (;;) {
        if (limit - i >= 128 && inside_page<128>(a + i) && inside_page<128>(b + i)) {
            uint32_t m = same_mask_avx2(a + i, b + i, *f);
            if (m == kAll) {
                m = same_mask_avx2(a + i + 32, b + i + 32, *f);
                i += 32;
            }
            if (m == kAll) {
                m = same_mask_avx2(a + i + 32, b + i + 32, *f);
                i += 32;
            }
            if (m == kAll) {
                m = same_mask_avx2(a + i + 32, b + i + 32, *f);
                i += 32;
            }
            if (m != kAll) {
                i += static_cast<size_t>(__builtin_ctz(~m));
                return true;
            }
            i += 32;
            continue;
        }
        while (limit - i >= 32 && inside_page<32>(a + i) && inside_page<32>(b + i)) {
            const uint32_t m = same_mask_avx2(a + i, b + i, *f);
            if (m != kAll) {
                i += static_cast<size_t>(__builtin_ctz(~m));
                return true;
            }
            i += 32;
        }
        return false;
    }
}

__attribute__((target("avx2"))) size_t ascii_same_prefix_avx2(const Byte* a, const Byte* b, size_t limit) {
    size_t i = 0;
    while (!ascii_same_blocks_avx2(a, b, limit, i) && !ascii_same_tail(a, b, i, limit)) {
    }
    return i;
}

// The same with 16-byte blocks, for processors without AVX2.
size_t ascii_same_prefix_sse2(const Byte* a, const Byte* b, size_t limit) {
    const __m128i gap = _mm_set1_epi8(0x20);
    const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80 - 'a'));
    const __m128i top = _mm_set1_epi8(static_cast<char>(0x80 + 26));
    const __m128i zero = _mm_setzero_si128();
    size_t i = 0;
    for (;;) {
        while (limit - i >= 16 && inside_page<16>(a + i) && inside_page<16>(b + i)) {
            const __m128i va = load_block16(a + i);
            const __m128i vb = load_block16(b + i);
            const __m128i x = _mm_xor_si128(va, vb);
            const __m128i letter = _mm_cmplt_epi8(_mm_add_epi8(_mm_or_si128(va, gap), bias), top);
            const __m128i same =
                _mm_or_si128(_mm_cmpeq_epi8(x, zero), _mm_and_si128(_mm_cmpeq_epi8(x, gap), letter));
            const auto m =
                static_cast<uint32_t>(_mm_movemask_epi8(_mm_and_si128(same, _mm_cmpgt_epi8(va, zero))));
            if (m != 0xFFFFu) return i + static_cast<size_t>(__builtin_ctz(~m));
            i += 16;
        }
        if (ascii_same_tail(a, b, i, limit)) return i;
    }
}

bool has_avx2() {
    static int known = -1;  // constant-initialised; racing first calls store the same answer
    int v = __atomic_load_n(&known, __ATOMIC_RELAXED);
    if (v < 0) {
        __builtin_cpu_init();
        v = __builtin_cpu_supports("avx2") ? 1 : 0;
        __atomic_store_n(&known, v, __ATOMIC_RELAXED);
    }
    return v == 1;
}

// True when the m bytes at t are those of sub and lie inside the text (room bytes remain before
// the limit). t[0] is already known to match; the walk stops at the first difference or NUL, so
// nothing past the text's end is read.
inline bool matches_at(const Byte* t, const Byte* sub, size_t m, size_t room) {
    if (m > room) return false;
    for (size_t j = 1; j < m; ++j)
        if (t[j] != sub[j] || t[j] == 0) return false;
    return true;
}

// The search in one pass over the text: each 32-byte block at i gives at once the positions
// whose byte is sub's first and whose byte k further on is sub[k] (the candidates), and the NUL.
// Blocks are read only inside the readable region, which starts as the page holding text + from
// and grows by a page whenever the text is known to go on into the next one (no NUL before the
// page's end, which lies before the limit). The text then ends inside the region, so the last few
// bytes are walked one by one.
__attribute__((target("avx2"))) ptrdiff_t find_sub_avx2(const Byte* text, size_t limit, const Byte* sub,
                                                        size_t m, size_t from, Boundaries& cursor) {
    if (from >= limit) return -1;
    const size_t k = m - 1 < 32 ? m - 1 : 32;
    const __m256i first = _mm256_set1_epi8(static_cast<char>(sub[0]));
    const __m256i probe = _mm256_set1_epi8(static_cast<char>(sub[k]));
    const __m256i zero = _mm256_setzero_si256();
    const uintptr_t base = reinterpret_cast<uintptr_t>(text);
    uintptr_t region_end = ((base + from) | (kBlockPage - 1)) + 1;
    size_t i = from;
    for (;;) {
        if (base + i + k + 32 > region_end) {
            // i lies within 64 bytes of the region's end (or at it): the two blocks ending there
            // (inside the region's last page) tell whether a NUL comes first. Every byte before i
            // was in a block already.
            const Byte* tail = reinterpret_cast<const Byte*>(region_end - 64);
            const uint64_t nul =
                static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(load_block32(tail), zero))) |
                static_cast<uint64_t>(static_cast<uint32_t>(
                    _mm256_movemask_epi8(_mm256_cmpeq_epi8(load_block32(tail + 32), zero))))
                    << 32;
            const size_t skip = static_cast<size_t>(base + i - (region_end - 64));
            if ((skip < 64 && (nul >> skip) != 0) || region_end - base >= limit) break;
            region_end += kBlockPage;
            continue;
        }
        const __m256i v = load_block32(text + i);
        const __m256i w = load_block32(text + i + k);
        uint32_t stop = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, zero)));
        uint32_t hits = static_cast<uint32_t>(
            _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(v, first), _mm256_cmpeq_epi8(w, probe))));
        if (limit - i < 32) stop |= ~0u << (limit - i);
        if (stop != 0) hits &= (stop & (0u - stop)) - 1;  // only lanes before the text's end
        while (hits != 0) {
            const size_t pos = i + static_cast<size_t>(__builtin_ctz(hits));
            hits &= hits - 1;
            if (matches_at(text + pos, sub, m, limit - pos) && cursor.starts(pos))
                return static_cast<ptrdiff_t>(pos);
        }
        if (stop != 0) return -1;
        i += 32;
    }
    for (; i < limit && text[i] != 0; ++i)
        if (text[i] == sub[0] && matches_at(text + i, sub, m, limit - i) && cursor.starts(i))
            return static_cast<ptrdiff_t>(i);
    return -1;
}
#endif

// First occurrence of sub (m bytes, m > 0) at a character start at or after from; -1 if none.
ptrdiff_t find_sub(const Byte* text, Extent& extent, const Byte* sub, size_t m, size_t from,
                   Boundaries& cursor) {
#if defined(KIT_STRSEARCH_SSE2)
    if (has_avx2() && !exact_reads()) return find_sub_avx2(text, extent.limit(), sub, m, from, cursor);
#endif
    return find_sub_measured(text, extent, sub, m, from, cursor);
}

// The length of the longest prefix of a and b, at most limit bytes, whose bytes are ASCII, not NUL
// in a, and equal without regard to case.
inline size_t ascii_same_prefix(const Byte* a, const Byte* b, size_t limit) {
#if defined(KIT_STRSEARCH_SSE2)
    if (!exact_reads())
        return has_avx2() ? ascii_same_prefix_avx2(a, b, limit) : ascii_same_prefix_sse2(a, b, limit);
#endif
    size_t i = 0;
    while (i < limit && ascii_same(a[i], b[i])) ++i;
    return i;
}

// Case-insensitive comparison of multi-byte text from position i, where a holds a byte of 0x80
// or more, walking the characters of a.
[[gnu::noinline]] int32_t compare_case_from(const Byte* a, const Byte* b, size_t i, size_t limit,
                                            uint32_t charset) {
    for (;;) {
        const Byte x = a[i];
        if (x < 0x80) {
            const Byte fx = fold(x), fy = fold(b[i]);
            if (fx != fy) return fx < fy ? -1 : 1;
            return 0;  // both texts end here
        }
        const uint32_t k = char_step(a + i, limit - i, charset);
        if (k == 1) {
            if (x != b[i]) return x < b[i] ? -1 : 1;
        } else {
            const char* ca = reinterpret_cast<const char*>(a + i);
            const char* cb = reinterpret_cast<const char*>(b + i);
            const int32_t r = TSTRNCMP(ca, cb, k);
            if (r != 0) {
                if (char_step(b + i, limit - i, charset) != k) return r;
                const uint32_t ua = decode_form(a + i, k, charset);
                const uint32_t ub = decode_form(b + i, k, charset);
                if (ua == 0 || ub == 0 || unicode_lower(ua) != unicode_lower(ub)) return r;
            }
        }
        i += k;
        i += ascii_same_prefix(a + i, b + i, limit - i);
        if (i == limit) return 0;
    }
}

// Decides the comparison at the end i of the ASCII prefix: the limit, an ASCII byte that differs
// or ends both texts, or a multi-byte character.
[[gnu::always_inline]] inline int32_t decide_case(const Byte* a, const Byte* b, size_t i, size_t limit,
                                                  uint32_t charset) {
    if (i == limit) return 0;
    const Byte x = a[i];
    if (x >= 0x80) return compare_case_from(a, b, i, limit, charset);
    const int fx = fold(x), fy = fold(b[i]);
    return (fx > fy) - (fx < fy);  // equal: both texts end here
}

// Case-insensitive comparison of multi-byte text from i on. ASCII stretches go through the prefix
// scan; each stop is an ASCII byte that decides, or a multi-byte character.
[[gnu::noinline]] int32_t compare_case_rest(const Byte* a, const Byte* b, size_t i, size_t limit,
                                            uint32_t charset) {
    i += ascii_same_prefix(a + i, b + i, limit - i);
    return decide_case(a, b, i, limit, charset);
}

#if defined(KIT_STRSEARCH_SSE2)
// The short path of the AVX2 build: whole blocks from the start, then the decision, with every
// other case left to calls in tail position, so that a short comparison saves no registers.
__attribute__((target("avx2"))) int32_t compare_case_avx2(const Byte* a, const Byte* b, size_t limit,
                                                          uint32_t charset) {
    size_t i = 0;
    if (ascii_same_blocks_avx2(a, b, limit, i)) return decide_case(a, b, i, limit, charset);
    return compare_case_rest(a, b, i, limit, charset);
}
#endif

inline int32_t compare_case(const Byte* a, const Byte* b, size_t limit, uint32_t charset) {
#if defined(KIT_STRSEARCH_SSE2)
    if (has_avx2() && !exact_reads()) return compare_case_avx2(a, b, limit, charset);
#endif
    return compare_case_rest(a, b, 0, limit, charset);
}

// Wildcard matching. Results: 0 match, 1 text longer than a wildcard-free pattern, negative no
// match; kExhausted says that a searched literal run after a many-wildcard failed at every
// occurrence, so earlier wildcards need not try later positions either.
constexpr int32_t kExhausted = -2;

// The first position at or after from whose byte is one of w, x, y, z (a NUL among them ends the
// scan). Where a 16-byte block lies inside its page it is looked at as a whole; it may extend past
// the NUL, never past its page.
inline size_t first_of(const Byte* s, size_t from, Byte w, Byte x, Byte y, Byte z) {
#if defined(KIT_STRSEARCH_SSE2)
    const __m128i vw = _mm_set1_epi8(static_cast<char>(w));
    const __m128i vx = _mm_set1_epi8(static_cast<char>(x));
    const __m128i vy = _mm_set1_epi8(static_cast<char>(y));
    const __m128i vz = _mm_set1_epi8(static_cast<char>(z));
    const bool blocks = !exact_reads();
    for (;;) {
        if (blocks && inside_page<16>(s + from)) {
            const __m128i v = load_block16(s + from);
            const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, vw), _mm_cmpeq_epi8(v, vx)),
                                             _mm_or_si128(_mm_cmpeq_epi8(v, vy), _mm_cmpeq_epi8(v, vz)));
            const auto m = static_cast<unsigned>(_mm_movemask_epi8(hit));
            if (m != 0) return from + static_cast<size_t>(__builtin_ctz(m));
            from += 16;
            continue;
        }
        const Byte b = s[from];
        if (b == w || b == x || b == y || b == z) return from;
        ++from;
    }
#else
    for (;; ++from) {
        const Byte b = s[from];
        if (b == w || b == x || b == y || b == z) return from;
    }
#endif
}

// Offset of the first c (not NUL) at or after from, -1 when the text ends before.
inline ptrdiff_t find_char(const Byte* t, size_t from, Byte c) {
    const size_t at = first_of(t, from, c, 0, 0, 0);
    return t[at] == c ? static_cast<ptrdiff_t>(at) : -1;
}

// True when the n bytes at t equal those at p, which holds no NUL among them; stops at the first
// difference, so nothing past a NUL of t is read.
inline bool same_bytes(const Byte* t, const Byte* p, size_t n) {
    for (size_t j = 0; j < n; ++j)
        if (t[j] != p[j]) return false;
    return true;
}

// kMulti: the charset has multi-byte characters; single-byte matching steps one byte and finds
// every byte a character start.
template <bool kMulti>
struct Wildcard {
    Byte many;
    bool escapes;
    uint32_t charset;

    size_t pattern_step(const Byte* p) const { return kMulti ? char_step(p, kUnbounded, charset) : 1; }
    bool special(const Byte* p) const { return *p == many || *p == '?' || (escapes && *p == '\\'); }

    // The length of the literal run at p, up to the pattern's end or its next special byte.
    size_t literal_run(const Byte* p) const {
        if (!kMulti) return first_of(p, 0, 0, many, '?', escapes ? '\\' : 0);
        size_t run = 0;
        while (p[run] != 0 && !special(p + run)) run += pattern_step(p + run);
        return run;
    }

    int32_t match(const Byte* t, const Byte* p, bool used) const {
        bool pending = false;
        for (;;) {
            if (*p == 0) {
                if (*t == 0 || pending) return 0;
                return used ? -1 : 1;
            }
            if (*t == 0) {
                while (*p == many) ++p;
                return *p == 0 ? 0 : -1;
            }
            if (*p == many) {
                while (*p == many) ++p;
                if (*p == 0) return 0;
                used = true;
                if (*p == '?') {
                    pending = true;
                    continue;
                }
                return search(t, p);
            }
            if (*p == '?') {
                t += pattern_step(t);
                ++p;
                used = true;
                continue;
            }
            if (escapes && *p == '\\' && p[1] != 0) ++p;
            const size_t k = pattern_step(p);
            const bool equal =
                k == 1 ? *t == *p
                       : TSTRNCMP(reinterpret_cast<const char*>(t), reinterpret_cast<const char*>(p), k) == 0;
            if (!equal) {
                if (used) return -1;
                // Order the text against the literal run from the mismatch, like a comparison.
                const size_t run = literal_run(p);
                const int32_t r = TSTRNCMP(reinterpret_cast<const char*>(t), reinterpret_cast<const char*>(p),
                                           run > k ? run : k);
                return r != 0 ? r : (*t < *p ? -1 : 1);
            }
            t += k;
            p += k;
            pending = false;
        }
    }

    // After a many-wildcard: p starts a literal (possibly escaped) character.
    int32_t search(const Byte* t, const Byte* p) const {
        const size_t run = literal_run(p);
        Boundaries cursor(t, kUnbounded, charset, 0);
        if (run == 0) {
            // An escaped character: try every character start.
            for (size_t i = 0; t[i] != 0; i += kMulti ? cursor.step_at(i) : 1) {
                const int32_t r = match(t + i, p, true);
                if (r == 0 || r == kExhausted) return r;
            }
            return kExhausted;
        }
        if (p[run] == 0) {
            // The run ends the pattern: only an occurrence that ends the text can match.
            const size_t n = first_of(t, 0, 0, 0, 0, 0);
            if (n < run || !same_bytes(t + n - run, p, run)) return kExhausted;
            return !kMulti || cursor.starts(n - run) ? 0 : kExhausted;
        }
        for (size_t from = 0;;) {
            const ptrdiff_t hit = find_char(t, from, p[0]);
            if (hit < 0) return kExhausted;
            const auto at = static_cast<size_t>(hit);
            if (same_bytes(t + at + 1, p + 1, run - 1) && (!kMulti || cursor.starts(at))) {
                const int32_t r = match(t + at + run, p + run, true);
                if (r == 0 || r == kExhausted) return r;
                from = at + (kMulti ? cursor.step_at(at) : 1);
            } else {
                from = at + 1;
            }
        }
    }
};

}  // namespace
}  // namespace kit

using kit::Byte;
using kit::bytes;

extern "C" {

QAV_API int32_t T_GetFirstSubStrOffset(const char* text, int32_t text_length, const char* sub,
                                       int32_t sub_length, uint32_t charset) {
    if (text == nullptr || sub == nullptr) return -1;
    const size_t m = kit::sub_length(sub, sub_length);
    if (m == 0) return -1;
    const size_t limit = kit::bytes_left(text_length);
    kit::Extent extent(bytes(text), limit);
    kit::Boundaries cursor(bytes(text), limit, charset, 0);
    return static_cast<int32_t>(kit::find_sub(bytes(text), extent, bytes(sub), m, 0, cursor));
}

QAV_API char* T_GetFirstSubStr(const char* text, int32_t text_length, const char* sub, int32_t sub_length,
                               uint32_t charset) {
    const int32_t at = T_GetFirstSubStrOffset(text, text_length, sub, sub_length, charset);
    return at < 0 ? nullptr : const_cast<char*>(text + at);
}

QAV_API char* T_GetNextSubStr(const char* position, int32_t length, const char* sub, int32_t sub_length,
                              uint32_t charset) {
    if (position == nullptr || sub == nullptr || length == 0 || *position == '\0') return nullptr;
    const size_t m = kit::sub_length(sub, sub_length);
    if (m == 0) return nullptr;
    const size_t limit = kit::bytes_left(length);
    const size_t step = kit::is_multibyte(charset) ? kit::char_step(position, limit, charset) : 1;
    kit::Extent extent(bytes(position), limit);
    kit::Boundaries cursor(bytes(position), limit, charset, step);
    const ptrdiff_t at = kit::find_sub(bytes(position), extent, bytes(sub), m, step, cursor);
    return at < 0 ? nullptr : const_cast<char*>(position + at);
}

QAV_API char* T_GetLastSubStr(const char* text, int32_t text_length, const char* sub, int32_t sub_length,
                              uint32_t charset) {
    if (text == nullptr || sub == nullptr) return nullptr;
    const size_t m = kit::sub_length(sub, sub_length);
    if (m == 0) return nullptr;
    const size_t limit = kit::bytes_left(text_length);
    kit::Extent extent(bytes(text), limit);
    kit::Boundaries cursor(bytes(text), limit, charset, 0);
    ptrdiff_t last = -1;
    size_t from = 0;
    for (;;) {
        const ptrdiff_t at = kit::find_sub(bytes(text), extent, bytes(sub), m, from, cursor);
        if (at < 0) break;
        last = at;
        from = static_cast<size_t>(at) + cursor.step_at(static_cast<size_t>(at));
    }
    return last < 0 ? nullptr : const_cast<char*>(text + last);
}

QAV_API int32_t T_GetFirstCharOffset(const char* text, int32_t length, char byte, uint32_t charset) {
    if (text == nullptr || byte == '\0') return -1;
    const size_t limit = kit::bytes_left(length);
    kit::Extent extent(bytes(text), limit);
    kit::Boundaries cursor(bytes(text), limit, charset, 0);
    return static_cast<int32_t>(kit::find_byte(bytes(text), extent, static_cast<Byte>(byte), cursor));
}

QAV_API int32_t T_GetFirstAnyCharOffset(const char* text, int32_t length, const char* set, uint32_t charset) {
    if (text == nullptr || set == nullptr) return -1;
    bool marked[256] = {};
    for (const Byte* s = bytes(set); *s != 0; ++s) marked[*s] = true;
    const size_t limit = kit::bytes_left(length);
    kit::Boundaries cursor(bytes(text), limit, charset, 0);
    return static_cast<int32_t>(kit::find_any(bytes(text), limit, marked, cursor));
}

QAV_API int32_t T_GetValidStrOffset(const char* text, int32_t length, int32_t* trimmed_length) {
    if (trimmed_length != nullptr) *trimmed_length = 0;
    if (text == nullptr) return -1;
    const Byte* t = bytes(text);
    const size_t limit = kit::bytes_left(length);
    size_t i = 0;
    while (i < limit && t[i] != 0 && kit::is_ascii_blank(t[i])) ++i;
    if (i == limit || t[i] == 0) return -1;
    size_t end = i;
    for (size_t j = i; j < limit && t[j] != 0; ++j)
        if (!kit::is_ascii_blank(t[j])) end = j + 1;
    if (trimmed_length != nullptr) *trimmed_length = static_cast<int32_t>(end - i);
    return static_cast<int32_t>(i);
}

QAV_API int32_t T_GetValidLineOffset(const char* text, int32_t length, int32_t* line_length) {
    if (line_length != nullptr) *line_length = 0;
    if (text == nullptr) return -1;
    const Byte* t = bytes(text);
    const size_t limit = kit::bytes_left(length);
    size_t i = 0, line = 0;
    for (; i < limit && t[i] != 0 && kit::is_ascii_blank(t[i]); ++i)
        if (t[i] == '\n' || t[i] == '\r') line = i + 1;
    if (i == limit || t[i] == 0) return -1;
    size_t end = i;
    for (size_t j = i; j < limit && t[j] != 0; ++j)
        if (!kit::is_ascii_blank(t[j])) end = j + 1;
    if (line_length != nullptr) *line_length = static_cast<int32_t>(end - line);
    return static_cast<int32_t>(line);
}

QAV_API int32_t T_SegmentMultiStr(char* text, const char* separators, uint32_t charset) {
    if (text == nullptr) return 0;
    bool marked[256] = {};
    if (separators != nullptr)
        for (const Byte* s = bytes(separators); *s != 0; ++s) marked[*s] = true;
    auto* t = reinterpret_cast<Byte*>(text);
    const size_t n = std::strlen(text);
    size_t piece = 0, w = 0, i = 0;
    int32_t count = 0;
    for (;;) {
        const bool at_end = i >= n;
        const size_t step = at_end ? 0 : kit::char_step(t + i, n - i, charset);
        if (at_end || marked[t[i]]) {
            size_t a = piece, b = i;
            while (a < b && kit::is_ascii_blank(t[a])) ++a;
            while (b > a && kit::is_ascii_blank(t[b - 1])) --b;
            if (b > a) {
                std::memmove(t + w, t + a, b - a);
                w += b - a;
                t[w++] = 0;
                ++count;
            }
            if (at_end) break;
            piece = i + step;
        }
        i += step;
    }
    if (count == 0) t[0] = 0;
    return count;
}

QAV_API void T_UnSegmentMultiStr(char* multi_string, int32_t count, char joiner) {
    if (multi_string == nullptr || count < 2) return;
    char* p = multi_string;
    for (int32_t k = 0; k < count - 1; ++k) {
        p += std::strlen(p);
        *p++ = joiner;
    }
}

QAV_API int32_t T_FindFromMultiStr(const char* list, const char* item, const char* separators,
                                   uint32_t charset) {
    if (list == nullptr || item == nullptr) return -1;
    bool marked[256] = {};
    if (separators != nullptr)
        for (const Byte* s = bytes(separators); *s != 0; ++s) marked[*s] = true;
    const Byte* t = bytes(list);
    const size_t n = std::strlen(list);
    const size_t m = std::strlen(item);
    size_t start = 0;
    for (size_t i = 0; i < n;) {
        const size_t step = kit::char_step(t + i, n - i, charset);
        if (marked[t[i]]) {
            if (i - start == m && T_CompareCaseStr(list + start, item, static_cast<int32_t>(m), charset) == 0)
                return static_cast<int32_t>(start);
            start = i + step;
        }
        i += step;
    }
    return T_CompareCaseStr(list + start, item, -1, charset) == 0 ? static_cast<int32_t>(start) : -1;
}

QAV_API int32_t T_CompareCaseStr(const char* a, const char* b, int32_t length, uint32_t charset) {
    if (length == 0) return 0;
    if (a == nullptr || b == nullptr) return a == b ? 0 : a == nullptr ? -1 : 1;
    if (!kit::is_multibyte(charset))
        return length < 0 ? TSTRCMPI(a, b) : TSTRNCMPI(a, b, static_cast<uint64_t>(length));
    return kit::compare_case(bytes(a), bytes(b), kit::bytes_left(length), charset);
}

QAV_API int32_t T_CompareWildcardStr(const char* text, const char* pattern, char many_wildcard,
                                     int32_t escapes, uint32_t charset) {
    if (text == nullptr) return pattern == nullptr ? 0 : -1;
    const auto many = static_cast<Byte>(many_wildcard != '\0' ? many_wildcard : '*');
    const Byte* t = bytes(text);
    const Byte* p = bytes(pattern != nullptr ? pattern : "");
    const int32_t r = kit::is_multibyte(charset)
                          ? kit::Wildcard<true>{many, escapes != 0, charset}.match(t, p, false)
                          : kit::Wildcard<false>{many, escapes != 0, charset}.match(t, p, false);
    return r == kit::kExhausted ? -1 : r;
}

QAV_API void T_CopyOmittedStr(char* out, const char* text, int32_t size, uint32_t charset) {
    if (out == nullptr || size <= 0) return;
    if (text == nullptr) text = "";
    const size_t n = strnlen(text, static_cast<size_t>(size));
    if (n < static_cast<size_t>(size)) {
        std::memmove(out, text, n + 1);
        return;
    }
    if (size < 5) {
        out[0] = '\0';
        return;
    }
    int32_t keep = size - 4;
    if (charset != 0) keep = static_cast<int32_t>(T_TruncateStr(text, keep, charset));
    std::memmove(out, text, static_cast<size_t>(keep));
    std::memcpy(out + keep, "...", 4);
}

}  // extern "C"
