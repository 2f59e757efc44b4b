// Files for the file benchmarks: one fresh directory per run, removed at the end, under
// $QAV_BENCH_DIR, else /dev/shm, else $TMPDIR or /tmp (on a memory file system the write-back of
// earlier runs does not land in later ones, so both sides measure the same work), and a large
// file of a fixed byte pattern in it.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace bench_files {

inline std::string g_root;

// The run's directory, made on first use; `tag` names it.
inline const std::string& root(const char* tag) {
    if (g_root.empty()) {
        const char* base = std::getenv("QAV_BENCH_DIR");
        if (base == nullptr || *base == '\0')
            base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::getenv("TMPDIR");
        std::string pattern =
            std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/qavkit-" + tag + "-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        g_root = pattern;
    }
    return g_root;
}

inline void remove_tree(const std::string& target) {
    std::error_code ec;
    std::filesystem::remove_all(target, ec);
}

// Writes `bytes` bytes of the pattern (a multiple of 1 MiB) to path.
inline void write_pattern_file(const std::string& path, uint64_t bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    std::vector<char> chunk(1 << 20);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 131 + 7);
    for (uint64_t done = 0; done < bytes; done += chunk.size()) std::fwrite(chunk.data(), 1, chunk.size(), f);
    std::fclose(f);
}

// The run's large file of `bytes` bytes of the pattern, written on first use (one per program).
inline const std::string& big_file(const char* tag, uint64_t bytes) {
    static const std::string name = [tag, bytes] {
        std::string n = root(tag) + "/big.bin";
        write_pattern_file(n, bytes);
        return n;
    }();
    return name;
}

// Runs the benchmarks given on the command line, then removes the run's directory.
inline int run_and_clean(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!g_root.empty()) remove_tree(g_root);
    return 0;
}

}  // namespace bench_files
