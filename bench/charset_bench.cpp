// The codecs against glibc iconv: every BMP code point encoded to GB18030 and BIG5 (one call per
// character into a buffer) and the result decoded again, against iconv converting the same code
// points as one buffer. BIG5 is measured against iconv's BIG5 and CP950 (the Hong Kong extension's
// converter is a slower, larger one), each on the code points that both sides encode alike. The
// *Text pairs do the same on real text, the characters of Chinese fortunes (fortunes-zh) and of the
// BIG5 sample of CPython's test suite (libpython3.11-testsuite) in their order, when installed.
// Pairs: <Name>_kit and <Name>_peer; scripts/bench-ratios.py prints kit/peer.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "qavkit.h"

namespace {

using Encoder = uint32_t (*)(uint32_t, char*);
using Decoder = uint32_t (*)(const char*, uint32_t*);

// Gives the byte count of an encoded character from the encoder's return value, which carries the
// form's bytes packed into one integer: 0xA440 lies above 0xFF but not above 0xFFFF, so it is 2
// bytes long. A packed value of 0 would also give 1, so callers have to keep characters that
// cannot be encoded out of their input.
uint32_t form_length(uint32_t packed) {
    return packed > 0xFFFFFF ? 4 : packed > 0xFFFF ? 3 : packed > 0xFF ? 2 : 1;
}

// The code points that the library and iconv encode alike, and their encoded text.
struct Input {
    // The two members run in parallel: encoded is the concatenation of the forms of code_points,
    // in the same order and without separators. Neither holds a zero, so a decoding loop may stop
    // at the string's terminator.
    std::vector<uint32_t> code_points;
    std::string encoded;
};

// Whether the library and iconv (cd, from UTF-32LE) encode c alike; out receives the form.
bool encoded_alike(iconv_t cd, uint32_t c, Encoder encode, char (&out)[8]) {
    // Clearing the whole buffer leaves a zero byte behind a form of up to four bytes, so out can
    // be read as a C string below and by the callers.
    std::memset(out, 0, sizeof out);
    // U+0000 would look like the end of the text, and the surrogates D800 to DFFF are not
    // characters that UTF-32 can carry.
    if (c == 0 || (c >= 0xD800 && c <= 0xDFFF)) return false;
    if (encode(c, out) == 0) return false;
    char in[4];
    // Copies the value in the machine's own byte order, which matches the UTF-32LE descriptor on a
    // little-endian host.
    std::memcpy(in, &c, 4);
    char* src = in;
    size_t src_left = 4;
    char theirs[16];
    char* dst = theirs;
    size_t dst_left = sizeof theirs;
    // One descriptor serves a whole run of code points; this call with null buffers puts it back
    // into its initial state, so nothing carries over from the previous character.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // iconv reports a character that the target charset lacks as (size_t)-1, and such a code point
    // is left out of the comparison.
    if (iconv(cd, &src, &src_left, &dst, &dst_left) == static_cast<size_t>(-1)) return false;
    // iconv has moved dst past the bytes it wrote, so the difference is the length of its form.
    // Both length and bytes must agree: for U+4E00 in BIG5 both sides have to give the two bytes
    // A4 40.
    return std::string(theirs, static_cast<size_t>(dst - theirs)) == out;
}

// The code points of a UTF-8 text, in order.
std::vector<uint32_t> code_points_of(const std::string& utf8) {
    std::vector<uint32_t> out;
    const char* p = utf8.c_str();
    // The text ends at the first zero byte, which c_str() guarantees at the latest behind the last
    // character.
    while (*p != '\0') {
        uint32_t length = 1;
        const uint32_t c = T_UTF8ToUnicode(p, &length);
        // A reported length of 0 still moves on by one byte; otherwise the loop would stay on the
        // same position for ever.
        if (length == 0) length = 1;
        out.push_back(c);
        p += length;
    }
    return out;
}

// Reads a file whole. If it cannot be opened, nothing is inserted into the stream and the result
// is an empty string, so a missing corpus file simply adds nothing.
std::string read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Real text: Chinese fortunes and CPython's BIG5 sample, as UTF-8 (empty when not installed).
const std::vector<uint32_t>& corpus() {
    // The static is initialised on the first call, so the files are read and decoded once, however
    // many benchmarks ask for the text.
    static const std::vector<uint32_t> text = [] {
        std::string all;
        for (const char* path :
             {"/usr/share/games/fortunes/chinese", "/usr/share/games/fortunes/tang300",
              "/usr/share/games/fortunes/song100", "/usr/lib/python3.11/test/cjkencodings/big5-utf8.txt"})
            all += read_file(path);
        return code_points_of(all);
    }();
    return text;
}

// The characters of the corpus in their order that both sides encode alike.
Input make_text_input(const char* iconv_name, Encoder encode) {
    Input input;
    iconv_t cd = iconv_open(iconv_name, "UTF-32LE");
    // Remembers the verdict for each distinct character, because running text repeats its
    // characters and each check costs an iconv conversion.
    std::map<uint32_t, bool> alike;
    for (uint32_t c : corpus()) {
        char out[8];
        auto it = alike.find(c);
        // The check runs for the first occurrence alone; for a repeated character the verdict
        // comes from the map and out is not filled.
        if (it == alike.end()) it = alike.emplace(c, encoded_alike(cd, c, encode, out)).first;
        if (!it->second) continue;
        // Since a repeated character leaves out unset, the form is produced again here, into a
        // cleared buffer so that the append below stops at its end.
        std::memset(out, 0, sizeof out);
        encode(c, out);
        input.code_points.push_back(c);
        input.encoded += out;
    }
    iconv_close(cd);
    return input;
}

// Builds the table input: each BMP code point once, in ascending order, as far as both sides agree
// on its form.
Input make_input(const char* iconv_name, Encoder encode) {
    Input input;
    iconv_t cd = iconv_open(iconv_name, "UTF-32LE");
    for (uint32_t c = 1; c <= 0xFFFF; ++c) {
        char out[8];
        if (!encoded_alike(cd, c, encode, out)) continue;
        input.code_points.push_back(c);
        // encoded_alike has left the zero-terminated form in out, so it can be appended without
        // encoding again.
        input.encoded += out;
    }
    iconv_close(cd);
    return input;
}

// Built on first use and then kept. The benchmarks evaluate this call as an argument, before the
// timing loop starts, so building the table is not measured.
const Input& gb_input() {
    static const Input input = make_input("GB18030", T_UnicodeToGB18030);
    return input;
}

const Input& big5_input() {
    static const Input input = make_input("BIG5", T_UnicodeToBIG5);
    return input;
}

// Uses the same library encoder as big5_input; the different iconv table is what changes the set
// of code points kept.
const Input& cp950_input() {
    static const Input input = make_input("CP950", T_UnicodeToBIG5);
    return input;
}

const Input& gb_text_input() {
    static const Input input = make_text_input("GB18030", T_UnicodeToGB18030);
    return input;
}

const Input& big5_text_input() {
    static const Input input = make_text_input("BIG5", T_UnicodeToBIG5);
    return input;
}

// Times one encoder call per character. Each returned form gives the position of the next write,
// so the calls depend on one another as they do when a real text is written.
void encode_kit(benchmark::State& state, const Input& input, Encoder encode) {
    // Four bytes is the longest form that form_length knows; the eight extra bytes leave slack
    // behind the last one.
    std::vector<char> buffer(input.code_points.size() * 4 + 8);
    for (auto _ : state) {
        char* p = buffer.data();
        for (uint32_t c : input.code_points) p += form_length(encode(c, p));
        benchmark::DoNotOptimize(p);
        // Makes the compiler treat the buffer as read by others, so the stores of this pass cannot
        // be dropped.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * input.code_points.size()));
}

// Times one decoder call per character, walking the encoded text by the lengths that the decoder
// reports.
void decode_kit(benchmark::State& state, const Input& input, Decoder decode) {
    // One slot for each code point that went into the text, and one to spare.
    std::vector<uint32_t> out(input.code_points.size() + 1);
    for (auto _ : state) {
        const char* p = input.encoded.c_str();
        uint32_t* q = out.data();
        // Stopping at the terminator is valid because the inputs exclude U+0000 and were appended
        // as C strings.
        while (*p != '\0') {
            // The length is passed by address and overwritten by the decoder, so it is set anew
            // for each character.
            uint32_t length = 1;
            *q++ = decode(p, &length);
            p += length;
        }
        benchmark::DoNotOptimize(q);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * input.code_points.size()));
}

// Times iconv on the whole text in one call per iteration. The caller gives the number of
// characters, since the size of in means different things for encoding and decoding; both sides of
// a pair thus report the same unit.
void convert_peer(benchmark::State& state, const char* to, const char* from, const std::string& in,
                  size_t out_size, size_t items) {
    iconv_t cd = iconv_open(to, from);
    std::vector<char> buffer(out_size);
    for (auto _ : state) {
        // Every pass starts from the initial conversion state, on the descriptor opened once
        // outside the timing.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        // iconv's interface wants a non-const pointer although it does not write to the input. The
        // call advances both pointers and counts down both sizes, so all four are set again in
        // each pass.
        char* src = const_cast<char*>(in.data());
        size_t src_left = in.size();
        char* dst = buffer.data();
        size_t dst_left = buffer.size();
        iconv(cd, &src, &src_left, &dst, &dst_left);
        benchmark::DoNotOptimize(dst);
        benchmark::ClobberMemory();
    }
    iconv_close(cd);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * items));
}

