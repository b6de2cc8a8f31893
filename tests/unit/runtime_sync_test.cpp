// Critical sections, mutexes, conditions, readers-writer locks, threads and
// durations, and the spacing of memory given back to the system.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CVCSection.h"
#include "CVCondition.h"
#include "CVLog.h"
#include "CVMemory.h"
#include "CVMutex.h"
#include "CVRWLock.h"
#include "CVThread.h"
#include "CVTime.h"
#include "VLProcess.h"
#include "vltest.h"

namespace {

namespace fs = std::filesystem;

// Waits for a state another thread brings about; the bound only keeps a
// broken build from hanging.
bool eventually(const std::function<bool()>& done) {
    // Polls about once a millisecond for at most 10000 tries, roughly ten seconds plus the cost of
    // each check; the call after the loop gives a state reached during the last sleep one more
    // chance.
    for (int i = 0; i < 10000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

// Whether a thread other than the caller could take the mutex now.
bool lockableElsewhere(CVMutex* m) {
    bool free = false;
    // The try runs on a fresh thread because the owner can lock this mutex again, so a try from
    // the owning thread would succeed even while it is held; a successful try is undone at once so
    // the probe leaves the mutex as it found it.
    std::thread([&] {
        if (pthread_mutex_trylock(CVMutex_handle(m)) == 0) {
            free = true;
            pthread_mutex_unlock(CVMutex_handle(m));
        }
    }).join();
    return free;
}

class SyncTest : public testing::Test {
protected:
    void SetUp() override {
        // Each test gets its own directory from the pattern, and the activity log is written
        // inside it, so each test reads a log of its own.
        dir_ = vltest::make_state_root("/tmp/vl-sync-XXXXXX");
        ASSERT_FALSE(dir_.empty());
        logFile_ = (fs::path(dir_) / "activity.log").string();
        ASSERT_EQ(CVLog_new(logFile_.c_str(), 0), 1);
    }
    void TearDown() override {
        // JoinedThreadIsFreedByItsJoiner raises the level, so it is put back to 0 before the log
        // closes and later tests start at level 0.
        activity_log_level = 0;
        CVLog_delete();
        vltest::remove_tree(dir_);
    }
    std::string logText() {
        // Flushes first so lines still buffered by the log are in the file when it is read.
        CVLog_flush();
        return vltest::read_text(logFile_);
    }

    std::string dir_;
    std::string logFile_;
};

// ---- CVCSection ----

TEST_F(SyncTest, NestedSectionReportsInnerLeave) {
    CVCSection* cs = CVCSection_new();
    ASSERT_NE(cs, nullptr);
    EXPECT_EQ(CVCSection_enter(cs), 1);
    // The holder can enter a second time; the inner leave then reports 0 and logs an unlock
    // failure, yet the outer leave still succeeds.
    EXPECT_EQ(CVCSection_enter(cs), 1);
    EXPECT_EQ(CVCSection_leave(cs), 0);
    EXPECT_NE(logText().find("unlock failed"), std::string::npos);
    EXPECT_EQ(CVCSection_leave(cs), 1);
    bool freed = false;
    // try_lock from another thread checks that the underlying mutex is really free, not merely
    // that the last leave returned 1.
    std::thread([&] {
        freed = cs->mutex.try_lock();
        if (freed) cs->mutex.unlock();
    }).join();
    EXPECT_TRUE(freed);
    CVCSection_delete(cs);
}

TEST_F(SyncTest, ConcurrentSingleLeavesAllSucceed) {
    CVCSection* cs = CVCSection_new();
    ASSERT_NE(cs, nullptr);
    std::atomic<int> failures{0};
    // shared is a plain long touched only inside the section, so a total of exactly 4 × 20000 =
    // 80000 shows that no two increments overlapped.
    long shared = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                CVCSection_enter(cs);
                ++shared;
                if (!CVCSection_leave(cs)) ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(shared, 4 * 20000);
    EXPECT_EQ(logText().find("unlock failed"), std::string::npos);
    CVCSection_delete(cs);
}

// ---- CVMutex ----

TEST_F(SyncTest, MutexOwnerLocksAgainAndOnlyTheOwnerUnlocks) {
    CVMutex* m = CVMutex_new("named");
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->name, "named");
    ASSERT_EQ(CVMutex_lock(m), 1);
    // A second lock by the owner succeeds, so the mutex now needs two unlocks from that thread.
    ASSERT_EQ(CVMutex_lock(m), 1);
    int otherUnlock = -1;
    // An unlock from a thread that does not own the mutex returns 0, logs a failure and leaves the
    // mutex held.
    std::thread([&] { otherUnlock = CVMutex_unlock(m); }).join();
    EXPECT_EQ(otherUnlock, 0);
    EXPECT_NE(logText().find("unlock failed"), std::string::npos);
    EXPECT_FALSE(lockableElsewhere(m));
    // After the first of the owner's two unlocks the mutex is still held; only the second lets
    // another thread take it.
    EXPECT_EQ(CVMutex_unlock(m), 1);
    EXPECT_FALSE(lockableElsewhere(m));
    EXPECT_EQ(CVMutex_unlock(m), 1);
    EXPECT_TRUE(lockableElsewhere(m));
    CVMutex_delete(m);

    // Each call accepts null: lock and unlock report 0, the handle is null and delete returns.
    EXPECT_EQ(CVMutex_lock(nullptr), 0);
    EXPECT_EQ(CVMutex_unlock(nullptr), 0);
    EXPECT_EQ(CVMutex_handle(nullptr), nullptr);
    CVMutex_delete(nullptr);
}

// ---- CVCondition ----

struct CondFixture {
    // Built without a name; the destructor frees the condition and then its mutex, the reverse of
    // creation.
    CVMutex* m = CVMutex_new(nullptr);
    CVCondition* c = CVCondition_new(m, nullptr);
    ~CondFixture() {
        CVCondition_delete(c);
        CVMutex_delete(m);
    }
};

TEST_F(SyncTest, PendingSignalsCountAsOneAndTimeOutKeepsTheMutex) {
    CondFixture f;
    ASSERT_NE(f.c, nullptr);
    // Given while nobody waits, and three times: one wait returns at once.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(CVCondition_signal(f.c), 1);
    // The wait is entered with the mutex held and returns with it held again.
    ASSERT_EQ(CVMutex_lock(f.m), 1);
    EXPECT_EQ(CVCondition_wait(f.c), 1);
    EXPECT_FALSE(lockableElsewhere(f.m));
    // Nothing is left pending: this wait runs out, and still reports 1 with the mutex held.
    EXPECT_EQ(CVCondition_timeWait(f.c, 100), 1);
    EXPECT_FALSE(lockableElsewhere(f.m));
    // A broadcast is a single pending signal too.
    ASSERT_EQ(CVCondition_broadcast(f.c), 1);
    EXPECT_EQ(CVCondition_timeWait(f.c, 100), 1);
    // The signaled field reads 0 once the single pending broadcast has been consumed by a wait.
    EXPECT_EQ(f.c->signaled, 0);
    ASSERT_EQ(CVMutex_unlock(f.m), 1);
    EXPECT_TRUE(lockableElsewhere(f.m));
}

TEST_F(SyncTest, OneSignalWakesOneWaiter) {
    CondFixture f;
    // ready is a plain int guarded by f.m; woken is atomic because the test thread reads it
    // without taking the mutex.
    int ready = 0;
    std::atomic<int> woken{0};
    auto waiter = [&] {
        CVMutex_lock(f.m);
        ++ready;
        // Only a wait that returned 1 holds the mutex again, so only then is it unlocked.
        if (CVCondition_wait(f.c)) {
            ++woken;
            CVMutex_unlock(f.m);
        }
    };
    std::thread a(waiter), b(waiter);
    // Once both have counted themselves and this thread holds the mutex,
    // both have released it inside their waits.
    ASSERT_TRUE(eventually([&] {
        CVMutex_lock(f.m);
        bool both = ready == 2;
        CVMutex_unlock(f.m);
        return both;
    }));
    ASSERT_EQ(CVCondition_signal(f.c), 1);  // without the mutex
    ASSERT_TRUE(eventually([&] { return woken.load() >= 1; }));
    // The pause gives a second, wrongly woken waiter time to show up before the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(woken.load(), 1);
    // The broadcast releases the remaining waiter so both threads can be joined.
    ASSERT_EQ(CVCondition_broadcast(f.c), 1);
    a.join();
    b.join();
    EXPECT_EQ(woken.load(), 2);
}

TEST_F(SyncTest, NoWakeUpIsLostInAHandOver) {
    // A one-slot hand-over in both directions, the way the client pool uses
    // it; notifiers signal sometimes with and sometimes without the mutex.
    // A lost wake-up leaves both sides waiting without a time limit.
    CVMutex* m = CVMutex_new(nullptr);
    CVCondition* filled = CVCondition_new(m, nullptr);
    CVCondition* emptied = CVCondition_new(m, nullptr);
    const int rounds = 20000;
    // slot 0 means empty; the producer fills in 1 to rounds in turn, so the consumer's sum must be
    // 20000 × 20001 / 2 = 200010000.
    int slot = 0;
    long sum = 0;
    std::thread consumer([&] {
        for (int i = 1; i <= rounds; ++i) {
            // The wait sits in a loop that re-checks the slot, because a signal left pending from
            // an earlier round can end a wait before the slot has changed.
            CVMutex_lock(m);
            while (slot == 0) CVCondition_wait(filled);
            sum += slot;
            slot = 0;
            // Odd rounds signal before unlocking and even rounds after; with the producer's i % 3
            // split, every pairing of the two orders occurs within each six rounds.
            if (i % 2) {
                CVCondition_signal(emptied);
                CVMutex_unlock(m);
            } else {
                CVMutex_unlock(m);
                CVCondition_signal(emptied);
            }
        }
    });
    for (int i = 1; i <= rounds; ++i) {
        CVMutex_lock(m);
        while (slot != 0) CVCondition_wait(emptied);
        slot = i;
        if (i % 3) {
            CVMutex_unlock(m);
            CVCondition_signal(filled);
        } else {
            CVCondition_signal(filled);
            CVMutex_unlock(m);
        }
    }
    consumer.join();
    EXPECT_EQ(sum, long(rounds) * (rounds + 1) / 2);
    CVCondition_delete(filled);
    CVCondition_delete(emptied);
    CVMutex_delete(m);
}

TEST_F(SyncTest, ConditionWithoutMutexCannotBeWaitedOn) {
    CVCondition* c = CVCondition_new(nullptr, "lonely");
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->name, "lonely");
    // Creating with a null mutex still returns a condition but logs that the mutex is not set;
    // signal then succeeds while both kinds of wait fail with 0.
    EXPECT_NE(logText().find("mut not set"), std::string::npos);
    EXPECT_EQ(CVCondition_signal(c), 1);
    EXPECT_EQ(CVCondition_wait(c), 0);
    EXPECT_EQ(CVCondition_timeWait(c, 10), 0);
    EXPECT_NE(logText().find("wait failed"), std::string::npos);
    CVCondition_delete(c);

    EXPECT_EQ(CVCondition_signal(nullptr), 0);
    EXPECT_EQ(CVCondition_wait(nullptr), 0);
    CVCondition_delete(nullptr);
}

// ---- CVRWLock ----

TEST_F(SyncTest, ReadersEnterWhileAWriterWaits) {
    CVRWLock* l = CVRWLock_new();
    ASSERT_NE(l, nullptr);
    // Two readers are inside before the writer starts, so the writer has to wait.
    ASSERT_EQ(CVRWLock_readEnter(l), 1);
    ASSERT_EQ(CVRWLock_readEnter(l), 1);
    std::atomic<bool> trying{false}, writing{false};
    std::thread writer([&] {
        // trying is set just before writeEnter, so the 50 ms sleep below is what gives the writer
        // time to block in it.
        trying = true;
        if (CVRWLock_writeEnter(l)) {
            writing = true;
            CVRWLock_writeLeave(l);
        }
    });
    ASSERT_TRUE(eventually([&] { return trying.load(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(writing.load());
    EXPECT_EQ(CVRWLock_readEnter(l), 1);  // at once, though a writer waits
    // Dropping to one reader still keeps the writer out; only the last readLeave lets it in.
    EXPECT_EQ(CVRWLock_readLeave(l), 1);
    EXPECT_EQ(CVRWLock_readLeave(l), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(writing.load());
    EXPECT_EQ(CVRWLock_readLeave(l), 1);
    writer.join();
    EXPECT_TRUE(writing.load());
    EXPECT_EQ(l->readers, 0);
    EXPECT_EQ(l->writers, 0);
    CVRWLock_delete(l);
}

TEST_F(SyncTest, LeavingWhatWasNotEnteredIsRefused) {
    CVRWLock* l = CVRWLock_new();
    ASSERT_NE(l, nullptr);
    // Leaving with nothing entered returns 0 and logs a message naming the missing side.
    EXPECT_EQ(CVRWLock_readLeave(l), 0);
    EXPECT_EQ(CVRWLock_writeLeave(l), 0);
    std::string log = logText();
    EXPECT_NE(log.find("no readers"), std::string::npos);
    EXPECT_NE(log.find("no writers"), std::string::npos);
    // The lock still works afterwards.
    EXPECT_EQ(CVRWLock_writeEnter(l), 1);
    EXPECT_EQ(CVRWLock_writeLeave(l), 1);
    CVRWLock_delete(l);
    CVRWLock_delete(nullptr);
    EXPECT_EQ(CVRWLock_readEnter(nullptr), 0);
}

TEST_F(SyncTest, WritersAreAloneUnderLoad) {
    CVRWLock* l = CVRWLock_new();
    ASSERT_NE(l, nullptr);
    // The counters cover only the time between enter and leave; a reader that sees a writer
    // inside, or a writer that sees another writer or any reader, counts a violation.
    std::atomic<int> readersIn{0}, writersIn{0}, violations{0};
    std::vector<std::thread> threads;
    for (int r = 0; r < 4; ++r) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                CVRWLock_readEnter(l);
                ++readersIn;
                if (writersIn.load() != 0) ++violations;
                --readersIn;
                CVRWLock_readLeave(l);
            }
        });
    }
    for (int w = 0; w < 2; ++w) {
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                CVRWLock_writeEnter(l);
                // writersIn is incremented before the check, so a lone writer sees exactly 1.
                if (++writersIn != 1 || readersIn.load() != 0) ++violations;
                --writersIn;
                CVRWLock_writeLeave(l);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(violations.load(), 0);
    EXPECT_EQ(l->readers, 0);
    EXPECT_EQ(l->writers, 0);
    CVRWLock_delete(l);
}

// ---- CVThread ----

void* doubleIt(void* arg) {
    int* v = static_cast<int*>(arg);
    *v *= 2;
    return nullptr;
}

TEST_F(SyncTest, JoinedThreadIsFreedByItsJoiner) {
    // Level 3 makes the delete write its ending line, which the test looks for below.
    activity_log_level = 3;
    int before = CVThread_liveCount();
    CVThread* t = CVThread_new();
    CVThread* u = CVThread_new();
    ASSERT_NE(t, nullptr);
    ASSERT_NE(u, nullptr);
    // Ids are handed out in creation order, one apart.
    EXPECT_EQ(CVThread_id(u), CVThread_id(t) + 1);
    EXPECT_EQ(CVThread_liveCount(), before + 2);

    // A join before spawn and a spawn with no function both fail with 0.
    EXPECT_EQ(CVThread_join(t), 0);  // not started
    EXPECT_EQ(CVThread_spawn(t, nullptr, nullptr), 0);
    int value = 21;
    ASSERT_EQ(CVThread_spawn(t, doubleIt, &value), 1);
    EXPECT_EQ(CVThread_spawn(t, doubleIt, &value), 0);  // spawned once only
    ASSERT_EQ(CVThread_join(t), 1);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(CVThread_join(t), 1);  // a second join returns at once

    int id = CVThread_id(t);
    CVThread_delete(t, 0);
    CVThread_delete(u, 0);  // never started
    EXPECT_EQ(CVThread_liveCount(), before);
    // With before threads plus t and u live, deleting t leaves before + 1, the count the line must
    // name.
    std::string line = "ending id " + std::to_string(id) + ", " + std::to_string(before + 1) + " threads left";
    EXPECT_NE(logText().find(line), std::string::npos) << line;

    EXPECT_EQ(CVThread_id(nullptr), 0);
    EXPECT_EQ(CVThread_join(nullptr), 0);
    EXPECT_EQ(CVThread_spawn(nullptr, doubleIt, &value), 0);
    CVThread_delete(nullptr, 0);
}

TEST_F(SyncTest, LiveCountFallsAtEveryLogLevel) {
    // At level 0 the count still drops but no ending line is written.
    activity_log_level = 0;
    int before = CVThread_liveCount();
    CVThread* t = CVThread_new();
    ASSERT_NE(t, nullptr);
    CVThread_delete(t, 0);
    EXPECT_EQ(CVThread_liveCount(), before);
    EXPECT_EQ(logText().find("ending id"), std::string::npos);
}

struct SelfEnding {
    CVThread* thread;
    std::atomic<bool> done{false};
};

void* endsItself(void* arg) {
    auto* s = static_cast<SelfEnding*>(arg);
    std::string onTheStack = "destroyed on return";  // must not be skipped
    // The thread deletes its own record; done is set only after the call, so reaching it shows the
    // call came back here and the function ran to its end.
    CVThread_delete(s->thread, 1);
    s->done = true;
    return nullptr;
}

TEST_F(SyncTest, DetachedThreadDeletesItsOwnRecord) {
    int before = CVThread_liveCount();
    SelfEnding s;
    s.thread = CVThread_new();
    ASSERT_NE(s.thread, nullptr);
    ASSERT_EQ(CVThread_spawn(s.thread, endsItself, &s), 1);
    ASSERT_TRUE(eventually([&] { return s.done.load(); }));
    // Once the thread has removed its own record, the live count is back where it began.
    EXPECT_EQ(CVThread_liveCount(), before);
    CVThread_yield();
}

// ---- CVTime ----

TEST(CVTimeTest, CleanupAge) {
    // cleanup_age adds seconds, 60 per minute, 3600 per hour and 86400 per day, and stops at
    // 4294967295: 2 hours and 1 day give 7200 + 86400 = 93600, and 49711 days would give
    // 4295030400, so that case stops at the largest age.
    struct Case {
        uint32_t s, m, h, d, mo, age;
    } cases[] = {
        {0, 0, 2, 1, 0, 93600},
        {0, 0, 0, 0, 3, 0},  // months take no part
        {5, 1, 1, 0, 0, 3665},
        {0, 0, 0, 49710, 0, 4294944000u},
        {0, 0, 0, 49711, 0, 4294967295u},  // beyond 32 bits it stops at the largest age
        {4294967295u, 4294967295u, 4294967295u, 4294967295u, 0, 4294967295u},
    };
    for (const Case& c : cases) {
        CVTime* t = CVTime_new();
        ASSERT_NE(t, nullptr);
        // A fresh CVTime gives an age of 0 before any field is set.
        EXPECT_EQ(cleanup_age(t), 0u);
        CVTime_setSeconds(t, c.s);
        CVTime_setMinutes(t, c.m);
        CVTime_setHours(t, c.h);
        CVTime_setDays(t, c.d);
        CVTime_setMonths(t, c.mo);
        EXPECT_EQ(CVTime_months(t), c.mo);
        EXPECT_EQ(CVTime_days(t), c.d);
        EXPECT_EQ(cleanup_age(t), c.age) << c.d << " days";
        CVTime_delete(t);
    }
    EXPECT_EQ(cleanup_age(nullptr), 0u);
    EXPECT_EQ(CVTime_seconds(nullptr), 0u);
    CVTime_delete(nullptr);
}

// Memory goes back when asked, at most once a spacing; an ask made too
// soon waits for the spacing instead of being lost.
TEST(CVMemoryTest, GoesBackWhenAskedAtMostOnceASpacing) {
    // Past every tick before, this run's or an earlier one's, and past what
    // they asked for.
    static int64_t base = 1000000000;
    // Each run moves base on by 100 spacings, so a repeated run in the same process starts far
    // past the last one.
    base += 100 * CVMEMORY_SPACING_MS;
    // Settles any ask an earlier run left pending, 50 spacings before t, so nothing is outstanding
    // at t.
    CVMemory_settle(base - 50 * CVMEMORY_SPACING_MS);
    const int64_t t = base;
    EXPECT_FALSE(CVMemory_settle(t));  // nobody asked
    CVMemory_giveBack();
    // After one ask the settle at t gives memory back; at t + 1 nothing has been asked and it
    // returns false.
    EXPECT_TRUE(CVMemory_settle(t));
    EXPECT_FALSE(CVMemory_settle(t + 1));
    // Two asks inside the spacing count as one: not yet at t + spacing - 1, given back at t +
    // spacing, and nothing left at t + 10 spacings.
    CVMemory_giveBack();
    CVMemory_giveBack();
    EXPECT_FALSE(CVMemory_settle(t + CVMEMORY_SPACING_MS - 1));
    EXPECT_TRUE(CVMemory_settle(t + CVMEMORY_SPACING_MS));
    EXPECT_FALSE(CVMemory_settle(t + 10 * CVMEMORY_SPACING_MS));
}

}  // namespace
