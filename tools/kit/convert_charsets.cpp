// The charset names of kit convert. A name means one repertoire: gb18030 is the whole charset,
// gbk/cp936 its one- and two-byte forms, gb2312/euc-cn the GB2312 area; big5/cp950 the standard
// BIG5 area, big5-hkscs the library's whole BIG5 table. The parts are checked on the byte forms
// that the library reads or writes, so the codecs stay the library's.
#include "convert_charsets.h"

#include <cctype>
#include <cstring>
#include <utility>

#include "qavkit.h"

namespace kit_cli {
namespace {

// Turns a charset name into a row of a fixed table and checks whether byte forms belong to the
// part of a library charset that the row stands for. find_label picks the row, and its form and
// area steer the rest. The converter runs first_outside over whole buffers and inside over single
// forms. When the encoder has written a form outside the area, the converter looks in the table
// from alternates_of, through alternate, for one within it. That table is derived from the
// library's own codecs and must stay sorted by code for the search to work.
constexpr Label kLabels[] = {
    {"utf-8", "utf8", Form::kLibrary, QAV_CHARSET_UTF8, Area::kAll},
    {"gb18030", "", Form::kLibrary, QAV_CHARSET_GB18030, Area::kAll},
    {"gbk", "cp936 ms936 windows-936", Form::kLibrary, QAV_CHARSET_GB18030, Area::kGbk},
    {"gb2312", "euc-cn euccn csgb2312", Form::kLibrary, QAV_CHARSET_GB18030, Area::kGb2312},
    {"big5", "big-5 big-five bigfive cn-big5 csbig5", Form::kLibrary, QAV_CHARSET_BIG5, Area::kBig5},
    {"cp950", "ms950 windows-950", Form::kLibrary, QAV_CHARSET_BIG5, Area::kBig5},
    {"big5-hkscs", "big5hkscs", Form::kLibrary, QAV_CHARSET_BIG5, Area::kAll},
    {"utf-16", "utf16 ucs-2", Form::kUtf16, 0, Area::kAll},
    {"utf-16le", "utf16le", Form::kUtf16LE, 0, Area::kAll},
    {"utf-16be", "utf16be", Form::kUtf16BE, 0, Area::kAll},
    {"utf-32", "utf32 ucs-4", Form::kUtf32, 0, Area::kAll},
    {"utf-32le", "utf32le", Form::kUtf32LE, 0, Area::kAll},
    {"utf-32be", "utf32be", Form::kUtf32BE, 0, Area::kAll},
    {"ascii", "us-ascii ansi_x3.4-1968 iso646-us 646", Form::kAscii, 0, Area::kAll},
    {"iso-8859-1", "latin1 l1 iso8859-1 iso_8859-1 cp819", Form::kCharsub, 0, Area::kAll},
    {"iso-8859-2", "latin2 l2 iso8859-2", Form::kCharsub, 0, Area::kAll},
    {"iso-8859-3", "latin3 l3 iso8859-3", Form::kCharsub, 0, Area::kAll},
    {"iso-8859-4", "latin4 l4 iso8859-4", Form::kCharsub, 0, Area::kAll},
    {"iso-8859-5", "cyrillic iso8859-5", Form::kCharsub, 0, Area::kAll},
    {"iso-8859-6", "arabic iso8859-6", Form::kCharsub, 0, Area::kAll},
    {"iso-8859-7", "greek iso8859-7", Form::kCharsub, 0, Area::kAll},
    {"iso-8859-8", "hebrew iso8859-8", Form::kCharsub, 0, Area::kAll},
    {"iso-8859-9", "latin5 l5 iso8859-9", Form::kCharsub, 0, Area::kAll},
    {"iso-8859-10", "latin6 l6 iso8859-10", Form::kCharsub, 0, Area::kAll},
    {"iso-8859-11", "thai iso8859-11", Form::kCharsub, 0, Area::kAll},
    {"iso-8859-13", "latin7 l7 iso8859-13", Form::kCharsub, 0, Area::kAll},
    {"iso-8859-14", "latin8 l8 iso8859-14", Form::kCharsub, 0, Area::kAll},
    {"iso-8859-15", "latin9 latin-9 iso8859-15", Form::kCharsub, 0, Area::kAll},
    {"iso-8859-16", "latin10 l10 iso8859-16", Form::kCharsub, 0, Area::kAll},
    {"windows-1250", "cp1250", Form::kCharsub, 0, Area::kAll},
    {"windows-1251", "cp1251", Form::kCharsub, 0, Area::kAll},
    {"windows-1252", "cp1252", Form::kCharsub, 0, Area::kAll},
    {"windows-1253", "cp1253", Form::kCharsub, 0, Area::kAll},
    {"windows-1254", "cp1254", Form::kCharsub, 0, Area::kAll},
    {"windows-1255", "cp1255", Form::kCharsub, 0, Area::kAll},
    {"windows-1256", "cp1256", Form::kCharsub, 0, Area::kAll},
    {"windows-1257", "cp1257", Form::kCharsub, 0, Area::kAll},
    {"windows-1258", "cp1258", Form::kCharsub, 0, Area::kAll},
};

// Compares a and the word [b, b + n) with case, '-', '_' and '.' ignored.
bool same_name(const char* a, const char* b, size_t n) {
    // Separators are dropped on both sides, so "ISO8859.1" matches "iso-8859-1".
    auto skip = [](char c) { return c == '-' || c == '_' || c == '.'; };
    const char* end = b + n;
    for (;;) {
        while (*a != '\0' && skip(*a)) ++a;
        while (b < end && skip(*b)) ++b;
        // Both sides must run out together, so "gb" does not match "gbk". The word is bounded by
        // end because an alias inside a list is followed by a space, not by NUL.
        if (*a == '\0' || b == end) return *a == '\0' && b == end;
        // The casts keep bytes from 0x80 up from reaching tolower as negative values, which is
        // undefined behaviour.
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
            return false;
        ++a;
        ++b;
    }
}

// The cells of the GB2312 area in its first nine rows (lead bytes A1-A9); the character rows
// B0-F7 are whole but for D7FA-D7FE.
struct Cells {
    // Both trail bounds are inclusive. A row with gaps takes several entries: A2E3 falls between
    // A2B1-A2E2 and A2E5-A2EE and is outside.
    uint8_t lead, first, last;
};
constexpr Cells kGb2312Symbols[] = {
    {0xA1, 0xA1, 0xFE}, {0xA2, 0xB1, 0xE2}, {0xA2, 0xE5, 0xEE}, {0xA2, 0xF1, 0xFC}, {0xA3, 0xA1, 0xFE},
    {0xA4, 0xA1, 0xF3}, {0xA5, 0xA1, 0xF6}, {0xA6, 0xA1, 0xB8}, {0xA6, 0xC1, 0xD8}, {0xA7, 0xA1, 0xC1},
    {0xA7, 0xD1, 0xF1}, {0xA8, 0xA1, 0xBA}, {0xA8, 0xC5, 0xE9}, {0xA9, 0xA4, 0xEF},
};

inline bool in_gb2312(unsigned lead, unsigned trail) {
    if (trail < 0xA1 || trail > 0xFE) return false;
    // The character rows are settled here without the table: D7F9 is inside, D7FA is not.
    if (lead >= 0xB0 && lead <= 0xF7) return lead != 0xD7 || trail <= 0xF9;
    for (const Cells& c : kGb2312Symbols)
        if (c.lead == lead && trail >= c.first && trail <= c.last) return true;
    return false;
}

}  // namespace

// The first matching row wins, its main name tried before its aliases. The pointer leads into the
// static table, so the caller must not free it. The name must not be null.
const Label* find_label(const char* name) {
    for (const Label& l : kLabels) {
        if (same_name(name, l.name, std::strlen(l.name))) return &l;
        for (const char* a = l.aliases; *a != '\0';) {
            const char* end = std::strchr(a, ' ');
            // The last alias has no space behind it, so its length runs to the NUL.
            const size_t n = end != nullptr ? static_cast<size_t>(end - a) : std::strlen(a);
            if (same_name(name, a, n)) return &l;
            a += n;
            while (*a == ' ') ++a;
        }
    }
    return nullptr;
}

// The library is asked with the row's main name, whichever alias the user typed. Other kinds of
// label give 0 without a library call.
uint32_t charsub_of(const Label& label) {
    uint32_t charset = 0;
    return label.form == Form::kCharsub ? T_RecogniseCharsub(label.name, &charset) : 0;
}

void list_labels(std::FILE* out) {
    for (const Label& l : kLabels) {
        // Code pages for which the library gives no identifier are left out of the list.
        if (l.form == Form::kCharsub && charsub_of(l) == 0) continue;
        std::fprintf(out, "%s", l.name);
        if (*l.aliases != '\0') std::fprintf(out, " (%s)", l.aliases);
        std::fprintf(out, "\n");
    }
}

// Expects one complete form. One-byte forms pass in every area, while a four-byte GB18030 form
// fails for both kGbk and kGb2312. The length test comes first, so p[1] is read only when it
// exists.
bool inside(Area area, const unsigned char* p, size_t n) {
    if (n == 1 || area == Area::kAll) return true;
    switch (area) {
        case Area::kGbk: return n == 2;
        case Area::kGb2312: return n == 2 && in_gb2312(p[0], p[1]);
        case Area::kBig5: return n == 2 && in_big5_area(p[0], p[1]);
        case Area::kAll: break;
    }
    return true;
}

size_t first_outside(Area area, const char* text, size_t n) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    // One loop per area, so that the check of a form is inlined in it. A lead byte at the end, or
    // 0x80 and 0xFF, which lead no form, are stepped over: the library reports them.
    switch (area) {
        case Area::kAll: return n;
        case Area::kGbk:
            while (i < n) {
                if (p[i] < 0x81 || p[i] == 0xFF || i + 1 == n) {
                    ++i;
                } else {
                    // The second byte alone tells a four-byte form from a two-byte one: for 41 81
                    // 30 81 30 the result is 1. Other second bytes are not checked here.
                    if (p[i + 1] >= 0x30 && p[i + 1] <= 0x39) return i;  // a four-byte form
                    i += 2;
                }
            }
            return n;
        case Area::kGb2312:
            while (i < n) {
                if (p[i] < 0x81 || p[i] == 0xFF || i + 1 == n) {
                    ++i;
                } else {
                    // Four-byte forms are caught too, since their second byte, 0x30 to 0x39, lies
                    // below 0xA1.
                    if (!in_gb2312(p[i], p[i + 1])) return i;
                    i += 2;
                }
            }
            return n;
        case Area::kBig5: {
            // The area's two-byte forms as bits, so that a form costs one test.
            static const std::vector<uint64_t> kInside = [] {
                // One bit for each 16-bit value, built once on first use. A440 is bit 0 of word
                // 657, as 0xA440 / 64 = 657 with no remainder.
                std::vector<uint64_t> bits(65536 / 64);
                for (uint32_t form = 0x8100; form <= 0xFEFF; ++form)
                    if (in_big5_area(form >> 8, form & 0xFF)) bits[form >> 6] |= uint64_t{1} << (form & 63);
                return bits;
            }();
            // Written as a sum because n - 1 would wrap for an empty text. A lone last byte is
            // left unchecked.
            while (i + 1 < n) {
                const unsigned lead = p[i];
                // The unsigned subtraction makes one comparison do for both bounds: bytes below
                // 0x81 wrap to huge values, and 0xFF gives 0x7E, which just fails.
                if (lead - 0x81u < 0x7Eu) {  // 0x81 to 0xFE lead a form
                    const unsigned form = lead << 8 | p[i + 1];
                    if ((kInside[form >> 6] >> (form & 63) & 1) == 0) return i;
                    i += 2;
                } else {
                    ++i;
                }
            }
            return n;
        }
    }
    return n;
}

