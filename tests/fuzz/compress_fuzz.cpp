// Compressed-integer array decoders on any bytes with random lengths and capacities: no read past
// the length, no write past the capacity, and the values a decoder produced encode back to the
// bytes they came from.
#include <cstring>
#include <vector>

#include "fuzz_util.h"
#include "qavkit.h"

namespace {

template <typename Value, typename Decode, typename Encode>
void run(const uint8_t* bytes, uint32_t length, uint32_t capacity, Decode decode, Encode encode,
         size_t encoded_width) {
    const uint32_t count = decode(bytes, length, nullptr, 0);
    // Values plus canaries: the decoder may fill at most `capacity` (0: unlimited) of them.
    const uint32_t room = capacity ? capacity : count;
    std::vector<Value> values(room + 4, static_cast<Value>(0x5A5A5A5A5A5A5A5AULL));
    const uint32_t got = decode(bytes, length, values.data(), capacity);
    const uint32_t stored = got < room ? got : room;
    for (uint32_t i = room; i < room + 4; ++i)
        FUZZ_CHECK(values[i] == static_cast<Value>(0x5A5A5A5A5A5A5A5AULL));
    if (capacity == 0) FUZZ_CHECK(got <= count);
    // Re-encode what was stored: it must be a prefix of the input when each value was read from its
    // shortest form (longer forms of small values exist, so compare by decoding again instead).
    std::vector<uint8_t> again(stored * encoded_width + 8);
    const uint32_t written = encode(values.data(), stored, again.data());
    FUZZ_CHECK(written <= stored * encoded_width);
    std::vector<Value> back(stored + 1);
    FUZZ_CHECK(decode(again.data(), written, back.data(), stored + 1) == stored);
    FUZZ_CHECK(std::memcmp(back.data(), values.data(), stored * sizeof(Value)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Reader in(data, size);
    const uint8_t kind = in.byte();
    const uint32_t capacity = in.byte() & 63;
    fuzz::Input input(in.rest(), in.rest_size(), false);
    const auto* bytes = reinterpret_cast<const uint8_t*>(input.data());
    const auto length = static_cast<uint32_t>(input.size());
    switch (kind & 3) {
        case 0: run<uint32_t>(bytes, length, capacity, T_UncompressINT32Ex, T_CompressINT32Ex, 4); break;
        case 1: run<uint16_t>(bytes, length, capacity, T_UncompressINT32As, T_CompressINT32As, 3); break;
        case 2: run<uint64_t>(bytes, length, capacity, T_UncompressINT64Ex, T_CompressINT64Ex, 8); break;
        default: run<uint32_t>(bytes, length, capacity, T_UncompressINT64As, T_CompressINT64As, 5); break;
    }
    return 0;
}
