// kit convert: converts text files (or standard input) from one charset to another.
//
// The input is read in blocks; the characters of a block are translated one by one with
// T_TranslateCode, keeping one trace so that the Simplified/Traditional context rules see the
// characters around each one. The last bytes of a block (more than any character and its
// look-ahead need) are carried over to the next block, so a character cut by a block boundary is
// never split. Memory stays bounded whatever the size of the input. Single-byte code pages go
// through the charsub functions, one byte per character.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <langinfo.h>
#include <vector>

#include "commands.h"
#include "qavkit.h"

namespace kit_cli {
namespace {

constexpr size_t kBlockBytes = size_t{64} * 1024;
// Bytes held back at the end of a block: the longest character (six bytes for a surrogate pair)
// and the eight characters of look-ahead the context rules may read.
constexpr size_t kHoldBytes = 64;
constexpr uint64_t kProgressThreshold = 4u << 20;

// A charset as the user named it: a multi-byte charset (1 to 3) or a single-byte code page.
struct Charset {
    uint32_t charset = 0;
    uint32_t charsub = 0;
    const char* name = "";
};

bool parse_charset(const char* name, Charset* out) {
    uint32_t charset = 0;
    const uint32_t charsub = T_RecogniseCharsub(name, &charset);
    if (charsub == 0 && charset == 0) return false;
    out->charset = charset;
    out->charsub = charsub;
    out->name = name;
    return true;
}

// The charset of the environment's locale; UTF-8 when it names none the library knows.
Charset locale_charset() {
    Charset c;
    std::setlocale(LC_CTYPE, "");
    const char* codeset = nl_langinfo(CODESET);
    if (codeset == nullptr || !parse_charset(codeset, &c)) {
        c.charset = 3;
        c.charsub = 0;
    }
    c.name = "the locale's charset";
    return c;
}

struct Options {
    Charset from;
    Charset to;
    uint32_t flags = 0;  // Simplified/Traditional direction flags
    bool strict = false;
    bool ncr = false;
    const char* output = nullptr;
    std::vector<const char*> files;
};

class Writer {
  public:
    explicit Writer(std::FILE* out) : out_(out) { buffer_.reserve(kBlockBytes * 2); }
    void put(const char* bytes, size_t n) {
        buffer_.insert(buffer_.end(), bytes, bytes + n);
        if (buffer_.size() >= kBlockBytes) flush();
    }
    bool flush() {
        if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), out_) != buffer_.size())
            failed_ = true;
        buffer_.clear();
        return !failed_;
    }
    bool failed() const { return failed_ || std::ferror(out_) != 0; }

  private:
    std::FILE* out_;
    std::vector<char> buffer_;
    bool failed_ = false;
};

class Progress {
  public:
    Progress(const char* name, uint64_t total) : name_(name), total_(total) {
        active_ = total >= kProgressThreshold && isatty(STDERR_FILENO) == 1;
    }
    void update(uint64_t done) {
        if (!active_) return;
        const int percent = static_cast<int>(done * 100 / total_);
        if (percent == shown_) return;
        shown_ = percent;
        char bar[41];
        const int full = percent * 40 / 100;
        for (int i = 0; i < 40; ++i) bar[i] = i < full ? '#' : '.';
        bar[40] = '\0';
        std::fprintf(stderr, "\r%s [%s] %3d%%", name_, bar, percent);
        std::fflush(stderr);
    }
    void finish() {
        if (active_ && shown_ >= 0) std::fprintf(stderr, "\n");
    }

  private:
    const char* name_;
    uint64_t total_;
    bool active_ = false;
    int shown_ = -1;
};

class Converter {
  public:
    Converter(const Options& o, Writer* w) : o_(o), w_(w) {}

    // Converts one input; false after a failure that was reported.
    bool run(std::FILE* in, const char* name) {
        name_ = name;
        offset_ = 0;
        std::memset(&trace_, 0, sizeof trace_);
        uint64_t total = 0;
        struct stat st {};
        if (fstat(fileno(in), &st) == 0 && S_ISREG(st.st_mode)) total = static_cast<uint64_t>(st.st_size);
        Progress progress(name, total);

        std::vector<char> block(kBlockBytes + kHoldBytes + 1);
        size_t filled = 0;
        bool eof = false;
        while (!eof || filled > 0) {
            if (!eof) {
                const size_t got = std::fread(block.data() + filled, 1, block.size() - 1 - filled, in);
                filled += got;
                if (got == 0 || filled < block.size() - 1) {
                    if (std::ferror(in) != 0) {
                        std::fprintf(stderr, "kit convert: %s: read error\n", name);
                        return false;
                    }
                    eof = std::feof(in) != 0;
                }
            }
            block[filled] = '\0';
            const size_t cut = eof ? filled : (filled > kHoldBytes ? filled - kHoldBytes : 0);
            size_t used = 0;
            if (!convert(block.data(), cut, &used)) return false;
            std::memmove(block.data(), block.data() + used, filled - used);
            offset_ += used;
            filled -= used;
            progress.update(offset_);
            if (eof && used == 0 && filled > 0) break;  // cannot happen: every step consumes
        }
        progress.finish();
        if (unconverted_ > 0)
            std::fprintf(stderr,
                         "kit convert: %s: %llu character(s) could not be converted (first at byte %llu)\n",
                         name, static_cast<unsigned long long>(unconverted_),
                         static_cast<unsigned long long>(first_bad_));
        unconverted_ = 0;
        return true;
    }

