// Memory files against tmpfs files: 10,000 small files holding 1 MiB in all, each created,
// written, read back and deleted. The memory side uses the memory file system directly (a heap
// store of 4 KiB blocks); the peer uses the buffered file handle on a directory in /dev/shm, which
// names the same files. Each file is deleted before its last close, so the saver never writes one
// out and the disk is not touched by the memory side.
// Pairs: <Name>_kit and <Name>_peer; scripts/bench-ratios.py prints kit/peer.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qavkit.h"

namespace {

constexpr int kFiles = 10'000;
constexpr size_t kTotalBytes = 1 << 20;

struct Setup {
    std::string dir;
    std::vector<std::string> names;
    std::vector<unsigned char> bytes;
    Setup() {
        char pattern[] = "/dev/shm/qavkit-mfs-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::abort();
        dir = pattern;
        for (int i = 0; i < kFiles; ++i) names.push_back(dir + "/file" + std::to_string(i) + ".tmp");
        bytes.resize(kTotalBytes / kFiles + 1);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 13 + 1);
        if (T_MFSStartup(64 * 1024, 4096, nullptr, QAV_MFS_HEAP) != 1) std::abort();
    }
    ~Setup() {
        T_MFSCleanup();
        rmdir(dir.c_str());
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

// Bytes of file i: the 1 MiB spread over the files.
uint32_t size_of(int i) {
    return static_cast<uint32_t>(kTotalBytes / kFiles +
                                 (static_cast<size_t>(i) < kTotalBytes % kFiles ? 1 : 0));
}

void SmallFiles_kit(benchmark::State& state) {
    Setup& s = setup();
    std::vector<unsigned char> back(s.bytes.size());
    for (auto _ : state) {
        for (int i = 0; i < kFiles; ++i) {
            const uint32_t n = size_of(i);
            tagMFSFILE* f = T_MFSOpenFile(s.names[i].c_str(), 0, 0);
            if (f == nullptr || T_MFSWriteFile(f, s.bytes.data(), n) != n || T_MFSSeekFile(f, 0) != 1 ||
                T_MFSReadFile(f, back.data(), n) != n || std::memcmp(back.data(), s.bytes.data(), n) != 0) {
                state.SkipWithError("memory file failed");
                return;
            }
            T_MFSDeleteFile(s.names[i].c_str());
            T_MFSCloseFile(f);
        }
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kTotalBytes));
}

void SmallFiles_peer(benchmark::State& state) {
    Setup& s = setup();
    std::vector<unsigned char> back(s.bytes.size());
    for (auto _ : state) {
        for (int i = 0; i < kFiles; ++i) {
            const uint32_t n = size_of(i);
            tagHTFILE* f = T_CreateFile(s.names[i].c_str(), 0, 0, __FILE__, __LINE__);
            if (f == nullptr || T_WriteFile(f, s.bytes.data(), n) != n || T_SeekFile(f, 0) != 1 ||
                T_ReadFile(f, back.data(), n, 1) != n || std::memcmp(back.data(), s.bytes.data(), n) != 0) {
                state.SkipWithError("tmpfs file failed");
                return;
            }
            T_AutoDeleteFile(f, 1);
            T_CloseFile(f);
        }
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kTotalBytes));
}

BENCHMARK(SmallFiles_kit)->Unit(benchmark::kMillisecond);
BENCHMARK(SmallFiles_peer)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
