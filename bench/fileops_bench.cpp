// Whole-file copies against their natural peers, on the same files in the same run: T_CopyFile of
// a 1 GiB file against cp and against a plain copy_file_range loop, and T_DuplicateDir of a tree
// of 10,000 small files against cp -r and against cp -r --preserve=timestamps (the same work).
// Pairs: <Name>_kit and <Name>_peer; scripts/bench-ratios.py prints kit/peer. The target of each
// round is removed outside the measured time. The files live in a fresh directory that is removed
// at the end, under $QAV_BENCH_DIR, else /dev/shm, else $TMPDIR or /tmp.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_files.h"
#include "qavkit.h"

namespace {

constexpr uint64_t kBigBytes = 1ull << 30;
constexpr int kTreeDirs = 100, kFilesPerDir = 100;  // 10,000 files of 1 to 4 KiB

const std::string& root() { return bench_files::root("opsbench"); }

const std::string& big_file() { return bench_files::big_file("opsbench", kBigBytes); }

const std::string& tree() {
    static const std::string top = [] {
        std::string t = root() + "/tree";
        mkdir(t.c_str(), 0755);
        std::vector<char> data(4096, 'x');
        for (int d = 0; d < kTreeDirs; ++d) {
            const std::string dir = t + "/d" + std::to_string(d);
            mkdir(dir.c_str(), 0755);
            for (int f = 0; f < kFilesPerDir; ++f) {
                const std::string file = dir + "/file" + std::to_string(f) + ".txt";
                const int fd = open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
                const size_t n = 1024 + static_cast<size_t>((d * kFilesPerDir + f) % 3072);
                if (write(fd, data.data(), n) != static_cast<ssize_t>(n)) std::abort();
                close(fd);
            }
        }
        return t;
    }();
    return top;
}

void run_or_abort(const std::string& command) {
    if (std::system(command.c_str()) != 0) std::abort();
}

// ---- one large file ----

void CopyBig_kit(benchmark::State& state) {
    const std::string from = big_file(), to = root() + "/big.copy";
    for (auto _ : state) {
        state.PauseTiming();
        bench_files::remove_tree(to);
        char target[260];
        std::snprintf(target, sizeof target, "%s", to.c_str());
        state.ResumeTiming();
        if (T_CopyFile(from.c_str(), target, sizeof target, 0) == 0) std::abort();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigBytes));
    bench_files::remove_tree(to);
}

void CopyBig_peer(benchmark::State& state) {
    const std::string from = big_file(), to = root() + "/big.copy";
    const std::string command = "cp '" + from + "' '" + to + "'";
    for (auto _ : state) {
        state.PauseTiming();
        bench_files::remove_tree(to);
        state.ResumeTiming();
        run_or_abort(command);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigBytes));
    bench_files::remove_tree(to);
}

// The same copy against the kernel's in-kernel copy with nothing around it.
void CopyBigRange_kit(benchmark::State& state) { CopyBig_kit(state); }

void CopyBigRange_peer(benchmark::State& state) {
    const std::string from = big_file(), to = root() + "/big.copy";
    for (auto _ : state) {
        state.PauseTiming();
        bench_files::remove_tree(to);
        state.ResumeTiming();
        const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
        const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (in < 0 || out < 0) std::abort();
        for (;;) {
            const ssize_t n = copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0);
            if (n < 0) std::abort();
            if (n == 0) break;
        }
        close(in);
        close(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigBytes));
    bench_files::remove_tree(to);
}

// ---- a tree of small files ----

void CopyTree_kit(benchmark::State& state) {
    const std::string from = tree(), to = root() + "/tree.copy";
    for (auto _ : state) {
        state.PauseTiming();
        bench_files::remove_tree(to);
        state.ResumeTiming();
        if (T_DuplicateDir(from.c_str(), to.c_str(), nullptr, 1) == 0) std::abort();
    }
    state.SetItemsProcessed(state.iterations() * kTreeDirs * kFilesPerDir);
    bench_files::remove_tree(to);
}

void CopyTree_peer(benchmark::State& state) {
    const std::string from = tree(), to = root() + "/tree.copy";
    const std::string command = "cp -r '" + from + "' '" + to + "'";
    for (auto _ : state) {
        state.PauseTiming();
        bench_files::remove_tree(to);
        state.ResumeTiming();
        run_or_abort(command);
    }
    state.SetItemsProcessed(state.iterations() * kTreeDirs * kFilesPerDir);
    bench_files::remove_tree(to);
}

// The tree copy against cp doing the same work: T_DuplicateDir gives every copy the times of its
// source, which plain cp -r does not.
void CopyTreeTimes_kit(benchmark::State& state) { CopyTree_kit(state); }

void CopyTreeTimes_peer(benchmark::State& state) {
    const std::string from = tree(), to = root() + "/tree.copy";
    const std::string command = "cp -r --preserve=timestamps '" + from + "' '" + to + "'";
    for (auto _ : state) {
        state.PauseTiming();
        bench_files::remove_tree(to);
        state.ResumeTiming();
        run_or_abort(command);
    }
    state.SetItemsProcessed(state.iterations() * kTreeDirs * kFilesPerDir);
    bench_files::remove_tree(to);
}

BENCHMARK(CopyBig_kit)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(CopyBig_peer)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(CopyBigRange_kit)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(CopyBigRange_peer)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(CopyTree_kit)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(CopyTree_peer)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(CopyTreeTimes_kit)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(CopyTreeTimes_peer)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return bench_files::run_and_clean(argc, argv); }
