// Shared-memory segments: files in the share directory, directory pages, growth seen by other
// processes, removal while mapped and damaged files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "qavkit.h"

namespace {

namespace fs = std::filesystem;

// A service key no other test run uses (the low bits leave room for segment keys after it).
uint32_t service_key() {
    // Distinguishes fixtures within one process. With process id 1000 the first key is 0x40000000
    // + 0x3E800 + 0x10 = 0x4003E810. The low four bits stay zero, so key + 1 and key + 2 never
    // meet the next fixture's service key.
    static uint32_t serial = 0;
    return 0x40000000u + (static_cast<uint32_t>(getpid()) << 8) + (++serial << 4);
}

// Copies the text of the last error into a string of its own, so a check can search it or print it
// when it fails.
std::string prompt() { return T_GetLastErrorPrompt(nullptr, 0); }

// Reads the whole file in binary mode. A file that cannot be opened gives an empty vector, which
// the size check of the caller then catches.
std::vector<unsigned char> file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Joins four bytes with the lowest first, so F4 01 00 00 gives 500. The caller must make sure that
// at + 3 lies inside the vector.
uint32_t word_at(const std::vector<unsigned char>& b, size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// Each test gets a new directory and a new service key, so files left by one test cannot be met by
// another.
class ShareTest : public ::testing::Test {
  protected:
    fs::path dir;
    uint32_t service = 0;
    std::string service_text;

    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/qav-share-XXXXXX";
        dir = mkdtemp(pattern);
        // Set before the service starts, because the tests look for the service's own files in
        // this directory too. Helper processes inherit the variable and so find the same segments.
        setenv("SHARE_MEMORY_PATH", dir.c_str(), 1);
        service = service_key();
        service_text = std::to_string(service);
        // When this assertion fails, the test body is skipped but TearDown still runs.
        ASSERT_EQ(T_StartupTokenService(service, 3), 1) << prompt();
    }
    void TearDown() override {
        // The cleanup must come before the check below, which looks for the root page that the
        // running service keeps on disk.
        T_CleanupTokenService();
        // The last process of the service wiped its files.
        EXPECT_FALSE(fs::exists(dir / ("T" + service_text + "SH")));
        fs::remove_all(dir);
        unsetenv("SHARE_MEMORY_PATH");
    }
    // The key appears in decimal: key 500 is the file T500SH.
    fs::path file(uint32_t key) const { return dir / ("T" + std::to_string(key) + "SH"); }
};

// A plain TEST without the fixture, so no token service is running. Create and open fail for that
// reason, while removing key 0 still reports success.
TEST(ShareWithoutServiceTest, SegmentsNeedTheTokenService) {
    EXPECT_EQ(T_MemShareCreate(500, 10, 24), nullptr);
    EXPECT_EQ(T_GetLastError(), 17439u);
    EXPECT_NE(prompt().find("case#2"), std::string::npos) << prompt();
    EXPECT_EQ(T_MemShareOpen(500, 24), nullptr);
    EXPECT_EQ(T_MemShareRemove(0), 1);
}

TEST_F(ShareTest, CreateWritesTheFileAndItsHeader) {
    tagHTSHARE* h = T_MemShareCreate(500, 10, 24);
    ASSERT_NE(h, nullptr) << prompt();
    const std::vector<unsigned char> bytes = file_bytes(file(500));
    // A header of 16 bytes and 10 units of 24 bytes: 16 + 240 = 256.
    ASSERT_EQ(bytes.size(), 256u);
    EXPECT_EQ(word_at(bytes, 0), 500u);
    EXPECT_EQ(word_at(bytes, 4), service);  // the registry's root
    // The units start at offset 16 and must be zero in a new segment. Bytes 8 to 15 of the header
    // are left unchecked here.
    for (size_t i = 16; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0) << i;
    // The root directory page has its fixed size.
    EXPECT_EQ(fs::file_size(dir / ("T" + service_text + "SH")), 2064u);
    T_MemShareClose(h);
    // The only handle is closed by now, so the removal returns 1 and the file goes at once.
    // RemovalWhileMappedElsewhere covers the other case.
    EXPECT_EQ(T_MemShareRemove(500), 1);
    EXPECT_FALSE(fs::exists(file(500)));
}

TEST_F(ShareTest, ErrorsOfCreateOpenAndSeek) {
    tagHTSHARE* h = T_MemShareCreate(500, 10, 24);
    ASSERT_NE(h, nullptr);
    // The key is still in use, so a second create is an error and does not open the existing
    // segment.
    EXPECT_EQ(T_MemShareCreate(500, 10, 24), nullptr);
    EXPECT_EQ(T_GetLastError(), 17430u);
    EXPECT_EQ(T_MemShareOpen(501, 24), nullptr);
    EXPECT_EQ(T_GetLastError(), 17431u);
    EXPECT_NE(prompt().find("share#10"), std::string::npos);
    // The segment exists, but its units were made with 24 bytes. The unit size given to open has
    // to match.
    EXPECT_EQ(T_MemShareOpen(500, 32), nullptr);
    EXPECT_EQ(T_GetLastError(), 17432u);
    EXPECT_NE(prompt().find("share#9"), std::string::npos);
    // Ten units have the indices 0 to 9, so index 10 is the first one outside.
    EXPECT_EQ(T_MemShareSeek(h, 10), nullptr);
    EXPECT_EQ(T_GetLastError(), 17429u);
    EXPECT_NE(prompt().find("KEY:500 TOTAL:10 INDEX:10 NUMBER:1"), std::string::npos) << prompt();
    char none = 'x';
    // Reading zero units at the last index succeeds and leaves the buffer as it was. Two units
    // from index 9 would need index 10, so that read fails as a whole.
    EXPECT_EQ(T_MemShareRead(h, &none, 9, 0), 1);
    EXPECT_EQ(none, 'x');
    EXPECT_EQ(T_MemShareRead(h, &none, 9, 2), 0);
    EXPECT_EQ(T_GetLastError(), 17429u);
    struct Bad {
        uint32_t key;
        uint64_t size;
    };
    // One case has key 0 and the other a unit size of 0. The remaining arguments are valid, so
    // each refusal has a single cause.
    for (const Bad& b : {Bad{0, 24}, Bad{7, 0}}) {
        EXPECT_EQ(T_MemShareCreate(b.key, 1, b.size), nullptr);
        EXPECT_EQ(T_GetLastError(), 17496u);
    }
    // A segment of 2 GB or more is refused before any file is made.
    EXPECT_EQ(T_MemShareCreate(502, 0x10000000, 8), nullptr);
    EXPECT_EQ(T_GetLastError(), 17496u);
    EXPECT_FALSE(fs::exists(file(502)));
    // Uses the same key again: this would fail with a duplicate key if the refused create had left
    // its directory entry behind.
    tagHTSHARE* small = T_MemShareCreate(502, 1, 8);  // the entry was given back
    EXPECT_NE(small, nullptr);
    T_MemShareClose(small);
    T_MemShareClose(h);
}

TEST_F(ShareTest, BadHandles) {
    tagHTSHARE* h = T_MemShareCreate(600, 4, 8);
    ASSERT_NE(h, nullptr);
    tagHTSHARE* other = T_MemShareOpen(600, 8);
    ASSERT_NE(other, nullptr);
    // Two handles share one mapping; closing one leaves the other usable.
    EXPECT_EQ(T_MemShareSeek(h, 1), T_MemShareSeek(other, 1));
    T_MemShareUnseek(h, 1);
    T_MemShareClose(other);
    const uint64_t value = 0x1122334455667788ull;
    // Index 3 is the last of four units, so this also shows that the upper bound is not refused by
    // mistake.
    EXPECT_EQ(T_MemShareWrite(h, &value, 3, 1), 1);
    uint64_t back = 0;
    EXPECT_EQ(T_MemShareRead(h, &back, 3, 1), 1);
    EXPECT_EQ(back, value);
    EXPECT_EQ(T_MemShareSeek(nullptr, 0), nullptr);
    EXPECT_EQ(T_GetLastError(), 17496u);
    // A null handle makes the append fail, but appending zero units to a valid segment counts as
    // success.
    EXPECT_EQ(T_MemShareAppend(nullptr, 1), 0);
    EXPECT_EQ(T_MemShareAppend(h, 0), 1);
    T_MemShareClose(h);
}

TEST_F(ShareTest, GrowthInAnotherProcessIsSeenHere) {
    tagHTSHARE* h = T_MemShareCreate(700, 10, 16);
    ASSERT_NE(h, nullptr);
    // Fails while there are only ten units. Without this check the later success at index 12 would
    // not prove any growth.
    EXPECT_EQ(T_MemShareSeek(h, 12), nullptr);
    // The helper adds 5 units and ends before the test goes on, so the total is now 15 with
    // indices 0 to 14.
    EXPECT_EQ(qavtest::run("ipc_helper", {service_text, "3", "append", "700", "16", "5", "171"}), 0);
    // The same handle is used without opening the segment again, so the seek itself has to notice
    // the new total.
    auto* unit = static_cast<unsigned char*>(T_MemShareSeek(h, 12));
    ASSERT_NE(unit, nullptr) << prompt();
    EXPECT_EQ(unit[0], 0);
    auto* last = static_cast<unsigned char*>(T_MemShareSeek(h, 14));
    ASSERT_NE(last, nullptr);
    // The helper's value 171 is in the last byte of the last unit, while unit 12 begins with zero.
    EXPECT_EQ(last[15], 171);
    EXPECT_EQ(T_MemShareSeek(h, 15), nullptr);
    // And growth here is seen there.
    ASSERT_EQ(T_MemShareAppend(h, 3), 1);
    std::string out;
    EXPECT_EQ(qavtest::run("ipc_helper", {service_text, "3", "count", "700", "16"}, &out), 0);
    // 10 units at first, 5 from the helper and 3 from here make 18. The file then has 16 + 18 * 16
    // = 304 bytes.
    EXPECT_EQ(out, "18\n");
    EXPECT_EQ(fs::file_size(file(700)), 16u + 18u * 16u);
    T_MemShareClose(h);
}

TEST_F(ShareTest, RemovalWhileMappedElsewhere) {
    tagHTSHARE* h = T_MemShareCreate(800, 2, 8);
    ASSERT_NE(h, nullptr);
    // Closed here so that the helper's mapping is the only one left when the segment is removed.
    T_MemShareClose(h);
    // The process id in the names keeps test runs that go on at the same time from setting each
    // other's events.
    const std::string ready = "Global\\qavtest.share." + std::to_string(getpid()) + ".ready";
    const std::string go = "Global\\qavtest.share." + std::to_string(getpid()) + ".go";
    void* ready_event = T_CreateEvent(ready.c_str(), 0, 0, 1);
    void* go_event = T_CreateEvent(go.c_str(), 0, 0, 1);
    ASSERT_NE(ready_event, nullptr);
    qavtest::Child mapper("ipc_helper", {service_text, "3", "map", "800", "8", ready, go});
    // The removal may start only after the helper has mapped the segment. Otherwise it could find
    // no mapping and delete the file right away.
    ASSERT_EQ(QavWaitForObject(ready_event, 60000), QAV_WAIT_OBJECT_0);
    // 0 means that the segment is still mapped somewhere and its file stays for now.
    EXPECT_EQ(T_MemShareRemove(800), 0);
    EXPECT_TRUE(fs::exists(file(800)));
    // The entry is gone at once; the last mapper deletes the file when it closes.
    EXPECT_EQ(T_MemShareOpen(800, 8), nullptr);
    EXPECT_EQ(T_GetLastError(), 17431u);
    QavSetEvent(go_event);
    // The helper has to end before the file is looked for, since its close is what deletes it.
    EXPECT_EQ(mapper.wait(), 0);
    EXPECT_FALSE(fs::exists(file(800)));
    QavCloseHandle(ready_event);
    QavCloseHandle(go_event);
}

TEST_F(ShareTest, DamagedFilesAreRefused) {
    struct Damage {
        const char* what;
        uint32_t key;
        const char* text;
    };
    // Each kind of damage has its own key, so one case cannot affect the next. The text tells
    // which check refused the file, as the error number is the same for all three.
    for (const Damage& d : {Damage{"header", 900, "share#8"}, Damage{"truncated", 901, "share#7"},
                            Damage{"garbage", 902, "share#8"}}) {
        tagHTSHARE* h = T_MemShareCreate(d.key, 4, 32);
        ASSERT_NE(h, nullptr);
        T_MemShareClose(h);
        if (std::strcmp(d.what, "truncated") == 0) {
            // 40 bytes keep the header of 16 and only 24 bytes of the first 32-byte unit.
            fs::resize_file(file(d.key), 40);
        } else {
            // Opened for reading and writing, because output mode alone would empty the file. The
            // stream closes at the end of this block, so the junk is written before the segment is
            // opened.
            std::fstream f(file(d.key), std::ios::binary | std::ios::in | std::ios::out);
            f.seekp(std::strcmp(d.what, "header") == 0 ? 8 : 0);
            // The header case overwrites 4 bytes at offset 8. The garbage case covers the whole
            // file: 16 + 4 * 32 = 144 bytes.
            const std::string junk(std::strcmp(d.what, "header") == 0 ? 4 : 144, '\xA5');
            f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
        }
        EXPECT_EQ(T_MemShareOpen(d.key, 32), nullptr) << d.what;
        EXPECT_EQ(T_GetLastError(), 17432u) << d.what;
        EXPECT_NE(prompt().find(d.text), std::string::npos) << d.what << " " << prompt();
        // A damaged file does not keep its segment from being removed.
        EXPECT_EQ(T_MemShareRemove(d.key), 1);
    }
}

TEST_F(ShareTest, DirectoryGrowsByPagesSeenByOtherProcesses) {
    std::vector<tagHTSHARE*> handles;
    // Enough segments that the root page cannot hold all the entries and the directory has to add
    // a page.
    for (uint32_t i = 0; i < 150; ++i) {
        tagHTSHARE* h = T_MemShareCreate(0x100000u + i, 1, 4);
        ASSERT_NE(h, nullptr) << i << " " << prompt();
        const uint32_t value = i;
        ASSERT_EQ(T_MemShareWrite(h, &value, 0, 1), 1);
        handles.push_back(h);
    }
    // Pages of the directory chain are files next to the root (K + 1 is the token table).
    EXPECT_TRUE(fs::exists(dir / ("T" + std::to_string(service + 2) + "SH")));
    std::string out;
    // Looks up the segment created last from another process, which has to find it through the
    // shared directory.
    EXPECT_EQ(
        qavtest::run("ipc_helper", {service_text, "3", "count", std::to_string(0x100000u + 149), "4"}, &out),
        0);
    EXPECT_EQ(out, "1\n");
    // All handles are closed first, since a removal returns 1 only when nothing maps the segment
    // any more.
    for (tagHTSHARE* h : handles) T_MemShareClose(h);
    for (uint32_t i = 0; i < 150; ++i) EXPECT_EQ(T_MemShareRemove(0x100000u + i), 1);
}

}  // namespace