  private:
    // Converts the characters that start before cut in text (NUL-terminated past cut).
    bool convert(const char* text, size_t cut, size_t* used) {
        size_t pos = 0;
        block_ = text;
        char piece[32];
        while (pos < cut) {
            const char* p = text + pos;
            if (*p == '\0') {  // a NUL byte of the input passes through
                w_->put(p, 1);
                trace_.next = nullptr;
                ++pos;
                continue;
            }
            size_t n = 0;
            if (!step(p, piece, &n)) {
                *used = pos;
                return false;
            }
            pos += n;
        }
        *used = pos;
        return true;
    }

    void report_bad(const char* p, bool invalid) {
        const uint64_t at = offset_ + static_cast<uint64_t>(p - block_);
        if (o_.strict) {
            std::fprintf(stderr, "kit convert: %s: byte %llu: %s\n", name_,
                         static_cast<unsigned long long>(at),
                         invalid ? "invalid byte sequence in the source charset"
                                 : "character has no form in the target charset");
            return;
        }
        if (unconverted_++ == 0) first_bad_ = at;
    }

    // One character at p; its output goes to the writer and *n receives the bytes consumed.
    bool step(const char* p, char* piece, size_t* n) {
        const Charset& f = o_.from;
        const Charset& t = o_.to;
        if (f.charsub != 0 || t.charsub != 0) return step_charsub(p, piece, n);
        uint32_t got = T_TranslateCode(p, f.charset, piece, t.charset, o_.flags | QAV_TRANS_STRICT, &trace_);
        if (got == 0 || piece[0] == '\0') {
            uint32_t length = 0;
            const bool invalid = T_LocalToUnicode(p, &length, f.charset) == 0;
            report_bad(p, invalid);
            if (o_.strict) return false;
            got = T_TranslateCode(p, f.charset, piece, t.charset, o_.ncr ? QAV_TRANS_REFERENCE : o_.flags,
                                  nullptr);
            if (got == 0) got = 1;
        }
        w_->put(piece, std::strlen(piece));
        *n = got;
        return true;
    }

    bool step_charsub(const char* p, char* piece, size_t* n) {
        const Charset& f = o_.from;
        const Charset& t = o_.to;
        const auto byte = static_cast<unsigned char>(*p);
        uint32_t code = 0;
        uint32_t length = 1;
        bool invalid = false;
        if (f.charsub != 0) {
            code = byte < 0x80 ? byte : T_CharsubToUnicode(byte, f.charsub);
            invalid = code == 0;
        } else {
            code = T_LocalToUnicode(p, &length, f.charset);
            if (code == 0) {
                invalid = true;
                length = 1;
            }
        }
        piece[0] = '\0';
        if (!invalid) {
            if (t.charsub != 0) {
                const uint16_t mapped =
                    code < 0x80 ? static_cast<uint16_t>(code) : T_UnicodeToCharsub(code, t.charsub);
                if (mapped != 0) {
                    piece[0] = static_cast<char>(mapped);
                    piece[1] = '\0';
                }
            } else {
                T_UnicodeToLocal(code, piece, t.charset);
            }
        }
        if (piece[0] == '\0') {
            report_bad(p, invalid);
            if (o_.strict) return false;
            if (o_.ncr) {
                if (invalid)
                    std::snprintf(piece, 32, "&#x%x;", static_cast<unsigned>(byte));
                else
                    std::snprintf(piece, 32, "&#%lu;", static_cast<unsigned long>(code));
            } else if (t.charsub != 0 || T_UnicodeToLocal(0x25A1, piece, t.charset) == 0) {
                std::memcpy(piece, "?", 2);
            }
        }
        w_->put(piece, std::strlen(piece));
        *n = length;
        return true;
    }

    const Options& o_;
    Writer* w_;
    const char* name_ = "";
    const char* block_ = nullptr;
    uint64_t offset_ = 0;
    uint64_t unconverted_ = 0;
    uint64_t first_bad_ = 0;
    tagS_TransTrace trace_{};
};

}  // namespace