// Lays the code points out as raw bytes, four for each, in the machine's byte order. The copy is
// made before convert_peer is entered and so is not timed.
std::string utf32_text(const Input& input) {
    std::string s(input.code_points.size() * 4, '\0');
    std::memcpy(s.data(), input.code_points.data(), s.size());
    return s;
}

void encode_peer(benchmark::State& state, const char* to, const Input& input) {
    convert_peer(state, to, "UTF-32LE", utf32_text(input), input.code_points.size() * 4 + 8,
                 input.code_points.size());
}
// The reverse direction: four output bytes per character are enough, as a target named with its
// byte order gets no byte order mark.
void decode_peer(benchmark::State& state, const char* from, const Input& input) {
    convert_peer(state, "UTF-32LE", from, input.encoded, input.code_points.size() * 4 + 8,
                 input.code_points.size());
}

void Gb18030Encode_kit(benchmark::State& state) { encode_kit(state, gb_input(), T_UnicodeToGB18030); }
void Gb18030Encode_peer(benchmark::State& state) { encode_peer(state, "GB18030", gb_input()); }
void Gb18030Decode_kit(benchmark::State& state) { decode_kit(state, gb_input(), T_GB18030ToUnicode); }
void Gb18030Decode_peer(benchmark::State& state) { decode_peer(state, "GB18030", gb_input()); }
void Big5Encode_kit(benchmark::State& state) { encode_kit(state, big5_input(), T_UnicodeToBIG5); }
void Big5Encode_peer(benchmark::State& state) { encode_peer(state, "BIG5", big5_input()); }
void Big5Decode_kit(benchmark::State& state) { decode_kit(state, big5_input(), T_BIG5ToUnicode); }
void Big5Decode_peer(benchmark::State& state) { decode_peer(state, "BIG5", big5_input()); }
// The Cp950 pairs run the same library functions as the Big5 pairs, on the code points shared with
// iconv's CP950 instead.
void Cp950Encode_kit(benchmark::State& state) { encode_kit(state, cp950_input(), T_UnicodeToBIG5); }
void Cp950Encode_peer(benchmark::State& state) { encode_peer(state, "CP950", cp950_input()); }
void Cp950Decode_kit(benchmark::State& state) { decode_kit(state, cp950_input(), T_BIG5ToUnicode); }
void Cp950Decode_peer(benchmark::State& state) { decode_peer(state, "CP950", cp950_input()); }
void Gb18030EncodeText_kit(benchmark::State& state) {
    encode_kit(state, gb_text_input(), T_UnicodeToGB18030);
}
void Gb18030EncodeText_peer(benchmark::State& state) { encode_peer(state, "GB18030", gb_text_input()); }
void Gb18030DecodeText_kit(benchmark::State& state) {
    decode_kit(state, gb_text_input(), T_GB18030ToUnicode);
}
void Gb18030DecodeText_peer(benchmark::State& state) { decode_peer(state, "GB18030", gb_text_input()); }
void Big5EncodeText_kit(benchmark::State& state) { encode_kit(state, big5_text_input(), T_UnicodeToBIG5); }
void Big5EncodeText_peer(benchmark::State& state) { encode_peer(state, "BIG5", big5_text_input()); }
void Big5DecodeText_kit(benchmark::State& state) { decode_kit(state, big5_text_input(), T_BIG5ToUnicode); }
void Big5DecodeText_peer(benchmark::State& state) { decode_peer(state, "BIG5", big5_text_input()); }

