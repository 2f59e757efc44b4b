// Critical mutexes and events: creation rules, recursion, abandonment, protection, counted
// signals, pulses, time-outs, predicates and the ignore switch.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "qavkit.h"

namespace {

using namespace std::chrono_literals;

// Copies the returned text into a std::string at once, so a later library call in the same test
// cannot change what was read.
std::string prompt() { return T_GetLastErrorPrompt(nullptr, 0); }
// A failure recorded with this module's location: "{line@critex}" and then the text.
bool located_prompt(const std::string& text) {
    // regex_match must cover the whole prompt: for the text "#200", "{57@critex}#200" passes,
    // while "#200" alone or "{57@critex}#2001" does not. The text is pasted into the pattern, so a
    // character such as '.' or '(' in it would act as regex syntax.
    return std::regex_match(prompt(), std::regex("\\{[0-9]+@critex\\}" + text));
}

// Compares raw bytes, padding included, so a record has to be cleared with memset before use for
// this check to mean anything.
bool all_zero(const void* record, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(record);
    for (size_t i = 0; i < size; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

// Polls a condition for up to 10 seconds.
template <typename F>
bool eventually(F condition) {
    // Each round sleeps at least 1 ms, so 10000 rounds take 10 seconds or somewhat more on a
    // loaded machine.
    for (int i = 0; i < 10000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(1ms);
    }
    // One last look, so that a condition that came true during the final sleep still counts.
    return condition();
}

// The kernel's view of a thread: 'S' while it sleeps in a wait.
char thread_state(pid_t tid) {
    // The entry disappears when the thread ends; fopen then fails and the caller gets '?', which
    // never counts as asleep.
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return '?';
    char buffer[512] = "";
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, file);
    std::fclose(file);
    const std::string text(buffer, n);
    // The line has the form "12 (name) S ...", and the name may itself hold spaces or parentheses.
    // Searching for the last ')' gets past it: in "12 (a) b) S 1" the match is at 8 and the state
    // at 10.
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : '?';
}

// True once the thread has gone to sleep in the call it is making (announced by calling) and
// stays asleep for three looks in a row; false as soon as done shows that the call returned.
bool asleep_in_call(const std::atomic<pid_t>& tid, const std::atomic<bool>& calling,
                    const std::atomic<bool>& done) {
    // Counts looks in a row, because a single 'S' can also be a short sleep on the way into the
    // call; one look that finds the thread awake starts the count again.
    int quiet = 0;
    for (int i = 0; i < 10000 && !done; ++i) {
        // calling is tested first, since tid is still 0 until the thread has stored it.
        const bool asleep = calling && thread_state(tid) == 'S';
        quiet = asleep ? quiet + 1 : 0;
        // done is read once more because the thread may have returned after the last look.
        if (quiet >= 3) return !done;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// A thread started now that holds and releases the mutex; finished() tells whether it got it,
// blocked() whether it is kept waiting in the hold.
class Contender {
  public:
    // The thread is detached and owns its own reference to the state, so a Contender may be
    // destroyed while its thread is still blocked. The mutex is captured as a bare pointer: it
    // must stay alive until the thread has finished with it.
    explicit Contender(tagCRITMUTEX* mutex) : state_(std::make_shared<State>()) {
        auto state = state_;
        std::thread([state, mutex] {
            // Stored before calling, so whoever sees calling as true also reads a valid tid.
            state->tid = gettid();
            state->calling = true;
            const int held = T_HoldCritMutex(mutex);
            // held is stored and the mutex released before done is set. A reader that sees done
            // therefore gets the final result and knows that the thread has let go again.
            state->held = held;
            if (held) T_ReleaseCritMutex(mutex);
            state->done = true;
        }).detach();
    }
    bool finished() const { return state_->done.load(); }
    bool blocked() const { return asleep_in_call(state_->tid, state_->calling, state_->done); }
    // Waits up to 10 seconds for the thread to finish, then asks for a successful hold; a hold
    // that returned 0 also finishes but does not count.
    bool got_it() {
        return eventually([&] { return finished(); }) && state_->held.load() == 1;
    }

  private:
    struct State {
        std::atomic<pid_t> tid{0};
        std::atomic<bool> calling{false};
        std::atomic<bool> done{false};
        std::atomic<int> held{0};
    };
    std::shared_ptr<State> state_;
};

// True when another thread can hold the mutex now (it is not held by this thread or any other).
bool free_for_others(tagCRITMUTEX* mutex) { return Contender(mutex).got_it(); }

// Turns the parameter into the last part of the test name, for example
// "Kinds/CritMutexTest.RecursiveForItsOwner/Kernel" for 0.
std::string kind_name(const ::testing::TestParamInfo<int>& param) {
    return param.param != 0 ? "InProcess" : "Kernel";
}

// Runs each test once per mutex kind; the parameter goes straight into the second argument of
// T_CreateCritMutex.
class CritMutexTest : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        // Creation leaves an already created record as it is, so the record must start out as
        // zeros and not as whatever the memory held.
        std::memset(&mutex_, 0, sizeof mutex_);
        ASSERT_EQ(T_CreateCritMutex(&mutex_, GetParam()), 1);
    }
    void TearDown() override {
        // With state -1 the close below would leave the record untouched, as
        // ProtectedSurvivesCloseAndCloseZeroFills shows.
        if (mutex_.state == -1) mutex_.state = 1;  // let the test release what it protected
        T_CloseCritMutex(&mutex_);
    }
    tagCRITMUTEX mutex_;
};

INSTANTIATE_TEST_SUITE_P(Kinds, CritMutexTest, ::testing::Values(1, 0), kind_name);

TEST_P(CritMutexTest, CreatedRecordAndRecreation) {
    EXPECT_EQ(mutex_.state, 1);
    // Only the kernel kind (parameter 0) has a handle; the in-process kind leaves it null.
    EXPECT_EQ(mutex_.handle != nullptr, GetParam() == 0);
    // Creating again while held changes nothing: the hold stays in force.
    ASSERT_EQ(T_HoldCritMutex(&mutex_), 1);
    // Copied after the hold, so a second create that reset the record, or switched it to the other
    // kind, would show up in the memcmp.
    const tagCRITMUTEX before = mutex_;
    EXPECT_EQ(T_CreateCritMutex(&mutex_, GetParam()), 1);
    EXPECT_EQ(T_CreateCritMutex(&mutex_, !GetParam()), 1);
    EXPECT_EQ(std::memcmp(&before, &mutex_, sizeof mutex_), 0);
    Contender other(&mutex_);
    EXPECT_TRUE(other.blocked()) << "the hold stays in force";
    T_ReleaseCritMutex(&mutex_);
    EXPECT_TRUE(other.got_it());
}

TEST_P(CritMutexTest, RecursiveForItsOwner) {
    // Three holds need three releases: after two of them the contender must still be blocked, and
    // only the third lets it in.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(T_HoldCritMutex(&mutex_), 1);
    Contender other(&mutex_);
    ASSERT_TRUE(other.blocked());
    for (int i = 0; i < 2; ++i) T_ReleaseCritMutex(&mutex_);
    EXPECT_TRUE(other.blocked()) << "one hold is still in force";
    T_ReleaseCritMutex(&mutex_);
    EXPECT_TRUE(other.got_it());
}

TEST_P(CritMutexTest, ProtectedSurvivesCloseAndCloseZeroFills) {
    T_ProtectCritMutex(&mutex_);
    EXPECT_EQ(mutex_.state, -1);
    T_CloseCritMutex(&mutex_);
    EXPECT_EQ(mutex_.state, -1);
    // The record must still work after the refused close, not just look unchanged.
    ASSERT_EQ(T_HoldCritMutex(&mutex_), 1);
    T_ReleaseCritMutex(&mutex_);
    EXPECT_TRUE(free_for_others(&mutex_));

    // Setting the state back by hand lifts the protection, so this close takes effect and the
    // zeroed record can be created again.
    mutex_.state = 1;
    T_CloseCritMutex(&mutex_);
    EXPECT_TRUE(all_zero(&mutex_, sizeof mutex_));
    ASSERT_EQ(T_CreateCritMutex(&mutex_, GetParam()), 1);
    EXPECT_TRUE(free_for_others(&mutex_));
}

TEST(CritMutex, NullAndUncreated) {
    tagCRITMUTEX zero;
    std::memset(&zero, 0, sizeof zero);
    // A null mutex stands for "no locking": create and hold report success and the other calls
    // return quietly. A zeroed record is different, as its hold fails.
    EXPECT_EQ(T_CreateCritMutex(nullptr, 1), 1);
    EXPECT_EQ(T_HoldCritMutex(nullptr), 1);
    T_ReleaseCritMutex(nullptr);
    T_CloseCritMutex(nullptr);
    T_ProtectCritMutex(nullptr);

    T_ClearError();
    EXPECT_EQ(T_HoldCritMutex(&zero), 0);
    EXPECT_EQ(T_GetLastError(), QAV_ERR_ARGUMENT);
    EXPECT_TRUE(located_prompt("#200")) << prompt();
    // On an uncreated record these three must write nothing; a protect that stored -1 would break
    // the all_zero check.
    T_ReleaseCritMutex(&zero);
    T_ProtectCritMutex(&zero);
    T_CloseCritMutex(&zero);
    EXPECT_TRUE(all_zero(&zero, sizeof zero));
}

TEST(CritMutex, KernelKindAbandonedByEndedOwnerCountsAsHeld) {
    tagCRITMUTEX mutex;
    std::memset(&mutex, 0, sizeof mutex);
    ASSERT_EQ(T_CreateCritMutex(&mutex, 0), 1);
    // The join makes sure the owner has really ended before this thread tries the hold. An ASSERT
    // in the lambda leaves only the lambda.
    std::thread([&] {
        ASSERT_EQ(T_HoldCritMutex(&mutex), 1);
        ASSERT_EQ(T_HoldCritMutex(&mutex), 1);  // ends holding it twice
    }).join();
    T_ClearError();
    // The hold count starts afresh for the new owner: although the ended thread held the mutex
    // twice, one release here is enough.
    ASSERT_EQ(T_HoldCritMutex(&mutex), 1);
    EXPECT_EQ(T_GetLastError(), 0u);
    T_ReleaseCritMutex(&mutex);
    EXPECT_TRUE(free_for_others(&mutex)) << "one release gives an abandoned mutex back";
    T_CloseCritMutex(&mutex);
}

// ---- events ----

class CritEventTest : public ::testing::TestWithParam<int> {
  protected:
    // The parameter selects the mutex kind only; the event is the counting one (second argument 0)
    // in both runs. Errors are cleared last, so that a test sees only those of its own calls.
    void SetUp() override {
        std::memset(&mutex_, 0, sizeof mutex_);
        std::memset(&event_, 0, sizeof event_);
        ASSERT_EQ(T_CreateCritMutex(&mutex_, GetParam()), 1);
        ASSERT_EQ(T_CreateCritEvent(&event_, 0), 1);
        T_ClearError();
    }
    void TearDown() override {
        T_CloseCritEvent(&event_);
        T_CloseCritMutex(&mutex_);
    }
    tagCRITMUTEX mutex_;
    tagCRITEVENT event_;
};

INSTANTIATE_TEST_SUITE_P(Kinds, CritEventTest, ::testing::Values(1, 0), kind_name);

TEST_P(CritEventTest, SendsWithoutWaiterAreCountedAndConsumedOnce) {
    // Raise is called without the mutex, send with the mutex held. Each adds one signal, so
    // pending reaches 2 with nobody waiting.
    ASSERT_EQ(T_RaiseCritEvent(&event_, &mutex_), 1);
    ASSERT_EQ(T_HoldCritMutex(&mutex_), 1);
    ASSERT_EQ(T_SendCritEvent(&event_, &mutex_), 1);  // releases the mutex
    EXPECT_EQ(event_.pending, 2u);
    EXPECT_TRUE(free_for_others(&mutex_));
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(T_WaitCritEvent(&event_, &mutex_, 10000), 1);
        // Gives 1 after the first wait and 0 after the second. Each successful wait returns
        // holding the mutex, hence the release that follows.
        EXPECT_EQ(event_.pending, 1u - i);
        T_ReleaseCritMutex(&mutex_);
    }
    // Both signals are used up: the next wait times out, leaving the mutex free.
    EXPECT_EQ(T_WaitCritEvent(&event_, &mutex_, 30), 0);
    EXPECT_EQ(T_GetLastError(), QAV_ERR_WAIT_TIMEOUT);
    EXPECT_EQ(prompt(), "WaitEvent");  // a time-out is recorded without a location
    EXPECT_TRUE(free_for_others(&mutex_));
}

TEST_P(CritEventTest, UnlimitedWaitBlocksUntilSend) {
    std::atomic<int> result{-1};
    std::atomic<pid_t> tid{0};
    std::atomic<bool> calling{false}, done{false};
    std::thread waiter([&] {
        tid = gettid();
        calling = true;
        // A time-out of 0 means no limit. The result is stored before the mutex is released, and
        // done comes last.
        result = T_WaitCritEvent(&event_, &mutex_, 0);
        if (result == 1) T_ReleaseCritMutex(&mutex_);
        done = true;
    });
    EXPECT_TRUE(asleep_in_call(tid, calling, done)) << "returned without a send: " << result.load();
    EXPECT_EQ(result.load(), -1);
    ASSERT_EQ(T_RaiseCritEvent(&event_, &mutex_), 1);
    // Polling before the join makes a lost wake-up fail the test after about 10 seconds instead of
    // hanging in join.
    ASSERT_TRUE(eventually([&] { return result.load() != -1; }));
    waiter.join();
    EXPECT_EQ(result.load(), 1);
    EXPECT_EQ(event_.pending, 0u);
    EXPECT_TRUE(free_for_others(&mutex_));
}

TEST_P(CritEventTest, SuccessfulWaitHoldsTheMutexCheckReleasesIt) {
    struct Case {
        const char* name;
        int (*wait)(tagCRITEVENT*, tagCRITMUTEX*, uint32_t);
        bool held;
    } cases[] = {{"wait", T_WaitCritEvent, true}, {"check", T_CheckCritEvent, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(T_RaiseCritEvent(&event_, &mutex_), 1);
        ASSERT_EQ(c.wait(&event_, &mutex_, 10000), 1);
        // Started after the call returned, so it shows who holds the mutex at that moment. After a
        // check it must succeed without any release by this thread.
        Contender other(&mutex_);
        if (c.held) {
            EXPECT_TRUE(other.blocked()) << "the wait returned with the mutex held";
            T_ReleaseCritMutex(&mutex_);
        }
        EXPECT_TRUE(other.got_it());
    }
}

int predicate_true(void*) { return 1; }
// Reads a plain int without synchronisation of its own, so it depends on being evaluated with the
// mutex held.
int predicate_flag(void* flag) { return *static_cast<int*>(flag); }

TEST_P(CritEventTest, PredicateWaits) {
    // Already true: returns at once with the mutex held, consuming one pending signal if any.
    ASSERT_EQ(T_RaiseCritEvent(&event_, &mutex_), 1);
    ASSERT_EQ(T_RaiseCritEvent(&event_, &mutex_), 1);
    // Two signals are pending at the start. The first two waits take one each, and the third
    // succeeds on the predicate alone with the count staying at 0.
    for (uint64_t want : {1u, 0u, 0u}) {
        ASSERT_EQ(T_WaitCritEventEx(&event_, &mutex_, 10000, predicate_true, nullptr), 1);
        EXPECT_EQ(event_.pending, want);
        T_ReleaseCritMutex(&mutex_);
    }
    // Becomes true under the mutex, announced by a send.
    static int flag;
    flag = 0;
    std::atomic<int> result{-1};
    std::thread waiter([&] {
        result = T_WaitCritEventEx(&event_, &mutex_, 10000, predicate_flag, &flag);
        if (result == 1) T_ReleaseCritMutex(&mutex_);
    });
    // The flag changes under the mutex and the send then releases it. The waiter either finds the
    // flag set on arrival or is woken by the send, so it does not matter which thread gets there
    // first.
    ASSERT_EQ(T_HoldCritMutex(&mutex_), 1);
    flag = 1;
    ASSERT_EQ(T_SendCritEvent(&event_, &mutex_), 1);
    waiter.join();
    EXPECT_EQ(result.load(), 1);
    // A false predicate still times out.
    flag = 0;
    EXPECT_EQ(T_WaitCritEventEx(&event_, &mutex_, 30, predicate_flag, &flag), 0);
    EXPECT_EQ(T_GetLastError(), QAV_ERR_WAIT_TIMEOUT);
    EXPECT_TRUE(free_for_others(&mutex_));
}

// Every send releases exactly one wait, whichever of blocked and arriving waiters takes it.
TEST_P(CritEventTest, ProducersAndConsumersMatchOneToOne) {
    // kSends must divide evenly by kProducers (4000 / 2 = 2000 each), or the total the test waits
    // for would not be reached.
    constexpr int kProducers = 2, kConsumers = 3, kSends = 4000;
    // Plain ints guarded by the mutex. Being static, they keep their values between the runs for
    // the two mutex kinds, hence the reset.
    static int consumed, stop_consumed, stop;
    consumed = stop_consumed = stop = 0;
    std::vector<std::thread> threads;
    for (int c = 0; c < kConsumers; ++c) {
        threads.emplace_back([&] {
            for (;;) {
                // A failed wait does not hold the mutex, so the consumer leaves without a release.
                if (T_WaitCritEvent(&event_, &mutex_, 10000) != 1) return;
                const bool last = stop != 0;
                ++(last ? stop_consumed : consumed);
                T_ReleaseCritMutex(&mutex_);
                if (last) return;
            }
        });
    }
    for (int p = 0; p < kProducers; ++p)
        threads.emplace_back([&] {
            for (int i = 0; i < kSends / kProducers; ++i) T_RaiseCritEvent(&event_, &mutex_);
        });
    const bool all = eventually([&] {
        // The consumers write the counter under the mutex, so each look takes it too.
        T_HoldCritMutex(&mutex_);
        const bool done = consumed == kSends;
        T_ReleaseCritMutex(&mutex_);
        return done;
    });
    T_HoldCritMutex(&mutex_);
    // These checks are EXPECTs so that a failure still goes on to set stop, wake the consumers and
    // join the threads.
    EXPECT_TRUE(all);
    EXPECT_EQ(consumed, kSends);
    EXPECT_EQ(event_.pending, 0u);
    stop = 1;
    T_ReleaseCritMutex(&mutex_);
    // One signal for each consumer: each takes one, sees stop and leaves. A stray wake-up or a
    // lost signal would make stop_consumed differ from 3 or leave a count pending.
    for (int c = 0; c < kConsumers; ++c) T_RaiseCritEvent(&event_, &mutex_);
    for (auto& t : threads) t.join();
    EXPECT_EQ(consumed, kSends);
    EXPECT_EQ(stop_consumed, kConsumers);
    EXPECT_EQ(event_.pending, 0u);
}

TEST(CritEvent, PulseReleasesOnlyCurrentWaiters) {
    tagCRITMUTEX mutex;
    tagCRITEVENT event;
    std::memset(&mutex, 0, sizeof mutex);
    std::memset(&event, 0, sizeof event);
    ASSERT_EQ(T_CreateCritMutex(&mutex, 1), 1);
    ASSERT_EQ(T_CreateCritEvent(&event, 1), 1);
    EXPECT_EQ(event.manual_reset, 1);
    // A pulse with nobody waiting is not remembered.
    ASSERT_EQ(T_RaiseCritEvent(&event, &mutex), 1);
    EXPECT_EQ(event.pending, 0u);
    EXPECT_EQ(T_WaitCritEvent(&event, &mutex, 30), 0);
    EXPECT_EQ(T_GetLastError(), QAV_ERR_WAIT_TIMEOUT);

    std::atomic<pid_t> tids[2] = {0, 0};
    std::atomic<int> results[2] = {-1, -1};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i)
        waiters.emplace_back([&, i] {
            tids[i] = gettid();
            results[i] = T_WaitCritEvent(&event, &mutex, 20000);
            if (results[i] == 1) T_ReleaseCritMutex(&mutex);
        });
    // Both are asleep in the wait once the kernel reports them sleeping twice in a row.
    int quiet = 0;
    // The pulse must come when both threads are already waiting, since it is not kept for
    // latecomers. Three looks in a row with both asleep stand for that.
    ASSERT_TRUE(eventually([&] {
        const bool asleep =
            tids[0] != 0 && tids[1] != 0 && thread_state(tids[0]) == 'S' && thread_state(tids[1]) == 'S';
        quiet = asleep ? quiet + 1 : 0;
        return quiet >= 3;
    }));
    ASSERT_EQ(T_RaiseCritEvent(&event, &mutex), 1);
    // The 10 second poll is shorter than the 20 second wait, so a missed pulse fails here before
    // the waiters time out.
    ASSERT_TRUE(eventually([&] { return results[0] != -1 && results[1] != -1; }));
    for (auto& t : waiters) t.join();
    EXPECT_EQ(results[0].load(), 1);
    EXPECT_EQ(results[1].load(), 1);
    // A late waiter finds nothing left over.
    EXPECT_EQ(T_WaitCritEvent(&event, &mutex, 30), 0);
    EXPECT_EQ(T_GetLastError(), QAV_ERR_WAIT_TIMEOUT);
    EXPECT_TRUE(free_for_others(&mutex));

    T_ClearError();
    // A predicate wait is refused for the manual-reset kind, even with a predicate that is already
    // true, and the mutex is left free.
    EXPECT_EQ(T_WaitCritEventEx(&event, &mutex, 30, predicate_true, nullptr), 0);
    EXPECT_TRUE(located_prompt("#205")) << prompt();
    EXPECT_TRUE(free_for_others(&mutex));
    T_CloseCritEvent(&event);
    EXPECT_TRUE(all_zero(&event, sizeof event));
    T_CloseCritMutex(&mutex);
}

TEST(CritEvent, ArgumentErrors) {
    tagCRITMUTEX mutex, zero_mutex;
    tagCRITEVENT event, zero_event;
    std::memset(&mutex, 0, sizeof mutex);
    std::memset(&zero_mutex, 0, sizeof zero_mutex);
    std::memset(&event, 0, sizeof event);
    std::memset(&zero_event, 0, sizeof zero_event);
    ASSERT_EQ(T_CreateCritMutex(&mutex, 1), 1);
    ASSERT_EQ(T_CreateCritEvent(&event, 0), 1);
    // Creating again keeps the event and its count.
    ASSERT_EQ(T_RaiseCritEvent(&event, &mutex), 1);
    // Taken with one signal pending, so the comparison covers the count as well as the kind, which
    // the second create asks to change.
    const tagCRITEVENT before = event;
    EXPECT_EQ(T_CreateCritEvent(&event, 1), 1);
    EXPECT_EQ(std::memcmp(&before, &event, sizeof event), 0);

    struct Case {
        const char* name;
        int result;
        const char* mark;
    };
    // The tested call runs while the Case argument is being built, so the error record read here
    // is its own. Clearing the record afterwards keeps one case from passing on the error of the
    // case before.
    auto check = [](const Case& c) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.result, 0);
        EXPECT_EQ(T_GetLastError(), QAV_ERR_ARGUMENT);
        EXPECT_TRUE(located_prompt(c.mark)) << prompt();
        T_ClearError();
    };
    check({"create null", T_CreateCritEvent(nullptr, 0), "#202"});
    check({"send null event", T_SendCritEvent(nullptr, &mutex), "#203"});
    check({"send uncreated event", T_SendCritEvent(&zero_event, &mutex), "#203"});
    check({"send null mutex", T_SendCritEvent(&event, nullptr), "#203"});
    check({"send uncreated mutex", T_SendCritEvent(&event, &zero_mutex), "#203"});
    // Raise reports "#200", the mark of a failed hold, where send reports "#203": raise takes the
    // mutex itself before it sends.
    check({"raise uncreated mutex", T_RaiseCritEvent(&event, &zero_mutex), "#200"});
    check({"wait null event", T_WaitCritEvent(nullptr, &mutex, 1), "#204"});
    check({"wait uncreated event", T_WaitCritEvent(&zero_event, &mutex, 1), "#204"});
    check({"wait null mutex", T_WaitCritEvent(&event, nullptr, 1), "#204"});
    check({"check uncreated mutex", T_CheckCritEvent(&event, &zero_mutex, 1), "#204"});
    check({"wait-ex uncreated mutex", T_WaitCritEventEx(&event, &zero_mutex, 1, predicate_true, nullptr),
           "#204"});
    // None of the refused calls may use up the pending signal or leave the mutex held.
    EXPECT_EQ(event.pending, 1u);
    EXPECT_TRUE(free_for_others(&mutex));
    T_CloseCritEvent(&zero_event);
    T_CloseCritEvent(nullptr);
    T_CloseCritEvent(&event);
    T_CloseCritMutex(&mutex);
}

// The ignore switch is process-wide and for good, so it is tried in a child process.
void ignore_everything() {
    tagCRITMUTEX zero, mutex;
    std::memset(&zero, 0, sizeof zero);
    std::memset(&mutex, 0, sizeof mutex);
    // Each step exits with its own code, so a failed run tells where it stopped; 0 is reached only
    // at the end.
    if (T_CreateCritMutex(&mutex, 1) != 1) std::exit(2);
    T_IgnoreCritMutex();
    // The same call on a zeroed record fails in NullAndUncreated; with the switch on it must
    // succeed.
    if (T_HoldCritMutex(&zero) != 1) std::exit(3);
    T_ReleaseCritMutex(&zero);
    // A hold on another thread no longer excludes this one.
    std::thread([&] {
        if (T_HoldCritMutex(&mutex) != 1) std::exit(4);
    }).join();
    if (!free_for_others(&mutex)) std::exit(5);
    std::fprintf(stderr, "ignored\n");
    std::exit(0);
}

TEST(CritMutexIgnore, EveryHoldSucceedsAtOnce) {
    // This style starts the test program anew for the child instead of continuing from a fork, so
    // threads left by other tests play no part.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ignore_everything(), ::testing::ExitedWithCode(0), "ignored");
}

}  // namespace
