// Crash helper: mfs_crash_helper DIR starts a memory file system backed by DIR/backing (four
// blocks of 64 KiB), keeps DIR/small.dat open in memory (1000 bytes) and DIR/spill.dat open with
// more than the store holds (so it spilled to disk), prints "ready" and waits to be killed.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "qavkit.h"

int main(int argc, char** argv) {
    if (argc < 2) return 100;
    const std::string dir = argv[1];
    if (T_MFSStartup(256, 65536, (dir + "/backing").c_str(), QAV_MFS_FILE_MAPPING) != 1) return 101;
    tagHTFILE* small = T_CreateFile((dir + "/small.dat").c_str(), 0, 1, __FILE__, __LINE__);
    tagHTFILE* spill = T_CreateFile((dir + "/spill.dat").c_str(), 0, 1, __FILE__, __LINE__);
    if (small == nullptr || spill == nullptr) return 102;
    std::vector<unsigned char> bytes(256 * 1024 + 100 * 1024);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7 + i / 251);
    if (T_WriteFile(small, bytes.data(), 1000) != 1000) return 103;
    if (T_WriteFile(spill, bytes.data(), static_cast<uint32_t>(bytes.size())) != bytes.size()) return 104;
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
