// kit convert: converts text files (or standard input) from one charset to another.
//
// Each input is read in blocks of a fixed size; a block is cut after its last complete character
// (after its last line end when the Simplified/Traditional rules run) and converted as a whole,
// the rest is carried to the next block (convert_engine.h). Memory stays bounded whatever the
// size of the input. With -o the output goes to a temporary file beside the target, which
// replaces the target only when the conversion succeeded.
//
// With several threads (-j) the blocks are cut exactly as with one and converted on a thread pool
// of the library; the reading thread writes them in input order. A fixed number of blocks is in
// flight, each with its own input and output buffer, so memory stays bounded; as each block is
// converted on its own, the output is byte for byte that of one thread.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "convert_charsets.h"
#include "convert_engine.h"
#include "qavkit.h"

namespace kit_cli {
namespace {

constexpr uint64_t kProgressThreshold = 4u << 20;
constexpr uint64_t kParallelThreshold = 16u << 20;  // inputs this large use every core by default
constexpr int kMaxJobs = 256;
constexpr int kExitReplaced = 3;

enum class ProgressMode { kAuto, kOn, kOff };

struct Options {
    const Label* from = nullptr;
    const Label* to = nullptr;
    uint32_t chinese = QAV_TRANS_NO_CHINESE;
    bool strict = false;
    bool ncr = false;
    ProgressMode progress = ProgressMode::kAuto;
    int jobs = 0;  // 0: the machine's cores for large inputs, one thread for the others
    const char* output = nullptr;
    std::vector<const char*> files;
};

Side side_of(const Label* label) {
    Side s;
    s.label = label;
    s.form = label->form;
    s.id = label->form == Form::kCharsub ? charsub_of(*label) : label->charset;
    s.area = label->area;
    return s;
}

// The charset of the environment's locale; UTF-8 when it names none of ours, or plain ASCII.
const Label* locale_label() {
    std::setlocale(LC_CTYPE, "");
    const char* codeset = nl_langinfo(CODESET);
    const Label* l = codeset != nullptr ? find_label(codeset) : nullptr;
    if (l == nullptr || l->form == Form::kAscii) l = find_label("utf-8");
    return l;
}

class Progress {
  public:
    Progress(ProgressMode mode, const char* name, uint64_t total) : name_(name), total_(total) {
        if (mode == ProgressMode::kOn)
            active_ = true;
        else if (mode == ProgressMode::kAuto)
            active_ = total >= kProgressThreshold && isatty(STDERR_FILENO) == 1 && isatty(STDOUT_FILENO) != 1;
    }
    void update(uint64_t done) {
        if (!active_) return;
        if (total_ == 0) {  // size unknown: the amount read
            const uint64_t mb = done >> 20;
            if (static_cast<int64_t>(mb) == shown_) return;
            shown_ = static_cast<int64_t>(mb);
            std::fprintf(stderr, "\r%s %llu MB", name_, static_cast<unsigned long long>(mb));
            std::fflush(stderr);
            return;
        }
        const int64_t percent = static_cast<int64_t>(done * 100 / total_);
        if (percent == shown_) return;
        shown_ = percent;
        char bar[41];
        const int64_t full = percent * 40 / 100;
        for (int i = 0; i < 40; ++i) bar[i] = i < full ? '#' : '.';
        bar[40] = '\0';
        std::fprintf(stderr, "\r%s [%s] %3d%%", name_, bar, static_cast<int>(percent));
        std::fflush(stderr);
    }
    void finish() {
        if (active_ && shown_ >= 0) std::fprintf(stderr, "\n");
    }

  private:
    const char* name_;
    uint64_t total_;
    bool active_ = false;
    int64_t shown_ = -1;
};

// Settles the byte order of a UTF-16/32 input from its byte-order mark (little-endian without
// one); returns the mark's length.
size_t settle_byte_order(Side* side, const unsigned char* p, size_t n) {
    if (side->form == Form::kUtf16) {
        side->form = Form::kUtf16LE;
        if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) side->form = Form::kUtf16BE;
        return n >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF)) ? 2 : 0;
    }
    if (side->form == Form::kUtf32) {
        side->form = Form::kUtf32LE;
        if (n >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0xFE && p[3] == 0xFF) {
            side->form = Form::kUtf32BE;
            return 4;
        }
        return n >= 4 && p[0] == 0xFF && p[1] == 0xFE && p[2] == 0 && p[3] == 0 ? 4 : 0;
    }
    return 0;
}

