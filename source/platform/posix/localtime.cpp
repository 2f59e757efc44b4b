// Local-time break-down at the speed of calendar arithmetic, with the C library's answers.
//
// localtime_r takes a process-wide lock and searches the zone's rules on every call, yet local time
// is UTC plus an offset that changes only at the zone's transitions. So the offsets are learnt per
// span of 2^18 seconds (about three days) and applied by arithmetic. A span is learnt by asking
// localtime_r once an hour across it and at its last second, and by bisecting to the second any
// change of offset, daylight flag or abbreviation between two answers; a span with more than one
// change, or any answer that the arithmetic does not reproduce (zones with leap seconds), is marked
// to be asked every time. This relies on a zone never returning to a previous state within an hour.
//
// What was learnt belongs to one zone key: the TZ entry of the environment (its slot, pointer and
// text; or, without one, the end of the environment) and a counter that crt_tzset advances. When
// the key no longer matches, the zone is re-read with tzset and learnt afresh, so a change of TZ is
// followed even where localtime_r alone would keep the previous zone. The environment is checked
// by position, not searched: it sees setenv, unsetenv, putenv and clearenv, and an in-place rewrite
// of the TZ text, but not a rewrite of another variable's putenv string into a TZ entry.
//
// Readers never lock or wait: the key is read under a sequence counter, each span is one word
// tagged with the key's generation, and the states that words name are kept for the life of the
// process (so a record's zone name stays valid). One thread at a time learns, behind a busy flag;
// the others ask localtime_r meanwhile (as does, for good, a child forked in the middle of learning).
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "plat/clock.h"

