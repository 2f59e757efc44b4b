// The buffered file handle and the directory walk against their natural peers, on the same files
// in the same run: sequential reading and writing of a 256 MiB file in 4 KiB, 64 KiB and 1 MiB
// pieces (T_ReadFile / T_WriteFile against fread / fwrite), reading it backwards in 4 KiB steps
// (T_SeekFile + T_ReadFile against pread), and a walk of a 50,000-entry tree (T_TravelDir against
// nftw and fts, both without following links). Pairs: <Name>_kit and <Name>_peer;
// scripts/bench-ratios.py prints kit/peer. The files live in a fresh directory that is removed at
// the end, under $QAV_BENCH_DIR, else /dev/shm, else $TMPDIR or /tmp: on a memory file system the
// write-back of earlier runs does not land in later ones, so both sides measure the same work.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fts.h>
#include <ftw.h>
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

// A multiple of every piece size registered below, so the write loops end exactly at this length:
// 65536 pieces of 4 KiB or 256 pieces of 1 MiB.
constexpr uint64_t kFileBytes = 256ull << 20;
constexpr int kTopDirs = 20, kSubDirs = 25, kFilesPerDir = 99;  // 20 + 500 dirs, 49,500 files

const std::string& root() { return bench_files::root("bench"); }

const std::string& big_file() { return bench_files::big_file("bench", kFileBytes); }