class Workers;

// A block in flight: its input (NUL-terminated) and what its conversion gave.
struct Slot {
    std::unique_ptr<char[]> text;
    size_t n = 0;
    uint64_t base = 0;  // input offset of text[0]
    const Plan* plan = nullptr;
    Workers* workers = nullptr;  // set while a worker has the block
    Bytes out;
    Outcome outcome;
    bool busy = false;  // holds a block not yet written (reading thread only)
    bool done = false;  // converted, or given back by the pool (under the workers' mutex)
    bool lost = false;  // the pool could not run it: the reading thread converts it
    void convert() {
        out.clear();
        outcome = Outcome();
        convert_block(*plan, text.get(), n, base, &out, &outcome);
    }
};

// The library's thread pool that converts the blocks, and the event by which each converted
// block is announced to the reading thread.
class Workers {
  public:
    explicit Workers(int threads) {
        T_CreateCritMutex(&mutex_, 1);
        T_CreateCritEvent(&event_, 0);
        pool_ = T_CreateThreadPool(threads, 0xFFFFFFFFu, nullptr, 0);
    }
    ~Workers() {
        if (pool_ != nullptr) T_CloseThreadPool(pool_, 0, nullptr);
        T_CloseCritEvent(&event_);
        T_CloseCritMutex(&mutex_);
    }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // Hands the block to a worker (waiting for one to be free); false when none can take it.
    bool submit(Slot* slot) {
        if (pool_ == nullptr) return false;
        slot->done = false;
        slot->lost = false;
        slot->workers = this;
        if (T_AllotThreadPool(pool_, &Workers::job, slot, nullptr) != 0) return true;
        slot->workers = nullptr;
        return false;
    }
    // Waits until the worker is done with the block.
    void wait(Slot* slot) {
        for (;;) {
            const bool waited = T_WaitCritEventEx(&event_, &mutex_, 0, &Workers::is_done, slot) != 0;
            if (!waited) T_HoldCritMutex(&mutex_);  // the wait failed: look, then look again later
            const bool done = slot->done;
            T_ReleaseCritMutex(&mutex_);
            if (done) break;
            if (!waited) t_sleep(1);
        }
        slot->workers = nullptr;
    }

  private:
    static void job(void* argument, int cancelled) {
        auto* slot = static_cast<Slot*>(argument);
        if (cancelled == 0)
            slot->convert();
        else
            slot->lost = true;
        Workers* self = slot->workers;
        T_HoldCritMutex(&self->mutex_);
        slot->done = true;
        if (T_SendCritEvent(&self->event_, &self->mutex_) == 0) T_ReleaseCritMutex(&self->mutex_);
    }
    static int is_done(void* argument) { return static_cast<Slot*>(argument)->done ? 1 : 0; }

    tagCRITMUTEX mutex_{};
    tagCRITEVENT event_{};
    tagHTTPOOL* pool_ = nullptr;
};

int machine_cores() {
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n < 1 ? 1 : (n > kMaxJobs ? kMaxJobs : static_cast<int>(n));
}

class Converter {
  public:
    Converter(const Options& o, std::FILE* out) : o_(o), out_(out) {
        plan_.from = side_of(o.from);
        plan_.to = side_of(o.to);
        plan_.chinese = o.chinese;
        plan_.strict = o.strict;
        plan_.ncr = o.ncr;
        plan_.alternates = alternates_of(plan_.to.area);
    }