namespace plat {
namespace {

constexpr int kSpanShift = 18;
constexpr int64_t kSpan = int64_t{1} << kSpanShift;
constexpr int64_t kProbeStep = 3600;
constexpr int kPageShift = 9;
constexpr size_t kPageWords = size_t{1} << kPageShift;
constexpr size_t kSpans = static_cast<size_t>(kMaxCrtTime >> kSpanShift) + 1;
constexpr size_t kPages = (kSpans + kPageWords - 1) / kPageWords;

// A span word: the generation tag in bits 0-31 (0 never matches), the state before the change in
// bits 32-38, the state from the change on in bits 39-45, and the change's offset in the span in
// bits 46-63 (0 with both states equal when there is none).
constexpr int kFirstShift = 32;
constexpr int kSecondShift = 39;
constexpr int kSplitShift = 46;
constexpr uint64_t kStateMask = 0x7F;
// State number meaning "ask localtime_r".
constexpr unsigned kAsk = 0x7F;
constexpr size_t kZoneBytes = 16;
constexpr size_t kKeyTextBytes = 64;

constexpr int64_t kDaySeconds = 86400;
// Seconds from 0000-03-01 to 1970-01-01 in the proleptic Gregorian calendar.
constexpr int64_t kMarchEpochShift = 719468 * kDaySeconds;

struct State {
    long gmtoff;
    int isdst;
    char zone[kZoneBytes];
};

// The zone key. Its fields are written only by the learning thread, between two increments of seq.
// kLongEntry: a TZ entry too long to keep, whose zone is asked every time.
enum KeyMode : uint32_t { kNoKey, kNoEntry, kEntry, kLongEntry };
struct Key {
    uint32_t seq;
    uint32_t gen;
    uint64_t epoch;
    uint32_t mode;
    int64_t index;  // slot of the TZ entry, or the number of entries without one
    char** env;
    char* first;               // env[0]
    char* entry;               // the TZ entry, or the last entry without one
    char text[kKeyTextBytes];  // the TZ entry's first bytes, terminator included when it fits
};

State g_states[kAsk];
uint32_t g_state_count = 0;  // only the learning thread reads or writes it
uint64_t* g_pages[kPages];
Key g_key;
uint64_t g_epoch = 0;
uint32_t g_last_gen = 0;  // only the learning thread reads or writes it
bool g_busy = false;

template <typename T>
T load(const T& v) {
    return __atomic_load_n(&v, __ATOMIC_RELAXED);
}
template <typename T>
void store(T& v, T value) {
    __atomic_store_n(&v, value, __ATOMIC_RELAXED);
}

bool in_range(int64_t time) { return time >= 0 && time <= kMaxCrtTime; }

// Local fields of a time at a fixed offset, in the C convention.
void compose(int64_t time, const State& state, std::tm* out) {
    // Days from 0000-03-01, so that leap days end the year; the date is found by the short
    // multiply-and-shift steps of Euclidean affine functions.
    const uint64_t x = static_cast<uint64_t>(time + state.gmtoff + kMarchEpochShift);
    const uint32_t n = static_cast<uint32_t>(x / kDaySeconds);
    const uint32_t second = static_cast<uint32_t>(x - uint64_t{n} * kDaySeconds);
    const uint32_t n1 = 4 * n + 3;
    const uint32_t century = n1 / 146097;
    const uint64_t p2 = uint64_t{2939745} * (n1 % 146097 | 3);
    const uint32_t year_of_century = static_cast<uint32_t>(p2 >> 32);
    const uint32_t day_of_year = static_cast<uint32_t>(p2) / 11758980;  // from March 1st
    const uint32_t n3 = 2141 * day_of_year + 197913;
    const uint32_t month = n3 >> 16;  // 3 (March) to 14 (February)
    const bool january_on = day_of_year >= 306;
    const uint32_t year = 100 * century + year_of_century + january_on;
    const bool leap = year % 100 != 0 ? year % 4 == 0 : year % 16 == 0;
    out->tm_sec = static_cast<int>(second % 60);
    out->tm_min = static_cast<int>(second / 60 % 60);
    out->tm_hour = static_cast<int>(second / 3600);
    out->tm_mday = static_cast<int>((n3 & 0xFFFF) / 2141 + 1);
    out->tm_mon = static_cast<int>(january_on ? month - 13 : month - 1);
    out->tm_year = static_cast<int>(year) - 1900;
    out->tm_wday = static_cast<int>((n + 3) % 7);  // 0000-03-01 was a Wednesday
    out->tm_yday = static_cast<int>(january_on ? day_of_year - 306 : day_of_year + 59 + leap);
    out->tm_isdst = state.isdst;
    out->tm_gmtoff = state.gmtoff;
    out->tm_zone = state.zone;
}

// The environment still holds the key's TZ entry, or still has none. Call only with a consistent
// snapshot of the key's fields.
bool environment_matches(uint32_t mode, char** env, char* first, char* entry, int64_t index) {
    char** now = environ;
    if (now != env) return false;
    if (now == nullptr) return mode == kNoEntry;
    if (now[0] != first) return false;
    if (mode == kNoEntry) return now[index] == nullptr && (index == 0 || now[index - 1] == entry);
    if (now[index] != entry) return false;
    for (size_t i = 0; i < kKeyTextBytes; ++i) {
        const char c = entry[i];
        if (c != load(g_key.text[i])) return false;
        if (c == '\0') return true;
    }
    return true;  // a long entry, of which the key keeps the first bytes
}

// The word of the span holding a time under the current key; false when the key no longer matches
// or the span is not learnt.
bool cached_word(int64_t time, uint64_t* word) {
    const uint32_t seq = __atomic_load_n(&g_key.seq, __ATOMIC_ACQUIRE);
    if ((seq & 1) != 0) return false;
    const uint32_t gen = load(g_key.gen);
    const uint64_t epoch = load(g_key.epoch);
    const uint32_t mode = load(g_key.mode);
    const int64_t index = load(g_key.index);
    char** env = load(g_key.env);
    char* first = load(g_key.first);
    char* entry = load(g_key.entry);
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
    if (load(g_key.seq) != seq || mode == kNoKey) return false;
    if (__atomic_load_n(&g_epoch, __ATOMIC_ACQUIRE) != epoch) return false;
    if (!environment_matches(mode, env, first, entry, index)) return false;
    const size_t span = static_cast<size_t>(time >> kSpanShift);
    const uint64_t* page = __atomic_load_n(&g_pages[span >> kPageShift], __ATOMIC_ACQUIRE);
    if (page == nullptr) return false;
    *word = __atomic_load_n(&page[span & (kPageWords - 1)], __ATOMIC_ACQUIRE);
    // The text was compared while the key might have been rewritten: confirm it was not.
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
    return static_cast<uint32_t>(*word) == gen && load(g_key.seq) == seq;
}

// --- learning (one thread at a time, behind g_busy) ---

struct Answer {
    bool ok;  // localtime_r answered and the arithmetic reproduces its fields
    std::tm tm;
};

Answer ask(int64_t time) {
    Answer a;
    const time_t t = static_cast<time_t>(time);
    a.ok = localtime_r(&t, &a.tm) != nullptr && a.tm.tm_zone != nullptr;
    if (a.ok) {
        State s{a.tm.tm_gmtoff, a.tm.tm_isdst, {}};
        std::tm mine;
        compose(time, s, &mine);
        a.ok = mine.tm_sec == a.tm.tm_sec && mine.tm_min == a.tm.tm_min && mine.tm_hour == a.tm.tm_hour &&
               mine.tm_mday == a.tm.tm_mday && mine.tm_mon == a.tm.tm_mon && mine.tm_year == a.tm.tm_year &&
               mine.tm_wday == a.tm.tm_wday && mine.tm_yday == a.tm.tm_yday;
    }
    return a;
}

bool same_state(const std::tm& a, const std::tm& b) {
    return a.tm_gmtoff == b.tm_gmtoff && a.tm_isdst == b.tm_isdst && std::strcmp(a.tm_zone, b.tm_zone) == 0;
}

// The number of the state of an answer, kept for good; kAsk when the table is full or the name long.
unsigned intern(const std::tm& tm) {
    const size_t length = std::strlen(tm.tm_zone);
    for (uint32_t i = 0; i < g_state_count; ++i) {
        const State& s = g_states[i];
        if (s.gmtoff == tm.tm_gmtoff && s.isdst == tm.tm_isdst && std::strcmp(s.zone, tm.tm_zone) == 0)
            return i;
    }
    if (length >= kZoneBytes || g_state_count == kAsk) return kAsk;
    State& s = g_states[g_state_count];
    s.gmtoff = tm.tm_gmtoff;
    s.isdst = tm.tm_isdst;
    std::memcpy(s.zone, tm.tm_zone, length + 1);
    return g_state_count++;
}

uint64_t make_word(uint32_t gen, unsigned first, unsigned second, uint64_t split) {
    return gen | uint64_t{first} << kFirstShift | uint64_t{second} << kSecondShift | split << kSplitShift;
}

// What the span starting at a time is, as a word tagged with gen.
uint64_t learn_span(int64_t start, uint32_t gen) {
    const uint64_t ask_word = make_word(gen, kAsk, kAsk, 0);
    const int64_t last = (start + kSpan - 1 < kMaxCrtTime ? start + kSpan : kMaxCrtTime + 1) - 1;
    Answer prev = ask(start);
    if (!prev.ok) return ask_word;
    int64_t prev_time = start;
    int changes = 0;
    Answer before = prev, after = prev;
    int64_t split = 0;
    for (int64_t t = start + kProbeStep;; t += kProbeStep) {
        if (t > last) t = last;
        const Answer next = ask(t);
        if (!next.ok) return ask_word;
        if (!same_state(prev.tm, next.tm)) {
            if (++changes > 1) return ask_word;
            // The first second that is not in the earlier state: it must begin the later one.
            int64_t lo = prev_time, hi = t;
            Answer at_hi = next;
            while (hi - lo > 1) {
                const int64_t mid = lo + (hi - lo) / 2;
                const Answer m = ask(mid);
                if (!m.ok) return ask_word;
                if (same_state(prev.tm, m.tm)) {
                    lo = mid;
                } else {
                    hi = mid;
                    at_hi = m;
                }
            }
            if (!same_state(at_hi.tm, next.tm)) return ask_word;
            before = prev;
            after = next;
            split = hi - start;
        }
        prev = next;
        prev_time = t;
        if (t == last) break;
    }
    const unsigned first = intern(before.tm);
    const unsigned second = changes == 0 ? first : intern(after.tm);
    if (first == kAsk || second == kAsk) return ask_word;
    return changes == 0 ? make_word(gen, first, first, 0) : make_word(gen, first, second, uint64_t(split));
}

// Re-reads the zone and writes a new key for the environment as it is now.
void rebuild_key() {
    const uint64_t epoch = __atomic_load_n(&g_epoch, __ATOMIC_ACQUIRE);
    tzset();
    char** env = environ;
    uint32_t mode = kNoEntry;
    int64_t index = 0;
    char* entry = nullptr;
    if (env != nullptr) {
        for (; env[index] != nullptr; ++index) {
            const char* e = env[index];
            if (e[0] == 'T' && e[1] == 'Z' && e[2] == '=') {
                mode = kEntry;
                entry = env[index];
                break;
            }
        }
        if (mode == kNoEntry && index > 0) entry = env[index - 1];
    }
    uint32_t gen = g_last_gen + 1;
    if (gen == 0) {
        // The tags wrapped: forget every span so that no old word can pass as current.
        gen = 1;
        for (uint64_t* page : g_pages)
            if (page != nullptr)
                for (size_t i = 0; i < kPageWords; ++i) store(page[i], uint64_t{0});
    }
    g_last_gen = gen;
    const uint32_t seq = g_key.seq;
    store(g_key.seq, seq + 1);
    __atomic_thread_fence(__ATOMIC_RELEASE);
    store(g_key.gen, gen);
    store(g_key.epoch, epoch);
    store(g_key.mode, mode);
    store(g_key.index, index);
    store(g_key.env, env);
    store(g_key.first, env != nullptr ? env[0] : nullptr);
    store(g_key.entry, entry);
    bool ended = mode != kEntry;
    for (size_t i = 0; i < kKeyTextBytes; ++i) {
        const char c = ended ? '\0' : entry[i];
        ended = ended || c == '\0';
        store(g_key.text[i], c);
    }
    if (!ended) store(g_key.mode, uint32_t{kLongEntry});
    __atomic_store_n(&g_key.seq, seq + 2, __ATOMIC_RELEASE);
}

bool key_is_current() {
    return g_key.mode != kNoKey && __atomic_load_n(&g_epoch, __ATOMIC_ACQUIRE) == g_key.epoch &&
           environment_matches(g_key.mode, g_key.env, g_key.first, g_key.entry, g_key.index);
}

// Learns the span holding a time, re-reading the zone first when the key is stale; false when
// another thread is learning or memory is short.
bool learn(int64_t time, uint64_t* word) {
    if (__atomic_exchange_n(&g_busy, true, __ATOMIC_ACQUIRE)) return false;
    if (!key_is_current()) rebuild_key();
    const size_t span = static_cast<size_t>(time >> kSpanShift);
    uint64_t*& slot = g_pages[span >> kPageShift];
    uint64_t* page = load(slot);
    if (page == nullptr) {
        page = static_cast<uint64_t*>(std::calloc(kPageWords, sizeof(uint64_t)));
        if (page != nullptr) __atomic_store_n(&slot, page, __ATOMIC_RELEASE);
    }
    bool learnt = false;
    if (page != nullptr) {
        *word = g_key.mode == kLongEntry ? make_word(g_key.gen, kAsk, kAsk, 0)
                                         : learn_span(static_cast<int64_t>(span) << kSpanShift, g_key.gen);
        __atomic_store_n(&page[span & (kPageWords - 1)], *word, __ATOMIC_RELEASE);
        learnt = true;
    }
    __atomic_store_n(&g_busy, false, __ATOMIC_RELEASE);
    return learnt;
}

}  // namespace

void crt_tzset() {
    tzset();
    __atomic_add_fetch(&g_epoch, uint64_t{1}, __ATOMIC_RELEASE);
}

bool crt_localtime(int64_t time, std::tm* out) {
    if (!in_range(time)) return false;
    uint64_t word;
    if (cached_word(time, &word) || learn(time, &word)) {
        const uint64_t split = word >> kSplitShift;
        const uint64_t offset = static_cast<uint64_t>(time) & (kSpan - 1);
        const unsigned state =
            static_cast<unsigned>(word >> (offset < split ? kFirstShift : kSecondShift) & kStateMask);
        if (state != kAsk) {
            compose(time, g_states[state], out);
            return true;
        }
    }
    const time_t t = static_cast<time_t>(time);
    return localtime_r(&t, out) != nullptr;
}

}  // namespace plat
