// The token service: attaching processes, exclusive, one-unit and all-units holds across
// processes and threads, nesting, stray calls, health, export, thread end and the holds of dead
// members given back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "qavkit.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

uint32_t fresh_key() {
    static uint32_t serial = 0;
    return 0x50000000u + (static_cast<uint32_t>(getpid()) << 8) + (++serial << 4);
}

std::string prompt() { return T_GetLastErrorPrompt(nullptr, 0); }

template <typename F>
bool eventually(F condition, int ms = 60000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

// An event pair for a helper: it sets READY once it holds, and waits for GO before releasing.
struct Signals {
    std::string ready, go;
    void* ready_event;
    void* go_event;
    Signals() {
        static int serial = 0;
        const std::string base =
            "Global\\qavtest.token." + std::to_string(getpid()) + "." + std::to_string(++serial);
        ready = base + ".ready";
        go = base + ".go";
        ready_event = T_CreateEvent(ready.c_str(), 0, 0, 1);
        go_event = T_CreateEvent(go.c_str(), 0, 0, 1);
    }
    ~Signals() {
        QavCloseHandle(ready_event);
        QavCloseHandle(go_event);
    }
    bool wait_ready() { return QavWaitForObject(ready_event, 60000) == QAV_WAIT_OBJECT_0; }
    void release() { QavSetEvent(go_event); }
};

// Runs first: no start has been attempted in the process yet.
TEST(TokenArgumentsTest, BadArgumentsAndNoService) {
    EXPECT_EQ(T_OpenToken(2, 7), 0);
    EXPECT_EQ(T_GetLastError(), 17439u);
    EXPECT_EQ(T_HoldToken(2, 7), 0);
    EXPECT_EQ(T_GetLastError(), 17443u);
    struct Case {
        int result;
        uint32_t code;
    };
    const Case cases[] = {
        {T_StartupTokenService(0, 3), 17496},
        {T_StartupTokenService(5, 0), 17496},
        {T_OpenToken(1, 5), 17496},
        {T_OpenToken(2, 0), 17496},
        {T_OpenLiteToken(0), 17496},
        {T_HoldToken(0, 1), 17496},
        {T_HoldMultipleTokens(1, 1, 0), 17496},
        {T_HoldLiteToken(0), 17496},
        {T_CheckToken(2, 0), 17496},
        {T_CorrelateTokenService(0, 0), 17496},
    };
    for (const Case& c : cases) EXPECT_LE(c.result, 0);
    EXPECT_EQ(T_CheckToken(0, 0), -1);
    EXPECT_EQ(T_GetLastError(), 17496u);
    T_ReleaseToken(2, 7);  // nothing happens
    uint32_t g = 0, i = 0;
    EXPECT_EQ(T_FreeLeakedTokens(0, &g, &i), 0);
    tagS_TokenInfo* list = reinterpret_cast<tagS_TokenInfo*>(1);
    EXPECT_EQ(T_ExportTokenService(0, &list), 0);
    EXPECT_EQ(list, nullptr);
}

class TokenTest : public ::testing::Test {
  protected:
    fs::path dir;
    uint32_t key = 0;
    std::string key_text;

    void SetUp() override {
        char pattern[] = "/tmp/qav-token-XXXXXX";
        dir = mkdtemp(pattern);
        setenv("SHARE_MEMORY_PATH", dir.c_str(), 1);
        key = fresh_key();
        key_text = std::to_string(key);
        ASSERT_EQ(T_StartupTokenService(key, 3), 1) << prompt();
    }
    void TearDown() override {
        T_CleanupTokenService();
        fs::remove_all(dir);
        unsetenv("SHARE_MEMORY_PATH");
    }
    std::vector<std::string> helper(std::vector<std::string> rest, const char* capacity = "3") const {
        rest.insert(rest.begin(), {key_text, capacity});
        return rest;
    }
};

TEST_F(TokenTest, StartingAttachingAndCapacity) {
    EXPECT_EQ(T_StartupTokenService(key, 3), 0);
    EXPECT_EQ(T_GetLastError(), 17901u);
    EXPECT_EQ(T_StartupTokenService(key + 16, 3), 0);
    EXPECT_EQ(T_GetLastError(), 17902u);
    EXPECT_EQ(qavtest::run("ipc_helper", helper({"attach"})), 0);
    EXPECT_EQ(qavtest::run("ipc_helper", helper({"attach"}, "4")), 3);  // another capacity: 17442
    EXPECT_EQ(T_CheckTokenService(0), 1);
    EXPECT_EQ(T_CheckTokenService(1), 1);
}

TEST_F(TokenTest, ExclusiveHoldIsCountedAcrossProcesses) {
    ASSERT_EQ(T_OpenToken(2, 7), 1) << prompt();
    ASSERT_EQ(T_HoldToken(2, 7), 1);
    ASSERT_EQ(T_HoldToken(2, 7), 1);
    Signals s;
    qavtest::Child other("ipc_helper", helper({"hold", "x", "2", "7", s.ready, s.go}));
    T_ReleaseToken(2, 7);
    // Still held once: the other process waits.
    EXPECT_NE(QavWaitForObject(s.ready_event, 300), QAV_WAIT_OBJECT_0);
    EXPECT_TRUE(other.running());
    T_ReleaseToken(2, 7);
    ASSERT_TRUE(s.wait_ready());
    EXPECT_EQ(T_CheckToken(2, 7), 1);
    s.release();
    EXPECT_EQ(other.wait(), 0);
    T_CloseToken(2, 7);
    EXPECT_EQ(T_CheckToken(2, 7), 0);
}

TEST_F(TokenTest, UnitsAllUnitsAndTheGate) {
    // Three one-unit holders in other processes take all N = 3 units; a fourth waits.
    std::vector<Signals> signals(5);
    std::vector<std::unique_ptr<qavtest::Child>> holders;
    for (int i = 0; i < 3; ++i) {
        holders.push_back(std::make_unique<qavtest::Child>(
            "ipc_helper", helper({"hold", "1", "3", "9", signals[i].ready, signals[i].go})));
        ASSERT_TRUE(signals[i].wait_ready()) << i;
    }
    qavtest::Child fourth("ipc_helper", helper({"hold", "1", "3", "9", signals[3].ready, signals[3].go}));
    EXPECT_NE(QavWaitForObject(signals[3].ready_event, 300), QAV_WAIT_OBJECT_0);
    signals[0].release();
    EXPECT_EQ(holders[0]->wait(), 0);
    ASSERT_TRUE(signals[3].wait_ready());
    // An all-units hold here waits until every unit holder has gone.
    ASSERT_EQ(T_OpenToken(3, 9), 1);
    std::atomic<bool> all_held{false};
    std::thread collector([&] {
        ASSERT_EQ(T_OpenToken(3, 9), 1);
        all_held = T_HoldMultipleTokens(3, 9, 1) == 1;
    });
    EXPECT_FALSE(eventually([&] { return all_held.load(); }, 300));
    signals[1].release();
    signals[2].release();
    EXPECT_EQ(holders[1]->wait(), 0);
    EXPECT_EQ(holders[2]->wait(), 0);
    EXPECT_FALSE(eventually([&] { return all_held.load(); }, 200));
    signals[3].release();
    EXPECT_EQ(fourth.wait(), 0);
    EXPECT_TRUE(eventually([&] { return all_held.load(); }));
    collector.join();
    // The collector's thread ended: its holds were given back with its tokens.
    qavtest::Child after("ipc_helper", helper({"hold", "1", "3", "9", signals[4].ready, signals[4].go}));
    ASSERT_TRUE(signals[4].wait_ready());
    signals[4].release();
    EXPECT_EQ(after.wait(), 0);
    T_CloseToken(3, 9);
}

TEST_F(TokenTest, NestedLevelsGiveBackTheirHolds) {
    ASSERT_EQ(T_OpenToken(2, 8), 1);
    ASSERT_EQ(T_HoldToken(2, 8), 1);
    ASSERT_EQ(T_OpenToken(2, 8), 1);  // depth 2
    ASSERT_EQ(T_HoldToken(2, 8), 1);
    ASSERT_EQ(T_HoldToken(2, 8), 1);
    T_CloseToken(2, 8);  // the two inner holds go, the outer one stays
    Signals s;
    qavtest::Child other("ipc_helper", helper({"hold", "x", "2", "8", s.ready, s.go}));
    EXPECT_NE(QavWaitForObject(s.ready_event, 300), QAV_WAIT_OBJECT_0);
    uint32_t g = 0, i = 0;
    EXPECT_EQ(T_FreeLeakedTokens(1, &g, &i), 1);  // resets the held token
    EXPECT_EQ(g, 2u);
    EXPECT_EQ(i, 8u);
    ASSERT_TRUE(s.wait_ready());
    s.release();
    EXPECT_EQ(other.wait(), 0);
    T_CloseToken(2, 8);
}

TEST_F(TokenTest, LimitsOfNestingAndHolds) {
    ASSERT_EQ(T_OpenToken(4, 1), 1);
    for (int i = 1; i < 64; ++i) ASSERT_EQ(T_OpenToken(4, 1), 1) << i;
    EXPECT_EQ(T_OpenToken(4, 1), 0);
    EXPECT_EQ(T_GetLastError(), 17445u);
    EXPECT_EQ(prompt(), "#5");
    for (int i = 0; i < 64; ++i) T_CloseToken(4, 1);
    EXPECT_EQ(T_CheckToken(4, 1), 0);
    struct Kind {
        int all;
        bool exclusive;
        const char* mark;
    };
    for (const Kind& k : {Kind{0, true, "#2"}, Kind{0, false, "#3"}, Kind{1, false, "#4"}}) {
        ASSERT_EQ(T_OpenLiteToken(5), 1);
        for (int i = 0; i < 255; ++i)
            ASSERT_EQ(
                k.exclusive ? T_HoldLiteToken(5) : T_HoldLiteMultipleTokens(5, static_cast<uint32_t>(k.all)),
                1);
        EXPECT_EQ(
            k.exclusive ? T_HoldLiteToken(5) : T_HoldLiteMultipleTokens(5, static_cast<uint32_t>(k.all)), 0);
        EXPECT_EQ(T_GetLastError(), 17445u);
        EXPECT_EQ(prompt(), k.mark);
        T_ResetLiteToken(5);
        T_CloseLiteToken(5);
        EXPECT_EQ(T_CheckLiteToken(5), 0);
    }
}

TEST_F(TokenTest, StrayCallsAreReported) {
    T_ReleaseToken(6, 66);
    T_CloseToken(6, 67);
    uint32_t g = 0, i = 0;
    EXPECT_EQ(T_FreeLeakedTokens(0, &g, &i), -2);
    EXPECT_EQ(g, 6u);
    EXPECT_EQ(i, 67u);
    EXPECT_EQ(T_FreeLeakedTokens(0, &g, &i), 0);
    EXPECT_EQ(T_HoldToken(6, 66), 0);
    EXPECT_EQ(T_GetLastError(), 17443u);
}

TEST_F(TokenTest, CheckAndExportSeeOtherProcesses) {
    EXPECT_EQ(T_CheckToken(7, 1), 0);  // empty table
    Signals s;
    qavtest::Child other("ipc_helper", helper({"hold", "1", "7", "1", s.ready, s.go}));
    ASSERT_TRUE(s.wait_ready());
    EXPECT_EQ(T_CheckToken(7, 1), 1);
    ASSERT_EQ(T_OpenToken(7, 2), 1);
    tagS_TokenInfo* list = nullptr;
    EXPECT_EQ(T_ExportTokenService(0, &list), 2);
    ASSERT_NE(list, nullptr);
    T_MemFree(list);
    // A process that never started the service lists the tokens and leaves the count alone.
    std::string out;
    EXPECT_EQ(qavtest::run("ipc_helper", {"-", "-", "export", key_text}, &out), 0);
    EXPECT_NE(out.find("2 "), std::string::npos) << out;
    EXPECT_NE(out.find("7.1:1"), std::string::npos) << out;
    EXPECT_EQ(qavtest::run("ipc_helper", {"-", "-", "export", std::to_string(key + 1)}, &out), 0);
    EXPECT_EQ(out.substr(0, 2), "-1") << out;
    s.release();
    EXPECT_EQ(other.wait(), 0);
    EXPECT_EQ(T_CheckToken(7, 1), 0);
    T_CloseToken(7, 2);
    // Correlating records this process as the owner.
    EXPECT_EQ(T_CorrelateTokenService(key, 0), 1);
}

TEST_F(TokenTest, ExFormsActOnAnotherThreadsRecord) {
    std::atomic<uint32_t> owner{0};
    std::atomic<bool> done{false};
    std::thread keeper([&] {
        ASSERT_EQ(T_OpenToken(2, 9), 1);
        owner = T_GetCurrentThreadID();
        while (!done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        T_CloseToken(2, 9);
    });
    ASSERT_TRUE(eventually([&] { return owner.load() != 0; }));
    // This thread has no record of its own; the keeper's record takes the hold.
    EXPECT_EQ(T_HoldMultipleTokens(2, 9, 1), 0);
    EXPECT_EQ(T_GetLastError(), 17443u);
    ASSERT_EQ(T_HoldMultipleTokensEx(owner.load(), 2, 9, 1), 1);
    Signals s;
    qavtest::Child other("ipc_helper", helper({"hold", "1", "2", "9", s.ready, s.go}));
    EXPECT_NE(QavWaitForObject(s.ready_event, 300), QAV_WAIT_OBJECT_0);
    T_ReleaseMultipleTokensEx(owner.load(), 2, 9, 1);
    ASSERT_TRUE(s.wait_ready());
    s.release();
    EXPECT_EQ(other.wait(), 0);
    done = true;
    keeper.join();
    EXPECT_EQ(T_CheckToken(2, 9), 0);
}

TEST_F(TokenTest, ThreadEndClosesItsTokens) {
    std::thread([] {
        ASSERT_EQ(T_OpenToken(8, 1), 1);
        ASSERT_EQ(T_HoldToken(8, 1), 1);
    }).join();
    ASSERT_EQ(T_OpenToken(8, 1), 1);
    std::atomic<bool> held{false};
    std::thread waiter([&] {
        ASSERT_EQ(T_OpenToken(8, 1), 1);
        held = T_HoldToken(8, 1) == 1;
        T_CloseToken(8, 1);
    });
    EXPECT_TRUE(eventually([&] { return held.load(); }));
    waiter.join();
    T_CloseToken(8, 1);
}

// Members killed with SIGKILL while holding exclusive holds, single units, all units and nested
// holds: every hold they had is given back once, so that survivors waiting for those tokens
// proceed and the units add up as if the dead had released them. The killed members' table
// references stay (only holds are given back), the table lock still works. Several rounds.
TEST_F(TokenTest, KilledMembersGiveBackTheirHolds) {
    struct Held {
        const char* kind;
        uint32_t offset;
    };
    // Per round: token +0 held exclusively, +1 by two one-unit holders, +2 by all units, +3
    // exclusively and by one unit in two nested levels, +4 by a one-unit holder and an exclusive one.
    const Held holds[] = {{"x", 0}, {"1", 1}, {"1", 1}, {"a", 2}, {"n", 3}, {"1", 4}, {"x", 4}};
    for (uint32_t round = 0; round < 3; ++round) {
        const uint32_t base = 100 + round * 10;
        std::vector<Signals> signals(std::size(holds));
        std::vector<std::unique_ptr<qavtest::Child>> members;
        for (size_t i = 0; i < std::size(holds); ++i) {
            members.push_back(std::make_unique<qavtest::Child>(
                "ipc_helper", helper({"keep", holds[i].kind, "9", std::to_string(base + holds[i].offset),
                                      signals[i].ready})));
            ASSERT_TRUE(signals[i].wait_ready()) << round << " " << i;
        }
        // A survivor already waits for the exclusive hold when its holder dies.
        Signals early;
        qavtest::Child waiter("ipc_helper",
                              helper({"hold", "x", "9", std::to_string(base), early.ready, early.go}));
        for (auto& m : members) m->kill_it();
        ASSERT_TRUE(early.wait_ready()) << round;
        early.release();
        EXPECT_EQ(waiter.wait(), 0);
        // Survivors take every token whole: the exclusive hold and all three units.
        for (uint32_t offset = 0; offset < 5; ++offset) {
            for (const char* kind : {"x", "a"}) {
                Signals s;
                qavtest::Child survivor(
                    "ipc_helper", helper({"hold", kind, "9", std::to_string(base + offset), s.ready, s.go}));
                ASSERT_TRUE(s.wait_ready()) << round << " " << offset << " " << kind;
                s.release();
                EXPECT_EQ(survivor.wait(), 0);
            }
        }
        // This process still opens, holds and closes tokens; the table lock works.
        const uint32_t mine = 200 + round;
        ASSERT_EQ(T_OpenToken(9, mine), 1) << prompt();
        ASSERT_EQ(T_HoldMultipleTokens(9, mine, 1), 1);
        T_CloseToken(9, mine);
        EXPECT_EQ(T_CheckToken(9, mine), 0);
        EXPECT_EQ(T_CheckToken(9, base), 1);  // the killed members' references stay
        EXPECT_EQ(T_CheckTokenService(0), 1);
    }
    // Given back exactly once: with N = 3 and one unit kept by a killed member, three one-unit
    // holders get in again, and a fourth waits until one of them releases.
    ASSERT_EQ(T_OpenToken(9, 300), 1);
    Signals kept;
    qavtest::Child dead("ipc_helper", helper({"keep", "1", "9", "300", kept.ready}));
    ASSERT_TRUE(kept.wait_ready());
    dead.kill_it();
    std::vector<Signals> signals(4);
    std::vector<std::unique_ptr<qavtest::Child>> live;
    for (int i = 0; i < 3; ++i) {
        live.push_back(std::make_unique<qavtest::Child>(
            "ipc_helper", helper({"hold", "1", "9", "300", signals[i].ready, signals[i].go})));
        ASSERT_TRUE(signals[i].wait_ready()) << i;
    }
    qavtest::Child fourth("ipc_helper", helper({"hold", "1", "9", "300", signals[3].ready, signals[3].go}));
    EXPECT_NE(QavWaitForObject(signals[3].ready_event, 1000), QAV_WAIT_OBJECT_0);
    signals[0].release();
    EXPECT_EQ(live[0]->wait(), 0);
    ASSERT_TRUE(signals[3].wait_ready());
    for (int i = 1; i < 4; ++i) signals[i].release();
    EXPECT_EQ(live[1]->wait(), 0);
    EXPECT_EQ(live[2]->wait(), 0);
    EXPECT_EQ(fourth.wait(), 0);
    T_CloseToken(9, 300);
}

TEST(TokenRestartTest, ServiceOfDeadMembersIsMadeAfresh) {
    char pattern[] = "/tmp/qav-token-XXXXXX";
    const fs::path dir = mkdtemp(pattern);
    setenv("SHARE_MEMORY_PATH", dir.c_str(), 1);
    const uint32_t key = fresh_key();
    const std::string key_text = std::to_string(key);
    Signals s;
    qavtest::Child member("ipc_helper", {key_text, "2", "keep", "x", "2", "5", s.ready});
    ASSERT_TRUE(s.wait_ready());
    member.kill_it();
    // The files stay after the crash; the named mutexes died with the member.
    EXPECT_TRUE(fs::exists(dir / ("T" + std::to_string(key + 1) + "SH")));
    ASSERT_EQ(T_StartupTokenService(key, 4), 1) << prompt();  // another capacity is fine: afresh
    EXPECT_EQ(T_CheckToken(2, 5), 0);
    ASSERT_EQ(T_OpenToken(2, 5), 1);
    EXPECT_EQ(T_HoldToken(2, 5), 1);  // the dead member's exclusive hold is gone with the old service
    T_CloseToken(2, 5);
    T_CleanupTokenService();
    EXPECT_FALSE(fs::exists(dir / ("T" + std::to_string(key + 1) + "SH")));
    fs::remove_all(dir);
    unsetenv("SHARE_MEMORY_PATH");
}

}  // namespace