// Builds the tree on the first call and returns the same path afterwards. The walk benchmarks call
// it before their loops, so building is never timed.
const std::string& tree() {
    static const std::string top = [] {
        std::string t = root() + "/tree";
        mkdir(t.c_str(), 0755);
        for (int a = 0; a < kTopDirs; ++a) {
            const std::string da = t + "/d" + std::to_string(a);
            mkdir(da.c_str(), 0755);
            for (int b = 0; b < kSubDirs; ++b) {
                const std::string db = da + "/s" + std::to_string(b);
                mkdir(db.c_str(), 0755);
                for (int c = 0; c < kFilesPerDir; ++c) {
                    const std::string file = db + "/file" + std::to_string(c) + ".dat";
                    // The files stay empty because the walks only count them. Each descriptor is
                    // closed at once, since keeping 49,500 open could exceed the process limit.
                    close(open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
                }
            }
        }
        return t;
    }();
    return top;
}

// ---- sequential reading ----

void Read_kit(benchmark::State& state) {
    // The registered argument is the piece size in bytes. Opening and closing belong to the timed
    // work, so one iteration is a complete pass over the file.
    const uint32_t piece = static_cast<uint32_t>(state.range(0));
    std::vector<char> buf(piece);
    // Fetched ahead of the loop so that creating the file on first use is not timed.
    const std::string& name = big_file();
    for (auto _ : state) {
        tagHTFILE* f = T_OpenFile(name.c_str(), 4, 0, __FILE__, __LINE__);
        uint64_t total = 0;
        uint32_t got;
        while ((got = T_ReadFile(f, buf.data(), piece, 0)) > 0) total += got;
        T_CloseFile(f);
        // The loop above stops at the first zero, whether that is the end of the file or an early
        // stop. Only the total tells the two apart.
        if (total != kFileBytes) state.SkipWithError("short read");
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

// Mirrors Read_kit step by step. fread is given an element size of 1, so its result is a byte
// count and a short last piece would still be counted.
void Read_peer(benchmark::State& state) {
    const size_t piece = static_cast<size_t>(state.range(0));
    std::vector<char> buf(piece);
    const std::string& name = big_file();
    for (auto _ : state) {
        FILE* f = std::fopen(name.c_str(), "rb");
        uint64_t total = 0;
        size_t got;
        while ((got = std::fread(buf.data(), 1, piece, f)) > 0) total += got;
        std::fclose(f);
        if (total != kFileBytes) state.SkipWithError("short read");
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

// ---- sequential writing ----

void Write_kit(benchmark::State& state) {
    // Each iteration creates the file again under the same name and writes it in full. The file is
    // removed only after the last iteration, outside the timing.
    const uint32_t piece = static_cast<uint32_t>(state.range(0));
    std::vector<char> buf(piece, 'w');
    const std::string name = root() + "/out.bin";
    for (auto _ : state) {
        tagHTFILE* f = T_CreateFile(name.c_str(), 0, 0, __FILE__, __LINE__);
        for (uint64_t done = 0; done < kFileBytes; done += piece)
            if (T_WriteFile(f, buf.data(), piece) != piece) state.SkipWithError("write failed");
        T_CloseFile(f);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
    unlink(name.c_str());
}

void Write_peer(benchmark::State& state) {
    const size_t piece = static_cast<size_t>(state.range(0));
    std::vector<char> buf(piece, 'w');
    const std::string name = root() + "/out.bin";
    for (auto _ : state) {
        FILE* f = std::fopen(name.c_str(), "wb");
        for (uint64_t done = 0; done < kFileBytes; done += piece)
            if (std::fwrite(buf.data(), 1, piece, f) != piece) state.SkipWithError("write failed");
        // fclose writes out what is still in the stdio buffer, so it must stay inside the timed
        // loop for the whole write to be counted.
        std::fclose(f);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
    unlink(name.c_str());
}

// ---- backward reading in 4 KiB steps ----

constexpr uint32_t kStep = 4096;

// Unlike in the sequential tests, the file is opened once before the loop, so only seeks and reads
// are timed.
void Backward_kit(benchmark::State& state) {
    std::vector<char> buf(kStep);
    const std::string& name = big_file();
    tagHTFILE* f = T_OpenFile(name.c_str(), 3, 0, __FILE__, __LINE__);
    for (auto _ : state) {
        // end is the upper edge of the next block: the first read starts at 268435456 - 4096 =
        // 268431360 and the last at 0. Testing end >= kStep keeps the unsigned end - kStep from
        // wrapping below zero.
        for (uint64_t end = kFileBytes; end >= kStep; end -= kStep) {
            // Reading moves the position forward, so every backward step needs its own seek.
            T_SeekFile(f, end - kStep);
            if (T_ReadFile(f, buf.data(), kStep, 1) != kStep) state.SkipWithError("short read");
        }
        benchmark::DoNotOptimize(buf.data());
    }
    T_CloseFile(f);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

// pread takes the offset as an argument and leaves the file position alone, so each step is one
// system call with no seek.
void Backward_peer(benchmark::State& state) {
    std::vector<char> buf(kStep);
    const std::string& name = big_file();
    const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    for (auto _ : state) {
        for (uint64_t end = kFileBytes; end >= kStep; end -= kStep)
            if (pread(fd, buf.data(), kStep, static_cast<off_t>(end - kStep)) != kStep)
                state.SkipWithError("short read");
        benchmark::DoNotOptimize(buf.data());
    }
    close(fd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

// ---- walking a tree ----

int32_t count_file(void* data, const char*) {
    // data is the counter that walk_kit passes to T_TravelDir, so it must point at a uint64_t.
    ++*static_cast<uint64_t*>(data);
    return 1;
}

// Shared by both kit walks. A pass counts as good only if the walk returns 2 and the callback saw
// all 20 * 25 * 99 = 49,500 files, so a walk that misses files is reported and not taken for a
// fast one.
void walk_kit(benchmark::State& state) {
    const std::string& top = tree();
    for (auto _ : state) {
        uint64_t files = 0;
        if (T_TravelDir(top.c_str(), count_file, &files) != 2 ||
            files != uint64_t{kTopDirs} * kSubDirs * kFilesPerDir)
            state.SkipWithError("walk failed");
    }
    // A round figure for 49,500 files and 520 directories. All walk benchmarks use the same
    // number, so their ratios are not affected.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 50000);
}

// nftw hands its callback no user pointer, so the count has to be a global. Walk_peer clears it
// before each walk.
uint64_t g_nftw_files = 0;
int count_entry(const char*, const struct stat*, int type, struct FTW*) {
    // Directories arrive here as well but are not counted, so the total can be compared with the
    // number of files. Returning 0 continues the walk; any other value would end it.
    if (type == FTW_F || type == FTW_SL) ++g_nftw_files;
    return 0;
}

void Walk_kit(benchmark::State& state) { walk_kit(state); }

void Walk_peer(benchmark::State& state) {
    const std::string& top = tree();
    for (auto _ : state) {
        g_nftw_files = 0;
        // 64 limits the directories nftw keeps open at once. The tree is three directory levels
        // deep, so the limit is not reached. FTW_PHYS stops it from following links.
        if (nftw(top.c_str(), count_entry, 64, FTW_PHYS) != 0 ||
            g_nftw_files != uint64_t{kTopDirs} * kSubDirs * kFilesPerDir)
            state.SkipWithError("walk failed");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 50000);
}

void WalkFts_kit(benchmark::State& state) { walk_kit(state); }

void WalkFts_peer(benchmark::State& state) {
    const std::string& top = tree();
    for (auto _ : state) {
        // fts_open expects a list of non-const strings that ends with a null pointer, hence the
        // cast and the last element.
        char* paths[] = {const_cast<char*>(top.c_str()), nullptr};
        // FTS_PHYSICAL reports links themselves and does not follow them; FTS_NOCHDIR keeps the
        // walk from changing the working directory.
        FTS* fts = fts_open(paths, FTS_PHYSICAL | FTS_NOCHDIR, nullptr);
        uint64_t files = 0;
        // fts reports a directory both before and after its contents. Counting only files and
        // links leaves both reports out.
        for (FTSENT* e = fts_read(fts); e != nullptr; e = fts_read(fts))
            if (e->fts_info == FTS_F || e->fts_info == FTS_SL) ++files;
        fts_close(fts);
        if (files != uint64_t{kTopDirs} * kSubDirs * kFilesPerDir) state.SkipWithError("walk failed");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 50000);
}

// The arguments are the piece sizes that the functions read through state.range(0).
BENCHMARK(Read_kit)->Arg(4096)->Arg(65536)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(Read_peer)->Arg(4096)->Arg(65536)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
// A first pass allocates the file's pages; it is not measured for either side.
BENCHMARK(Write_kit)->Arg(4096)->Arg(65536)->Arg(1 << 20)->MinWarmUpTime(0.3)->Unit(benchmark::kMillisecond);
BENCHMARK(Write_peer)->Arg(4096)->Arg(65536)->Arg(1 << 20)->MinWarmUpTime(0.3)->Unit(benchmark::kMillisecond);
BENCHMARK(Backward_kit)->Unit(benchmark::kMillisecond);
BENCHMARK(Backward_peer)->Unit(benchmark::kMillisecond);
BENCHMARK(Walk_kit)->Unit(benchmark::kMillisecond);
BENCHMARK(Walk_peer)->Unit(benchmark::kMillisecond);
BENCHMARK(WalkFts_kit)->Unit(benchmark::kMillisecond);
BENCHMARK(WalkFts_peer)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench_files::run_and_clean(argc, argv); }