void help_convert(std::FILE* out) {
    std::fprintf(
        out,
        "usage: kit convert [-f FROM] [-t TO] [--traditional | --simplified] [--ncr] [--strict]\n"
        "                   [-o OUT] [FILE...]\n\n"
        "Converts text from charset FROM to charset TO and writes it to standard output (or OUT).\n"
        "FILEs are read in turn; without FILE, or with '-', standard input is read. Charsets are\n"
        "named as in mail headers: utf-8, gb18030, gbk, gb2312, big5, cp936, cp950, cp1250..cp1258,\n"
        "windows-1252, iso-8859-1..iso-8859-16. FROM and TO default to the locale's charset.\n\n"
        "Between GB18030 (or UTF-8) and BIG5, Simplified and Traditional Chinese characters are\n"
        "converted; --traditional or --simplified asks for that conversion whatever the charsets.\n\n"
        "A character that TO cannot hold becomes a white square (or '?'), or with --ncr a numeric\n"
        "character reference such as &#3585;; the count and the byte offset of the first one are\n"
        "reported on standard error. With --strict the first such character, or an invalid byte\n"
        "sequence, stops the conversion with its byte offset and exit status 1.\n\n"
        "options:\n"
        "  -f, --from FROM     source charset\n"
        "  -t, --to TO         target charset\n"
        "  --traditional       convert to Traditional Chinese characters\n"
        "  --simplified        convert to Simplified Chinese characters\n"
        "  --ncr               write unconvertible characters as &#N; references\n"
        "  --strict            fail on the first unconvertible character\n"
        "  -o, --output OUT    write to OUT instead of standard output\n");
}

int cmd_convert(int argc, char** argv) {
    Options o;
    bool have_from = false, have_to = false;
    bool only_files = false;
    for (int i = 0; i < argc; ++i) {
        const char* a = argv[i];
        auto value = [&](const char* option) -> const char* {
            if (i + 1 >= argc) return nullptr;
            (void)option;
            return argv[++i];
        };
        if (only_files || a[0] != '-' || std::strcmp(a, "-") == 0) {
            o.files.push_back(a);
        } else if (std::strcmp(a, "--") == 0) {
            only_files = true;
        } else if (std::strcmp(a, "-f") == 0 || std::strcmp(a, "--from") == 0 || std::strcmp(a, "-t") == 0 ||
                   std::strcmp(a, "--to") == 0) {
            const bool from = a[1] == 'f' || a[2] == 'f';
            const char* name = value(a);
            if (name == nullptr) return usage_error("convert", "a charset name must follow -f and -t");
            Charset c;
            if (!parse_charset(name, &c)) {
                char message[160];
                std::snprintf(message, sizeof message, "unknown charset '%s'", name);
                return usage_error("convert", message);
            }
            (from ? o.from : o.to) = c;
            (from ? have_from : have_to) = true;
        } else if (std::strcmp(a, "--traditional") == 0) {
            o.flags |= QAV_TRANS_TRADITIONAL;
        } else if (std::strcmp(a, "--simplified") == 0) {
            o.flags |= QAV_TRANS_SIMPLIFIED;
        } else if (std::strcmp(a, "--ncr") == 0) {
            o.ncr = true;
        } else if (std::strcmp(a, "--strict") == 0) {
            o.strict = true;
        } else if (std::strcmp(a, "-o") == 0 || std::strcmp(a, "--output") == 0) {
            o.output = value(a);
            if (o.output == nullptr) return usage_error("convert", "a file name must follow -o");
        } else {
            char message[160];
            std::snprintf(message, sizeof message, "unknown option '%s'", a);
            return usage_error("convert", message);
        }
    }
    if ((o.flags & QAV_TRANS_TRADITIONAL) != 0 && (o.flags & QAV_TRANS_SIMPLIFIED) != 0)
        return usage_error("convert", "--traditional and --simplified exclude each other");
    if (!have_from || !have_to) {
        const Charset locale = locale_charset();
        if (!have_from) o.from = locale;
        if (!have_to) o.to = locale;
    }
    if (o.files.empty()) o.files.push_back("-");

    std::FILE* out = stdout;
    if (o.output != nullptr) {
        out = std::fopen(o.output, "wb");
        if (out == nullptr) {
            std::fprintf(stderr, "kit convert: %s: %s\n", o.output, std::strerror(errno));
            return 1;
        }
    }
    Writer writer(out);
    Converter converter(o, &writer);
    int status = 0;
    for (const char* file : o.files) {
        const bool standard = std::strcmp(file, "-") == 0;
        std::FILE* in = standard ? stdin : std::fopen(file, "rb");
        if (in == nullptr) {
            std::fprintf(stderr, "kit convert: %s: %s\n", file, std::strerror(errno));
            status = 1;
            continue;
        }
        const bool ok = converter.run(in, standard ? "(standard input)" : file);
        if (!standard) std::fclose(in);
        if (!ok) {
            status = 1;
            break;
        }
    }
    if (!writer.flush() || writer.failed()) {
        std::fprintf(stderr, "kit convert: write error\n");
        status = 1;
    }
    if (o.output != nullptr && std::fclose(out) != 0) status = 1;
    return status;
}

}  // namespace kit_cli