    // Converts one input: 0, 1 (failed; reported) or kExitReplaced.
    int run(std::FILE* in, const char* name, uint64_t total, bool regular) {
        Plan plan = plan_;
        Progress progress(o_.progress, name, total);
        // Threads: as asked; by default every core for a large input, and for an input of unknown
        // size once that much of it was read.
        const int threads = o_.jobs > 0 ? o_.jobs : machine_cores();
        bool parallel = threads > 1 && (o_.jobs > 0 || total >= kParallelThreshold);
        const bool later = threads > 1 && !parallel && !regular;
        const size_t block = block_bytes(plan);
        const size_t capacity = block + 8;
        std::vector<Slot> slots;
        const auto add_slots = [&](size_t count) {
            while (slots.size() < count) {
                slots.emplace_back();
                slots.back().text.reset(new char[capacity + 1]);
                slots.back().plan = &plan;
            }
        };
        const auto go_parallel = [&]() {
            if (workers_ == nullptr) workers_ = std::make_unique<Workers>(threads);
            // Twice the threads: blocks converted meanwhile wait their turn to be written.
            add_slots(2 * static_cast<size_t>(threads));
        };
        add_slots(1);
        if (parallel) go_parallel();
        std::unique_ptr<char[]> carry(new char[capacity]);
        size_t carried = 0;
        uint64_t offset = 0;
        size_t next = 0;  // the slot of the next block
        bool first = true;
        bool eof = false;
        bool read_failed = false;
        Outcome outcome;
        if (!mark_written_) {
            char mark[8];
            const size_t n = byte_order_mark(plan, mark);
            if (n > 0) put(mark, n);
            mark_written_ = true;
        }
        // Writes the oldest block when its slot is needed again; false once --strict stopped.
        const auto collect = [&](Slot* s) {
            if (!s->busy) return true;
            s->busy = false;
            if (s->workers != nullptr) s->workers->wait(s);
            if (outcome.failed) return false;
            if (s->lost) s->convert();
            outcome.merge(s->outcome);
            if (s->out.size() > 0) put(s->out.data(), s->out.size());
            return !outcome.failed;
        };
        while (!eof || carried > 0) {
            if (!collect(&slots[next])) break;
            if (later && !parallel && offset >= kParallelThreshold) {
                parallel = true;
                go_parallel();
                next = 0;  // the one slot there was is written
            }
            Slot& s = slots[next];
            char* text = s.text.get();
            std::memcpy(text, carry.get(), carried);
            size_t filled = carried;
            while (!eof && filled < capacity) {
                const size_t got = std::fread(text + filled, 1, capacity - filled, in);
                filled += got;
                if (got == 0) {
                    if (std::ferror(in) != 0) {
                        std::fprintf(stderr, "kit convert: %s: read error: %s\n", name, std::strerror(errno));
                        read_failed = true;
                    }
                    eof = true;
                }
            }
            if (read_failed) break;
            if (first) {
                first = false;
                const size_t mark =
                    settle_byte_order(&plan.from, reinterpret_cast<const unsigned char*>(text), filled);
                std::memmove(text, text + mark, filled - mark);
                filled -= mark;
                offset += mark;
            }
            size_t cut = cut_block(plan, text, filled, eof);
            if (cut == 0 && !eof) cut = filled;
            carried = filled - cut;
            std::memcpy(carry.get(), text + cut, carried);
            text[cut] = '\0';
            s.n = cut;
            s.base = offset;
            s.busy = true;
            if (!parallel || !workers_->submit(&s)) {
                // Converted here; written in its turn (at once on one thread).
                s.convert();
                s.lost = false;
                if (!parallel && !collect(&s)) break;
            }
            offset += cut;
            next = (next + 1) % slots.size();
            progress.update(offset);
        }
        // The blocks still in flight, in order; after a --strict stop they are waited for, not
        // written.
        for (size_t i = 0; i < slots.size(); ++i) collect(&slots[(next + i) % slots.size()]);
        progress.finish();
        if (read_failed) return 1;
        if (outcome.failed) {
            std::fprintf(stderr, "kit convert: %s: byte %llu: %s\n", name,
                         static_cast<unsigned long long>(outcome.fail_at),
                         outcome.fail_invalid ? "invalid byte sequence in the source charset"
                                              : "character has no form in the target charset");
            return 1;
        }
        if (outcome.invalid + outcome.unconverted == 0) return 0;
        std::string what;
        char part[96];
        if (outcome.unconverted > 0) {
            std::snprintf(part, sizeof part, "%llu character(s) could not be converted",
                          static_cast<unsigned long long>(outcome.unconverted));
            what = part;
        }
        if (outcome.invalid > 0) {
            std::snprintf(part, sizeof part, "%s%llu invalid byte sequence(s) replaced",
                          what.empty() ? "" : ", ", static_cast<unsigned long long>(outcome.invalid));
            what += part;
        }
        std::fprintf(stderr, "kit convert: %s: %s (first at byte %llu)\n", name, what.c_str(),
                     static_cast<unsigned long long>(outcome.first_bad));
        return kExitReplaced;
    }

    bool write_failed() const { return write_failed_ || std::ferror(out_) != 0; }