// Decodes each two-byte form of the area and encodes the character again. Only characters whose
// encoded form lands outside the area get an entry, holding the form that was decoded.
std::vector<Alternate> alternates_of(Area area) {
    std::vector<Alternate> table;
    if (area != Area::kBig5) return table;  // the GB18030 encoder writes the one form of each
    // The area ends at F9D5, so higher lead bytes need no visit.
    for (unsigned lead = 0xA1; lead <= 0xF9; ++lead) {
        for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
            if (!in_big5_area(lead, trail)) continue;
            const char form[3] = {static_cast<char>(lead), static_cast<char>(trail), '\0'};
            const uint32_t code = T_BIG5ToUnicode(form, nullptr);
            char written[8];
            // Skips forms that the library cannot decode and characters it cannot encode.
            if (code == 0 || T_UnicodeToBIG5(code, written) == 0) continue;
            const auto* w = reinterpret_cast<const unsigned char*>(written);
            if (std::strlen(written) == 2 && in_big5_area(w[0], w[1])) continue;
            // Forms are visited in rising order, so when two of them decode to the same character
            // the lower one is kept.
            if (alternate(table, code) == 0)
                table.push_back({code, static_cast<uint16_t>(lead << 8 | trail)});
            // Moves a new entry down to its place at once, because the next alternate call
            // searches the table by halving. The table holds at least one entry here, so size() -
            // 1 cannot wrap.
            for (size_t i = table.size() - 1; i > 0 && table[i - 1].code > table[i].code; --i)
                std::swap(table[i - 1], table[i]);
        }
    }
    return table;
}

// Finds the first entry whose code is not below the one sought. With codes 10, 20, 30, a search
// for 25 ends at index 2, where 30 differs, and gives 0. No stored form is 0, as lead bytes start
// at A1.
uint16_t alternate(const std::vector<Alternate>& table, uint32_t code) {
    size_t lo = 0, hi = table.size();
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (table[mid].code < code)
            lo = mid + 1;
        else
            hi = mid;
    }
    // lo equals the size when the table is empty or each code in it is smaller, so the bound is
    // tested before the entry is read.
    return lo < table.size() && table[lo].code == code ? table[lo].form : 0;
}

}  // namespace kit_cli
