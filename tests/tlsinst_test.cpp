// Thread-local instances: defaults, replacement and release rules, many keys and many threads,
// enumeration, and release at thread end and process end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "qavkit.h"

namespace {

using namespace std::chrono_literals;

std::string prompt() { return T_GetLastErrorPrompt(nullptr, 0); }

// Releases seen by the counting release function, in order: (value, flag).
std::mutex g_released_lock;
std::vector<std::pair<uint64_t, int>> g_released;

void counting_release(uint64_t value, int flag) {
    std::lock_guard<std::mutex> hold(g_released_lock);
    g_released.emplace_back(value, flag);
}

std::vector<uint64_t> take_released() {
    std::lock_guard<std::mutex> hold(g_released_lock);
    std::vector<uint64_t> values;
    for (const auto& r : g_released) values.push_back(r.first);
    g_released.clear();
    return values;
}

uint64_t get(uint64_t* key) {
    uint64_t value = 0xDEAD;
    EXPECT_EQ(T_GetTLSInst(key, &value), 1);
    return value;
}

// Runs body on a fresh thread and waits for it (bounded).
template <typename F>
void on_thread(F body) {
    std::atomic<bool> done{false};
    std::thread t([&] {
        body();
        done = true;
    });
    for (int i = 0; i < 10000 && !done; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(done.load()) << "thread did not finish";
    t.join();
}

// A one-shot gate with bounded waits.
class Gate {
  public:
    void open() {
        std::lock_guard<std::mutex> hold(lock_);
        open_ = true;
        cond_.notify_all();
    }
    bool wait() {
        std::unique_lock<std::mutex> hold(lock_);
        return cond_.wait_for(hold, 10s, [&] { return open_; });
    }

  private:
    std::mutex lock_;
    std::condition_variable cond_;
    bool open_ = false;
};

class TLSInstTest : public ::testing::Test {
  protected:
    void SetUp() override {
        take_released();
        T_ClearError();
    }
};

TEST_F(TLSInstTest, DefaultsUntilSetAndPerThreadValues) {
    static uint64_t key = 77;
    EXPECT_EQ(get(&key), 77u);
    on_thread([] {
        EXPECT_EQ(get(&key), 77u);
        ASSERT_EQ(T_SetTLSInst(&key, 5, nullptr), 1);
        EXPECT_EQ(get(&key), 5u);
        EXPECT_EQ(T_GetTLSInstPtr(&key), reinterpret_cast<void*>(5));
        on_thread([] { EXPECT_EQ(get(&key), 77u); });
        key = 78;  // the default moves, the instance does not
        EXPECT_EQ(get(&key), 5u);
    });
    EXPECT_EQ(get(&key), 78u);
    key = 77;
}

TEST_F(TLSInstTest, ArgumentErrors) {
    static uint64_t key = 1;
    static uint64_t value = 0;
    struct Case {
        const char* name;
        bool (*call)();
        const char* mark;
    } cases[] = {
        {"set null key", [] { return T_SetTLSInst(nullptr, 1, nullptr) == 0; }, "#50"},
        {"get null key", [] { return T_GetTLSInst(nullptr, &value) == 0; }, "#51"},
        {"get null value", [] { return T_GetTLSInst(&key, nullptr) == 0; }, "#51"},
        {"get pointer null key",
         [] { return T_GetTLSInstPtr(nullptr) == reinterpret_cast<void*>(~uintptr_t{0}); }, "#52"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        T_ClearError();
        EXPECT_TRUE(c.call());
        EXPECT_EQ(T_GetLastError(), 17496u);
        EXPECT_EQ(prompt(), c.mark);  // the mark alone, without a location
    }
    T_EnumTLSInst(nullptr, [](uint64_t) { return 0; });
    T_EnumTLSInst(&key, nullptr);
}

TEST_F(TLSInstTest, ReplacementAndRemovalRelease) {
    static uint64_t key = 0;
    struct Step {
        const char* what;
        uint64_t value;
        PFN_TLSRelease release;
        std::vector<uint64_t> released;  // by this step
    } steps[] = {
        {"first value", 10, counting_release, {}},
        {"same value again", 10, counting_release, {}},
        {"replacement releases the old value", 11, counting_release, {10}},
        {"replacement by a value without release function", 12, nullptr, {11}},
        {"same value without release function", 12, nullptr, {}},
        {"zero value with release function", 0, counting_release, {}},
        {"zero is never handed to a release function", 13, counting_release, {}},
    };
    on_thread([&] {
        for (const Step& s : steps) {
            SCOPED_TRACE(s.what);
            ASSERT_EQ(T_SetTLSInst(&key, s.value, s.release), 1);
            EXPECT_EQ(get(&key), s.value);
            EXPECT_EQ(take_released(), s.released);
        }
        uint32_t id = 0;
        T_FreeTLSInst(&key, &id);
        EXPECT_EQ(id, static_cast<uint32_t>(gettid()));
        EXPECT_EQ(take_released(), std::vector<uint64_t>{13});
        EXPECT_EQ(get(&key), 0u);
        T_FreeTLSInst(&key, nullptr);  // no instance any more: nothing happens
        EXPECT_TRUE(take_released().empty());
    });
    EXPECT_TRUE(take_released().empty());
}

TEST_F(TLSInstTest, MemFreeReleaseFreesReplacedAndRemainingBlocks) {
    static uint64_t key = 0;
    on_thread([] {
        for (int i = 0; i < 3; ++i) {
            void* block = T_MemAlloc(64, 1);
            ASSERT_NE(block, nullptr);
            ASSERT_EQ(T_SetTLSInst(&key, reinterpret_cast<uintptr_t>(block), QAV_TLS_RELEASE_MEMFREE), 1);
            EXPECT_EQ(T_GetTLSInstPtr(&key), block);
            // The same block again frees nothing (a leak checker or a use below would show it).
            ASSERT_EQ(T_SetTLSInst(&key, reinterpret_cast<uintptr_t>(block), QAV_TLS_RELEASE_MEMFREE), 1);
            static_cast<char*>(block)[0] = 1;
        }
    });  // the last block goes with the thread
}

TEST_F(TLSInstTest, ManyKeysSpillIntoFurtherTables) {
    constexpr int kKeys = 70;  // three tables
    static uint64_t keys[kKeys];
    for (int i = 0; i < kKeys; ++i) keys[i] = 1000 + i;
    on_thread([] {
        for (int i = 0; i < kKeys; ++i) ASSERT_EQ(T_SetTLSInst(&keys[i], i, counting_release), 1);
        for (int i = 0; i < kKeys; ++i) EXPECT_EQ(get(&keys[i]), static_cast<uint64_t>(i));
        // Remove from the first, second and third tables; the others stay in place.
        const int removed[] = {0, 5, 31, 32, 40, 69};
        for (int r : removed) T_FreeTLSInst(&keys[r], nullptr);
        std::vector<uint64_t> want(std::begin(removed), std::end(removed));
        want.erase(want.begin());  // value 0 is not handed to a release function
        EXPECT_EQ(take_released(), want);
        for (int i = 0; i < kKeys; ++i) {
            const bool gone = std::find(std::begin(removed), std::end(removed), i) != std::end(removed);
            EXPECT_EQ(get(&keys[i]), gone ? 1000u + i : static_cast<uint64_t>(i)) << i;
        }
        // Freed positions are reused.
        for (int r : removed) ASSERT_EQ(T_SetTLSInst(&keys[r], 500 + r, counting_release), 1);
        for (int r : removed) EXPECT_EQ(get(&keys[r]), 500u + r);
    });
    std::vector<uint64_t> released = take_released();
    EXPECT_EQ(released.size(), static_cast<size_t>(kKeys));
    std::sort(released.begin(), released.end());
    EXPECT_EQ(std::adjacent_find(released.begin(), released.end()), released.end());
}

TEST_F(TLSInstTest, ThreadEndReleasesLastToFirst) {
    static uint64_t keys[3] = {0, 0, 0};
    {
        std::lock_guard<std::mutex> hold(g_released_lock);
        g_released.clear();
    }
    on_thread([] {
        for (int i = 0; i < 3; ++i) ASSERT_EQ(T_SetTLSInst(&keys[i], 100 + i, counting_release), 1);
    });
    std::lock_guard<std::mutex> hold(g_released_lock);
    const std::vector<std::pair<uint64_t, int>> want = {{102, 0}, {101, 0}, {100, 0}};
    EXPECT_EQ(g_released, want);
    g_released.clear();
}

// Forty keys fill one table and start a second; release runs in the reverse order of setting
// across both tables, and a replaced value keeps its key's place.
TEST_F(TLSInstTest, ReleaseIsTheReverseOfSettingAcrossTables) {
    constexpr int kKeys = 40;
    static uint64_t keys[kKeys];
    std::vector<uint64_t> want;
    for (int i = kKeys - 1; i >= 0; --i) want.push_back(i == 35 ? 1035 : 100 + i);
    struct Ending {
        const char* name;
        bool free_all;  // T_FreeTLSInst (null) on the thread, else the thread's end
    } endings[] = {{"thread end", false}, {"free all", true}};
    for (const Ending& e : endings) {
        SCOPED_TRACE(e.name);
        on_thread([&] {
            for (int i = 0; i < kKeys; ++i) ASSERT_EQ(T_SetTLSInst(&keys[i], 100 + i, counting_release), 1);
            ASSERT_EQ(T_SetTLSInst(&keys[35], 1035, counting_release), 1);
            EXPECT_EQ(take_released(), std::vector<uint64_t>{135});
            if (e.free_all) {
                T_FreeTLSInst(nullptr, nullptr);
                EXPECT_EQ(take_released(), want);
            }
        });
        EXPECT_EQ(take_released(), e.free_all ? std::vector<uint64_t>{} : want);
    }
}

TEST_F(TLSInstTest, FreeAllGivesTheSlotBack) {
    static uint64_t a = 1, b = 2;
    on_thread([] {
        uint32_t id = 0;
        T_FreeTLSInst(nullptr, &id);  // no slot yet: only the id
        EXPECT_EQ(id, static_cast<uint32_t>(gettid()));
        ASSERT_EQ(T_SetTLSInst(&a, 10, counting_release), 1);
        ASSERT_EQ(T_SetTLSInst(&b, 20, counting_release), 1);
        id = 0;
        T_FreeTLSInst(nullptr, &id);
        EXPECT_EQ(id, static_cast<uint32_t>(gettid()));
        EXPECT_EQ(take_released(), (std::vector<uint64_t>{20, 10}));
        EXPECT_EQ(get(&a), 1u);
        EXPECT_EQ(get(&b), 2u);
        int visits = 0;
        static int* counter;
        counter = &visits;
        T_EnumTLSInst(&a, [](uint64_t) { return ++*counter, 0; });
        EXPECT_EQ(visits, 0);
        // The thread can set again after giving its slot back.
        ASSERT_EQ(T_SetTLSInst(&a, 11, counting_release), 1);
        EXPECT_EQ(get(&a), 11u);
    });
    EXPECT_EQ(take_released(), std::vector<uint64_t>{11});
}

// Forty threads hold an instance of one key at once (two registry blocks); each reads its own,
// enumeration sees every one of them, and all are released when the threads end.
TEST_F(TLSInstTest, ManyThreadsAndEnumeration) {
    constexpr int kThreads = 40;
    static uint64_t key = 9999;
    Gate all_set, finish;
    std::atomic<int> ready{0};
    std::atomic<int> own_ok{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            if (T_SetTLSInst(&key, 1 + i, counting_release) != 1) return;
            if (++ready == kThreads) all_set.open();
            if (!finish.wait()) return;
            uint64_t value = 0;
            if (T_GetTLSInst(&key, &value) == 1 && value == static_cast<uint64_t>(1 + i)) ++own_ok;
        });
    }
    const bool gathered = all_set.wait();
    static std::multiset<uint64_t> seen;
    seen.clear();
    if (gathered) T_EnumTLSInst(&key, [](uint64_t v) { return seen.insert(v), 0; });
    static int visits;
    visits = 0;
    if (gathered) T_EnumTLSInst(&key, [](uint64_t) { return ++visits >= 3 ? 1 : 0; });
    finish.open();
    for (auto& t : threads) t.join();
    ASSERT_TRUE(gathered);
    EXPECT_EQ(own_ok.load(), kThreads);
    std::multiset<uint64_t> want;
    for (int i = 0; i < kThreads; ++i) want.insert(1 + i);
    EXPECT_EQ(seen, want);
    EXPECT_EQ(visits, 3);  // a non-zero visitor result stops the walk
    std::vector<uint64_t> released = take_released();
    EXPECT_EQ(std::multiset<uint64_t>(released.begin(), released.end()), want);
    visits = 0;
    T_EnumTLSInst(&key, [](uint64_t) { return ++visits, 0; });
    EXPECT_EQ(visits, 0);
    EXPECT_EQ(get(&key), 9999u);
}

// Enumeration runs while other threads replace, remove and end: a visitor only ever sees values
// that were set for its key.
TEST_F(TLSInstTest, EnumerationDuringChanges) {
    static uint64_t mine = 0, other = 0;
    constexpr uint64_t kMineBase = 1u << 20, kOtherBase = 2u << 20;
    constexpr int kWorkers = 4, kRounds = 50000;
    // Workers park with a value of their own set once their changes are done, so the last
    // enumeration has something to visit however the threads were scheduled.
    std::atomic<int> parked{0};
    std::atomic<bool> release{false};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            for (int round = 0; round < kRounds; ++round) {
                const uint64_t n = static_cast<uint64_t>(w * kRounds + round);
                T_SetTLSInst(&other, kOtherBase + n, nullptr);
                T_SetTLSInst(&mine, kMineBase + n, nullptr);
                if (round % 3 == 0) T_FreeTLSInst(&other, nullptr);  // moves mine into other's place
                if (round % 7 == 0) T_FreeTLSInst(nullptr, nullptr);
            }
            T_SetTLSInst(&mine, kMineBase + static_cast<uint64_t>(w), nullptr);
            ++parked;
            while (!release) std::this_thread::yield();
        });
    }
    static std::atomic<int> bad, visited;
    bad = 0;
    visited = 0;
    const auto visit = [](uint64_t v) {
        ++visited;
        if (v < kMineBase || v >= kOtherBase) ++bad;
        return 0;
    };
    while (parked < kWorkers) T_EnumTLSInst(&mine, visit);
    visited = 0;
    T_EnumTLSInst(&mine, visit);
    release = true;
    for (auto& t : workers) t.join();
    EXPECT_GE(visited.load(), kWorkers);
    EXPECT_EQ(bad.load(), 0);
}

// At process end the registry closes for good: the ending thread's instances are released, and a
// thread still running is refused with 17453.
std::atomic<bool> g_refused{false};
uint64_t g_exit_key = 0, g_late_key = 0;

void exit_with_instances() {
    std::thread([] {
        for (int i = 0; i < 20000; ++i) {
            if (T_SetTLSInst(&g_late_key, 1, nullptr) == 0) {
                g_refused =
                    T_GetLastError() == QAV_ERR_TLS_CLOSED && *T_GetLastErrorPrompt(nullptr, 0) == '\0';
                return;
            }
            std::this_thread::sleep_for(1ms);
        }
    }).detach();
    T_SetTLSInst(&g_exit_key, 1, [](uint64_t, int) {
        for (int i = 0; i < 10000 && !g_refused; ++i) std::this_thread::sleep_for(1ms);
        std::fprintf(stderr, "released; running thread refused: %s\n", g_refused ? "yes" : "no");
    });
    std::exit(0);
}

TEST(TLSInstExit, RegistryClosesAtProcessEnd) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exit_with_instances(), ::testing::ExitedWithCode(0), "released; running thread refused: yes");
}

}  // namespace