  private:
    void put(const char* p, size_t n) {
        if (!write_failed_ && std::fwrite(p, 1, n, out_) != n) write_failed_ = true;
    }

    const Options& o_;
    std::FILE* out_;
    Plan plan_;
    std::unique_ptr<Workers> workers_;
    bool mark_written_ = false;
    bool write_failed_ = false;
};

// The -o target: a temporary file in the target's directory that is renamed over the target when
// the conversion succeeded. Targets that are not regular files (devices, pipes) are written
// directly.
class Target {
  public:
    // Returns 0, or 1 after reporting a failure.
    int open(const char* name) {
        name_ = name;
        struct stat st {};
        if (stat(name, &st) == 0 && !S_ISREG(st.st_mode)) {
            if (S_ISDIR(st.st_mode)) {
                std::fprintf(stderr, "kit convert: %s: is a directory\n", name);
                return 1;
            }
            file_ = std::fopen(name, "wb");
            if (file_ == nullptr) return fail(name);
            return 0;
        }
        const bool exists = stat(name, &st) == 0;
        // A symbolic link keeps pointing at the converted file: the file it names is replaced.
        final_ = name;
        if (exists) {
            char* real = realpath(name, nullptr);
            if (real != nullptr) {
                final_ = real;
                std::free(real);
            }
        }
        const size_t slash = final_.rfind('/');
        const std::string dir = slash == std::string::npos ? "." : final_.substr(0, slash + 1);
        const std::string base = slash == std::string::npos ? final_ : final_.substr(slash + 1);
        temp_ = (slash == std::string::npos ? std::string() : dir) + "." + base + ".kit-XXXXXX";
        const int fd = mkstemp(temp_.data());
        if (fd < 0) {
            temp_.clear();
            return fail(dir.c_str());
        }
        mode_t mode = 0;
        if (exists) {
            mode = st.st_mode & 07777;
        } else {
            const mode_t mask = umask(0);
            umask(mask);
            mode = 0666 & ~mask;
        }
        fchmod(fd, mode);
        file_ = fdopen(fd, "wb");
        if (file_ == nullptr) {
            close(fd);
            return fail(temp_.c_str());
        }
        return 0;
    }
    std::FILE* file() const { return file_; }
    // Closes the output; with success the temporary file replaces the target. Returns false after
    // reporting a failure.
    bool close_and_keep(bool success) {
        const bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        if (!closed && success) {
            std::fprintf(stderr, "kit convert: %s: write error: %s\n", name_, std::strerror(errno));
            success = false;
        }
        if (temp_.empty()) return success;
        if (success && std::rename(temp_.c_str(), final_.c_str()) == 0) return true;
        if (success) std::fprintf(stderr, "kit convert: %s: %s\n", name_, std::strerror(errno));
        std::remove(temp_.c_str());
        return false;
    }

  private:
    int fail(const char* what) {
        std::fprintf(stderr, "kit convert: %s: %s\n", what, std::strerror(errno));
        return 1;
    }
    const char* name_ = "";
    std::FILE* file_ = nullptr;
    std::string final_;
    std::string temp_;
};

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Exit 2 when the output would overwrite an input.
int check_not_an_input(const Options& o) {
    struct stat target {};
    const char* target_name = o.output;
    if (o.output != nullptr) {
        if (stat(o.output, &target) != 0) return 0;
    } else {
        if (fstat(STDOUT_FILENO, &target) != 0 || !S_ISREG(target.st_mode)) return 0;
        target_name = "standard output";
    }
    for (const char* file : o.files) {
        struct stat st {};
        const bool standard = std::strcmp(file, "-") == 0;
        if ((standard ? fstat(STDIN_FILENO, &st) : stat(file, &st)) != 0) continue;
        if (!S_ISREG(st.st_mode) || !same_file(st, target)) continue;
        char message[512];
        std::snprintf(message, sizeof message, "%s is the input %s; it is left as it is", target_name,
                      standard ? "(standard input)" : file);
        return usage_error("convert", message);
    }
    return 0;
}

int parse_charset(const char* name, const Label** out) {
    const Label* l = find_label(name);
    if (l == nullptr || (l->form == Form::kCharsub && charsub_of(*l) == 0)) {
        char message[160];
        std::snprintf(message, sizeof message, "unknown charset '%s' (kit convert -l lists them)", name);
        return usage_error("convert", message);
    }
    *out = l;
    return 0;
}

}  // namespace