// These pairs need nothing but the library and iconv, so they are registered statically; the text
// pairs wait for main, which knows whether a corpus was found.
BENCHMARK(Gb18030Encode_kit);
BENCHMARK(Gb18030Encode_peer);
BENCHMARK(Gb18030Decode_kit);
BENCHMARK(Gb18030Decode_peer);
BENCHMARK(Big5Encode_kit);
BENCHMARK(Big5Encode_peer);
BENCHMARK(Big5Decode_kit);
BENCHMARK(Big5Decode_peer);
BENCHMARK(Cp950Encode_kit);
BENCHMARK(Cp950Encode_peer);
BENCHMARK(Cp950Decode_kit);
BENCHMARK(Cp950Decode_peer);

}  // namespace

// Replaces the stock main because part of the registration depends on files found at run time.
int main(int argc, char** argv) {
    // The real-text pairs need the corpus.
    if (!corpus().empty()) {
        // Registration has to come before the run below, and the names must keep their _kit and
        // _peer endings for the ratio script to pair them.
        benchmark::RegisterBenchmark("Gb18030EncodeText_kit", Gb18030EncodeText_kit);
        benchmark::RegisterBenchmark("Gb18030EncodeText_peer", Gb18030EncodeText_peer);
        benchmark::RegisterBenchmark("Gb18030DecodeText_kit", Gb18030DecodeText_kit);
        benchmark::RegisterBenchmark("Gb18030DecodeText_peer", Gb18030DecodeText_peer);
        benchmark::RegisterBenchmark("Big5EncodeText_kit", Big5EncodeText_kit);
        benchmark::RegisterBenchmark("Big5EncodeText_peer", Big5EncodeText_peer);
        benchmark::RegisterBenchmark("Big5DecodeText_kit", Big5DecodeText_kit);
        benchmark::RegisterBenchmark("Big5DecodeText_peer", Big5DecodeText_peer);
    }
    // Takes the benchmark options out of argv; whatever remains is unknown and ends the program
    // with status 1 before anything is measured.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
