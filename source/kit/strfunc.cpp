// The string comparison table: the four exported comparison pointers.
//
// The runtime's comparisons may depend on the process's locale: a case-insensitive one may fold
// bytes of 0x80 and above (breaking the trail bytes of double-byte text) or take them for ASCII
// letters. Each pointer starts at a first-use function of its own signature that resolves the table and calls
// through; resolution probes the runtime's function with fixed byte strings and keeps it only when
// it is byte-exact above 0x7F, else installs the library's own. A pointer the caller has set
// before resolution is never replaced. Resolution takes no lock: racing resolvers store the same
// correct answers.
#include "strfunc.h"

#include <cstring>

#include "kit_error.h"
#include "qavkit.h"

KIT_MODULE("strfunc")

namespace kit {
namespace {

// The runtime's functions are assigned to the pointers directly: their types must match exactly.
// ASCII capitals to small letters, every other byte to itself.
constexpr struct FoldTable {
    unsigned char map[256];
    constexpr FoldTable() : map() {
        for (int i = 0; i < 256; ++i) map[i] = static_cast<unsigned char>(i >= 'A' && i <= 'Z' ? i + 32 : i);
    }
} kFold;

int32_t own_strcmp(const char* a, const char* b) {
    const auto* x = reinterpret_cast<const unsigned char*>(a);
    const auto* y = reinterpret_cast<const unsigned char*>(b);
    while (*x == *y && *x != 0) ++x, ++y;
    return static_cast<int32_t>(*x) - static_cast<int32_t>(*y);
}

int32_t own_strncmp(const char* a, const char* b, uint64_t n) {
    const auto* x = reinterpret_cast<const unsigned char*>(a);
    const auto* y = reinterpret_cast<const unsigned char*>(b);
    // Four bytes per round while at least four remain.
    for (; n >= 4; n -= 4, x += 4, y += 4) {
        if (x[0] != y[0] || x[0] == 0) return x[0] - y[0];
        if (x[1] != y[1] || x[1] == 0) return x[1] - y[1];
        if (x[2] != y[2] || x[2] == 0) return x[2] - y[2];
        if (x[3] != y[3] || x[3] == 0) return x[3] - y[3];
    }
    for (; n > 0; --n, ++x, ++y)
        if (*x != *y || *x == 0) return *x - *y;
    return 0;
}

int32_t own_strcmpi(const char* a, const char* b) {
    const auto* x = reinterpret_cast<const unsigned char*>(a);
    const auto* y = reinterpret_cast<const unsigned char*>(b);
    while (kFold.map[*x] == kFold.map[*y] && *x != 0) ++x, ++y;
    return static_cast<int32_t>(kFold.map[*x]) - static_cast<int32_t>(kFold.map[*y]);
}

int32_t own_strncmpi(const char* a, const char* b, uint64_t n) {
    const auto* x = reinterpret_cast<const unsigned char*>(a);
    const auto* y = reinterpret_cast<const unsigned char*>(b);
    for (; n > 0; --n, ++x, ++y) {
        const int32_t d = static_cast<int32_t>(kFold.map[*x]) - static_cast<int32_t>(kFold.map[*y]);
        if (d != 0 || *x == 0) return d;
    }
    return 0;
}

int32_t first_use_strcmp(const char* a, const char* b);
int32_t first_use_strcmpi(const char* a, const char* b);
int32_t first_use_strncmp(const char* a, const char* b, uint64_t n);
int32_t first_use_strncmpi(const char* a, const char* b, uint64_t n);

// Probe buffers: the exact forms must tell X from Y; the case-insensitive forms must tell apart
// the Latin-1 letters of P, the ASCII letters of Q and the swapped Latin-1 case of R.
constexpr unsigned char kProbeX[8] = {0xB0, 0xA1, 0xA1, 0xF0, 0x01, 0, 0, 0};
constexpr unsigned char kProbeY[8] = {0xB0, 0xA1, 0xA1, 0xF0, 0x00, 0, 0, 0};
constexpr unsigned char kProbeP[8] = {0xC1, 0xDA, 0xE1, 0xFA, 0, 0, 0, 0};
constexpr unsigned char kProbeQ[8] = {0x41, 0x5A, 0x61, 0x7A, 0, 0, 0, 0};
constexpr unsigned char kProbeR[8] = {0xE1, 0xFA, 0xC1, 0xDA, 0, 0, 0, 0};

const char* as_text(const unsigned char* bytes) { return reinterpret_cast<const char*>(bytes); }

template <typename Call>
bool differ_both_ways(Call call, const unsigned char* a, const unsigned char* b) {
    return call(as_text(a), as_text(b)) != 0 && call(as_text(b), as_text(a)) != 0;
}

template <typename Call>
bool folds_only_ascii(Call call) {
    return differ_both_ways(call, kProbeQ, kProbeP) && differ_both_ways(call, kProbeQ, kProbeR) &&
           differ_both_ways(call, kProbeP, kProbeR);
}

PFN_StrCmp choose_strcmp() {
    PFN_StrCmp f = ::strcmp;
    return differ_both_ways(f, kProbeX, kProbeY) ? f : own_strcmp;
}

PFN_StrNCmp choose_strncmp() {
    PFN_StrNCmp f = ::strncmp;
    auto call = [f](const char* a, const char* b) { return f(a, b, 8); };
    return differ_both_ways(call, kProbeX, kProbeY) ? f : own_strncmp;
}

PFN_StrCmp choose_strcmpi() {
    PFN_StrCmp f = ::strcasecmp;
    return folds_only_ascii(f) ? f : own_strcmpi;
}

PFN_StrNCmp choose_strncmpi() {
    PFN_StrNCmp f = ::strncasecmp;
    auto call = [f](const char* a, const char* b) { return f(a, b, 8); };
    return folds_only_ascii(call) ? f : own_strncmpi;
}

template <typename Fn>
void resolve(Fn* slot, Fn first_use, Fn (*choose)()) {
    if (__atomic_load_n(slot, __ATOMIC_ACQUIRE) != first_use) return;
    Fn chosen = choose();
    __atomic_compare_exchange_n(slot, &first_use, chosen, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

}  // namespace

void string_table_init() {
    resolve(&TSTRCMP, &first_use_strcmp, &choose_strcmp);
    resolve(&TSTRNCMP, &first_use_strncmp, &choose_strncmp);
    resolve(&TSTRCMPI, &first_use_strcmpi, &choose_strcmpi);
    resolve(&TSTRNCMPI, &first_use_strncmpi, &choose_strncmpi);
}

namespace {

int32_t first_use_strcmp(const char* a, const char* b) {
    string_table_init();
    return __atomic_load_n(&TSTRCMP, __ATOMIC_ACQUIRE)(a, b);
}
int32_t first_use_strcmpi(const char* a, const char* b) {
    string_table_init();
    return __atomic_load_n(&TSTRCMPI, __ATOMIC_ACQUIRE)(a, b);
}
int32_t first_use_strncmp(const char* a, const char* b, uint64_t n) {
    string_table_init();
    return __atomic_load_n(&TSTRNCMP, __ATOMIC_ACQUIRE)(a, b, n);
}
int32_t first_use_strncmpi(const char* a, const char* b, uint64_t n) {
    string_table_init();
    return __atomic_load_n(&TSTRNCMPI, __ATOMIC_ACQUIRE)(a, b, n);
}

}  // namespace
}  // namespace kit

extern "C" {

QAV_API PFN_StrCmp TSTRCMP = &kit::first_use_strcmp;
QAV_API PFN_StrCmp TSTRCMPI = &kit::first_use_strcmpi;
QAV_API PFN_StrNCmp TSTRNCMP = &kit::first_use_strncmp;
QAV_API PFN_StrNCmp TSTRNCMPI = &kit::first_use_strncmpi;

QAV_API void T_SetStringFunc(void) { kit::string_table_init(); }

}  // extern "C"