void help_convert(std::FILE* out) {
    std::fprintf(
        out,
        "usage: kit convert [-f FROM] [-t TO] [--traditional | --simplified] [--ncr] [--strict]\n"
        "                   [--progress | --no-progress] [-j N] [-o OUT] [FILE...]\n"
        "       kit convert -l\n\n"
        "Converts text from charset FROM to charset TO and writes it to standard output (or OUT).\n"
        "FILEs are read in turn; without FILE, or with '-', standard input is read. FROM and TO\n"
        "default to the locale's charset; -l lists every charset name with its aliases.\n\n"
        "A name means exactly its repertoire: gb18030 is the whole charset, gbk/cp936 its one- and\n"
        "two-byte forms, gb2312/euc-cn the GB2312 area; big5/cp950 the standard BIG5 area,\n"
        "big5-hkscs the whole BIG5 table. utf-16 and utf-32 read a byte-order mark (without one:\n"
        "little-endian) and write one (little-endian); utf-16le/be and utf-32le/be have none.\n\n"
        "The characters stay the same characters: Simplified and Traditional Chinese are converted\n"
        "into each other only with --traditional or --simplified.\n\n"
        "A character that TO cannot hold becomes a white square (or '?'), or with --ncr a numeric\n"
        "character reference such as &#3585;; an invalid byte sequence becomes a white square (or\n"
        "&#xNN; for a single byte with --ncr). The counts and the byte offset of the first one are\n"
        "reported on standard error. With --strict the first such character, an invalid byte\n"
        "sequence or an input form outside FROM's repertoire stops the conversion with its offset.\n\n"
        "With -o the output goes to a temporary file that replaces OUT only when the conversion\n"
        "succeeded (exit status 0 or 3); OUT naming an input is refused. A progress bar is drawn when\n"
        "standard error is a terminal and standard output is not.\n\n"
        "Inputs of 16 MB or more (and standard input once 16 MB were read) are converted on as many\n"
        "threads as the machine has cores, smaller ones on one; -j sets the number. Blocks are\n"
        "converted in parallel and written in order: the output, the counts, the first offset and\n"
        "the exit status are the same whatever the number of threads.\n\n"
        "options:\n"
        "  -f, --from FROM     source charset\n"
        "  -t, --to TO         target charset\n"
        "  -l, --list          list the charset names\n"
        "  --traditional       convert to Traditional Chinese characters\n"
        "  --simplified        convert to Simplified Chinese characters\n"
        "  --ncr               write unconvertible characters as &#N; references\n"
        "  --strict            fail on the first unconvertible character or invalid input\n"
        "  --progress          draw the progress bar whatever standard error and output are\n"
        "  --no-progress       never draw it\n"
        "  -j, --jobs N        convert on N threads (1 to 256)\n"
        "  -o, --output OUT    write to OUT instead of standard output\n\n"
        "exit status: 0 all converted, 1 failed (nothing written to OUT), 2 usage error,\n"
        "3 converted with replacements\n");
}

int cmd_convert(int argc, char** argv) {
    Options o;
    bool only_files = false;
    bool list = false;
    for (int i = 0; i < argc; ++i) {
        const char* a = argv[i];
        // "-f X", "--from X", "--from=X" and "--from-code=X" (and -t, -o alike).
        auto value = [&](const char* shortname, const char* longname, const char* longer,
                         const char** out) -> bool {
            const size_t n = std::strlen(longname);
            const size_t m = longer != nullptr ? std::strlen(longer) : 0;
            if (std::strcmp(a, shortname) == 0 || std::strcmp(a, longname) == 0 ||
                (longer != nullptr && std::strcmp(a, longer) == 0)) {
                *out = i + 1 < argc ? argv[++i] : nullptr;
                return true;
            }
            if (std::strncmp(a, longname, n) == 0 && a[n] == '=') {
                *out = a + n + 1;
                return true;
            }
            if (longer != nullptr && std::strncmp(a, longer, m) == 0 && a[m] == '=') {
                *out = a + m + 1;
                return true;
            }
            return false;
        };
        const char* v = nullptr;
        if (only_files || a[0] != '-' || std::strcmp(a, "-") == 0) {
            o.files.push_back(a);
        } else if (std::strcmp(a, "--") == 0) {
            only_files = true;
        } else if (value("-f", "--from", "--from-code", &v) || value("-t", "--to", "--to-code", &v)) {
            const bool from = a[1] == 'f' || a[2] == 'f';
            if (v == nullptr) return usage_error("convert", "a charset name must follow -f and -t");
            const int status = parse_charset(v, from ? &o.from : &o.to);
            if (status != 0) return status;
        } else if (value("-o", "--output", nullptr, &v)) {
            if (v == nullptr || *v == '\0') return usage_error("convert", "a file name must follow -o");
            o.output = v;
        } else if (std::strcmp(a, "-l") == 0 || std::strcmp(a, "--list") == 0) {
            list = true;
        } else if (std::strcmp(a, "--traditional") == 0) {
            if (o.chinese == QAV_TRANS_SIMPLIFIED)
                return usage_error("convert", "--traditional and --simplified exclude each other");
            o.chinese = QAV_TRANS_TRADITIONAL;
        } else if (std::strcmp(a, "--simplified") == 0) {
            if (o.chinese == QAV_TRANS_TRADITIONAL)
                return usage_error("convert", "--traditional and --simplified exclude each other");
            o.chinese = QAV_TRANS_SIMPLIFIED;
        } else if (std::strcmp(a, "--ncr") == 0) {
            o.ncr = true;
        } else if (std::strcmp(a, "--strict") == 0) {
            o.strict = true;
        } else if (value("-j", "--jobs", nullptr, &v) || (std::strncmp(a, "-j", 2) == 0 && a[2] != '\0')) {
            if (v == nullptr && a[1] == 'j') v = a + 2;
            char* end = nullptr;
            const long n = v != nullptr ? std::strtol(v, &end, 10) : 0;
            if (v == nullptr || *v == '\0' || *end != '\0' || n < 1 || n > kMaxJobs) {
                char message[160];
                std::snprintf(message, sizeof message, "-j takes a number of threads from 1 to %d", kMaxJobs);
                return usage_error("convert", message);
            }
            o.jobs = static_cast<int>(n);
        } else if (std::strcmp(a, "--progress") == 0) {
            o.progress = ProgressMode::kOn;
        } else if (std::strcmp(a, "--no-progress") == 0) {
            o.progress = ProgressMode::kOff;
        } else {
            char message[160];
            std::snprintf(message, sizeof message, "unknown option '%s'", a);
            return usage_error("convert", message);
        }
    }
    if (list) {
        list_labels(stdout);
        return 0;
    }
    if (o.from == nullptr || o.to == nullptr) {
        const Label* locale = locale_label();
        if (o.from == nullptr) o.from = locale;
        if (o.to == nullptr) o.to = locale;
    }
    if (o.files.empty()) o.files.push_back("-");
    if (const int status = check_not_an_input(o); status != 0) return status;

    Target target;
    std::FILE* out = stdout;
    if (o.output != nullptr) {
        if (target.open(o.output) != 0) return 1;
        out = target.file();
    }
    Converter converter(o, out);
    int status = 0;
    for (const char* file : o.files) {
        const bool standard = std::strcmp(file, "-") == 0;
        std::FILE* in = standard ? stdin : std::fopen(file, "rb");
        if (in == nullptr) {
            std::fprintf(stderr, "kit convert: %s: %s\n", file, std::strerror(errno));
            status = 1;
            continue;
        }
        struct stat st {};
        uint64_t total = 0;
        if (fstat(fileno(in), &st) == 0) {
            if (S_ISDIR(st.st_mode)) {
                std::fprintf(stderr, "kit convert: %s: is a directory\n", file);
                if (!standard) std::fclose(in);
                status = 1;
                continue;
            }
            if (S_ISREG(st.st_mode)) total = static_cast<uint64_t>(st.st_size);
        }
        const int result =
            converter.run(in, standard ? "(standard input)" : file, total, S_ISREG(st.st_mode));
        if (!standard) std::fclose(in);
        if (result == 1) {
            status = 1;
            break;
        }
        if (result == kExitReplaced && status == 0) status = kExitReplaced;
    }
    if (std::fflush(out) != 0 || converter.write_failed()) {
        std::fprintf(stderr, "kit convert: %s: write error: %s\n",
                     o.output != nullptr ? o.output : "standard output", std::strerror(errno));
        status = 1;
    }
    if (o.output != nullptr && !target.close_and_keep(status != 1)) status = 1;
    return status;
}

}  // namespace kit_cli
