#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/sync/CCritSect.h"
#include "core/os/CEvent.h"
#include "core/os/CReadWriteCritSect.h"
#include "core/os/LockWait.h"
#include "core/os/osa_time.h"
#include "support/WaitUntil.h"

namespace {

// Long enough for a blocked thread to have got through if it were not blocked.
constexpr int kStillBlockedMs = 50;

void Pause(int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Stands in for a real section and only counts calls; it excludes nobody. The counters belong to
// the caller and must outlive the section that owns this object.
class CountingImpl : public CritSectImpl {
public:
    CountingImpl(int* enters, int* leaves) : m_enters(enters), m_leaves(leaves) {}
    void Enter() override { ++*m_enters; }
    bool TryEnter() override
    {
        // A successful try counts as an entry, so one lock counts once whether the section gets in
        // by trying or through Enter.
        ++*m_enters;
        return true;
    }
    void Leave() override { ++*m_leaves; }

private:
    int* m_enters;
    int* m_leaves;
};

}  // namespace

TEST(CCritSectLock, GuardLeavesExactlyOnce)
{
    struct Case {
        const char* name;
        int unlockCalls;
    };
    const Case kCases[] = {{"no early unlock", 0}, {"early unlock", 1}, {"unlock twice", 2}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        int enters = 0, leaves = 0;
        CCritSect section("Counting");
        section.SetImplForTest(std::make_unique<CountingImpl>(&enters, &leaves));
        {
            CCritSectLock lock(section);
            EXPECT_EQ(enters, 1);
            for (int i = 0; i < c.unlockCalls; ++i)
                lock.Unlock();
            // The first Unlock leaves the section and later calls do nothing, so two calls still
            // give one leave.
            EXPECT_EQ(leaves, c.unlockCalls > 0 ? 1 : 0);
        }
        // The guard has now been destroyed. Its destructor must leave only if no Unlock came
        // before: with 0 calls the single leave happens here, with 1 or 2 it already happened
        // inside the block.
        EXPECT_EQ(enters, 1);
        EXPECT_EQ(leaves, 1);
    }
}

TEST(CCritSectLock, RecursiveOwnerHoldsOthersOutUntilLastLeave)
{
    CCritSect section("Recursive");
    EXPECT_STREQ(section.Name(), "Recursive");
    // Holding the guards by pointer lets the test end them one at a time while the other thread is
    // still waiting.
    auto outer = std::make_unique<CCritSectLock>(section);
    auto inner = std::make_unique<CCritSectLock>(section);  // same thread enters again
    std::atomic<bool> acquired{false};
    std::thread other([&] {
        CCritSectLock lock(section);
        acquired.store(true);
    });
    // A pause can only show that nothing got through yet. On a slow machine it may miss a lock
    // that lets threads in too early, but it does not fail a correct one.
    Pause(kStillBlockedMs);
    EXPECT_FALSE(acquired.load());
    inner.reset();
    Pause(kStillBlockedMs);
    EXPECT_FALSE(acquired.load()) << "one leave of two must not release the section";
    outer.reset();
    EXPECT_TRUE(WaitUntil([&] { return acquired.load(); }));
    other.join();
}

// Running the guarded code unguarded would corrupt what the section protects.
TEST(CCritSectLockDeathTest, LockWithoutImplementationAborts)
{
    // The threadsafe style runs the test binary anew for the child process instead of only
    // forking, which matters in a program that also starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CCritSect section("Broken");
    section.SetImplForTest(nullptr);
    EXPECT_DEATH({ CCritSectLock lock(section); }, "Critical section has no implementation on lock, which is a bad");
}

// The implementation is replaced while the guard holds the section.
void UnlockAfterImplementationWasLost()
{
    int enters = 0;
    int leaves = 0;
    CCritSect section("LostImpl");
    section.SetImplForTest(std::make_unique<CountingImpl>(&enters, &leaves));
    CCritSectLock lock(section);
    // The guard entered through the counting implementation, but the section has none left to
    // leave through, so Unlock must abort.
    section.SetImplForTest(nullptr);
    lock.Unlock();
}

TEST(CCritSectLockDeathTest, UnlockWithoutImplementationAborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(UnlockAfterImplementationWasLost(),
                 "Critical section LostImpl has no implementation on unlock, which is a bad");
}

TEST(ReadWriteLock, NestedSharedLocksHoldTheWriterUntilTheLastRelease)
{
    CReadWriteCritSect lock("Nested");
    EXPECT_EQ(lock.Name(), "Nested");
    lock.LockShared();
    lock.LockShared();
    std::atomic<bool> written{false};
    std::thread writer([&] {
        CWriteLock write(lock);
        written.store(true);
    });
    Pause(kStillBlockedMs);
    EXPECT_FALSE(written.load());
    // A thread already reading may read again while the writer waits.
    lock.LockShared();
    // Three shared locks are held at this point; these two releases bring the count to one, which
    // must still keep the writer out.
    lock.UnlockShared();
    lock.UnlockShared();
    Pause(kStillBlockedMs);
    EXPECT_FALSE(written.load()) << "one nested shared lock is still held";
    lock.UnlockShared();
    EXPECT_TRUE(WaitUntil([&] { return written.load(); }));
    writer.join();
}

TEST(ReadWriteLock, WriterMayTakeSharedLocksAndKeepsExclusion)
{
    CReadWriteCritSect lock("WriterReads");
    std::atomic<bool> otherRead{false};
    // Declared outside the block so that it can be joined after the write guard ends. Joining
    // inside would wait forever, as the reader needs that guard gone before it can finish.
    std::thread reader;
    {
        CWriteLock write(lock);
        {
            CReadLock ownRead(lock);  // must not wait for itself
        }
        reader = std::thread([&] {
            CReadLock read(lock);
            otherRead.store(true);
        });
        Pause(kStillBlockedMs);
        EXPECT_FALSE(otherRead.load()) << "the object stays exclusively held until the write guard ends";
    }
    EXPECT_TRUE(WaitUntil([&] { return otherRead.load(); }));
    reader.join();
}

TEST(ReadWriteLock, SecondWriterWaitsForTheFirst)
{
    CReadWriteCritSect lock("Writers");
    std::atomic<bool> secondWrote{false};
    std::thread second;
    {
        // The write lock is taken before the second thread starts, so there is no race over which
        // writer comes first.
        CWriteLock write(lock);
        second = std::thread([&] {
            CWriteLock other(lock);
            secondWrote.store(true);
        });
        Pause(kStillBlockedMs);
        EXPECT_FALSE(secondWrote.load());
    }
    EXPECT_TRUE(WaitUntil([&] { return secondWrote.load(); }));
    second.join();
}

// A thread that does not read yet waits behind a waiting writer, so readers
// taking turns (threads logging in a loop) cannot starve it.
TEST(ReadWriteLock, AWaitingWriterGoesAheadOfNewReaders)
{
    CReadWriteCritSect lock("WriterFirst");
    // This shared lock makes the writer wait, and so sets up the queue that the new reader has to
    // join.
    lock.LockShared();
    std::atomic<int> order{0};
    std::atomic<int> writerTurn{0};
    std::atomic<int> readerTurn{0};
    std::thread writer([&] {
        CWriteLock write(lock);
        writerTurn.store(++order);
    });
    // The reader may start only once the writer is counted as waiting; otherwise it could get its
    // shared lock first and the order would prove nothing.
    ASSERT_TRUE(WaitUntil([&] { return lock.WaitingWriters() == 1; }));
    std::thread reader([&] {
        CReadLock read(lock);
        readerTurn.store(++order);
    });
    Pause(kStillBlockedMs);
    EXPECT_EQ(readerTurn.load(), 0) << "a new reader waits while a writer does";
    // Releasing the only shared lock lets the writer in first, which takes turn 1, and then the
    // reader, which takes turn 2.
    lock.UnlockShared();
    writer.join();
    reader.join();
    EXPECT_EQ(writerTurn.load(), 1);
    EXPECT_EQ(readerTurn.load(), 2);
    EXPECT_EQ(lock.WaitingWriters(), 0);
}

// Readers and writers hammer one lock: no reader ever sees a writer inside,
// and writers never overlap.
TEST(ReadWriteLock, ConcurrentReadersAndWritersKeepExclusion)
{
    CReadWriteCritSect lock("Stress");
    std::atomic<int> readersInside{0};
    std::atomic<int> writersInside{0};
    std::atomic<bool> violated{false};
    // A plain int on purpose: two writers inside at once could lose an increment, and the total at
    // the end would then fall short.
    int guarded = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                // Adding t shifts the pattern, so the threads write at different iterations and
                // readers and writers mix.
                if ((i + t) % 5 == 0) {
                    CWriteLock write(lock);
                    // fetch_add returns the count before this writer, so anything but 0 means
                    // another writer was already inside.
                    if (writersInside.fetch_add(1) != 0 || readersInside.load() != 0)
                        violated.store(true);
                    ++guarded;
                    writersInside.fetch_sub(1);
                } else {
                    CReadLock read(lock);
                    // The nested read must succeed even if a writer began waiting after the first
                    // one, or both threads would wait for each other.
                    CReadLock nested(lock);
                    readersInside.fetch_add(1);
                    if (writersInside.load() != 0)
                        violated.store(true);
                    (void)guarded;
                    readersInside.fetch_sub(1);
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_FALSE(violated.load());
    // Any 300 consecutive values of i + t hold 60 multiples of 5, so the four threads write 4 * 60
    // = 240 times.
    EXPECT_EQ(guarded, 4 * 60);
}

// A slow handler names the lock that held it up: only a wait is noted, the
// longest one wins, and asking starts the record again.
TEST(LockWait, TheLongestWaitIsNamedOnceAndAnUncontendedLockIsNot)
{
    // A section another thread holds: the first try fails, the wait takes 5 ms.
    class BusyImpl : public CritSectImpl {
    public:
        void Enter() override { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }
        bool TryEnter() override { return false; }
        void Leave() override {}
    };
    // Reading the record also empties it, so waits noted earlier cannot be taken for one of the
    // free section.
    TakeLongestLockWait();
    {
        CCritSect free("free section");
        CCritSectLock lock(free);
    }
    EXPECT_EQ(TakeLongestLockWait().ms, 0u) << "an uncontended section is no wait";

    CCritSect busy("busy section");
    busy.SetImplForTest(std::make_unique<BusyImpl>());
    { CCritSectLock lock(busy); }
    // This wait comes later but is shorter, 1 ms against at least 5, and must not replace the busy
    // section in the record.
    NoteLockWait("a shorter wait", 1);
    const LockWait first = TakeLongestLockWait();
    EXPECT_STREQ(first.name, "busy section");
    EXPECT_GE(first.ms, 5u);
    EXPECT_EQ(TakeLongestLockWait().ms, 0u) << "asking starts again from none";

    NoteLockWait("a name longer than the record keeps, which is cut to fit and still ends", 2);
    const LockWait cut = TakeLongestLockWait();
    // The record keeps at most sizeof(cut.name) - 1 characters, leaving room for the terminating
    // zero.
    EXPECT_EQ(std::string(cut.name),
              std::string("a name longer than the record keeps, which is cut to fit").substr(0, sizeof(cut.name) - 1));
}

// A writer held off by a reader notes the wait under the lock's name.
TEST(LockWait, AWriterHeldOffByAReaderNotesItsWait)
{
    CReadWriteCritSect lock("scene lock");
    std::atomic<bool> reading{false};
    std::thread reader([&] {
        CReadLock read(lock);
        reading = true;
        // Released only once the writer is known to wait, and a while after.
        ASSERT_TRUE(WaitUntil([&] { return lock.WaitingWriters() == 1; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    // The reader must hold the lock before the writer tries, or the write lock would be free and
    // no wait would be noted.
    ASSERT_TRUE(WaitUntil([&] { return reading.load(); }));
    TakeLongestLockWait();
    { CWriteLock write(lock); }
    reader.join();
    const LockWait wait = TakeLongestLockWait();
    EXPECT_STREQ(wait.name, "scene lock");
    // The reader sleeps 20 ms after it has seen the writer waiting, so the writer's own wait is at
    // least that long.
    EXPECT_GE(wait.ms, 20u);
}

TEST(CEvent, SignalIsRememberedAndConsumedOnce)
{
    struct Case {
        const char* name;
        int sets;
        std::vector<bool> waits;  // results of successive 0 ms waits
    };
    // The event holds one signal, not a count: two sets let one wait through and the next one
    // finds nothing. A wait of 0 ms only asks for the present state, so the rows need no second
    // thread.
    const Case kCases[] = {
        {"no signal", 0, {false}},
        {"set before wait", 1, {true, false}},
        {"two sets are one signal", 2, {true, false}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CEvent event;
        for (int i = 0; i < c.sets; ++i)
            EXPECT_TRUE(event.Set());
        for (bool expected : c.waits)
            EXPECT_EQ(event.Wait(0), expected);
    }
}

TEST(CEvent, WaitTimesOutWithoutSignal)
{
    CEvent event;
    // The monotonic clock is not moved by changes to the system time, so the measured wait cannot
    // come out short for that reason.
    const uint64_t started = osa_get_monotonic_ms();
    EXPECT_FALSE(event.Wait(30));
    EXPECT_GE(osa_get_monotonic_ms() - started, 30u);
}

TEST(CEvent, SetFromAnotherThreadReleasesWaiter)
{
    struct Case {
        const char* name;
        uint32_t timeout;
    };
    // The 5000 ms are only an upper bound; the wait should end when the setter signals, after
    // about 20 ms.
    const Case kCases[] = {{"bounded wait", 5000}, {"infinite wait", OSA_INFINITE}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CEvent event;
        // The pause makes it likely that the wait has begun before the signal. If it has not, the
        // signal is remembered and the wait still succeeds, so the result does not depend on
        // timing.
        std::thread setter([&] {
            Pause(20);
            event.Set();
        });
        EXPECT_TRUE(event.Wait(c.timeout));
        setter.join();
        // The released wait used up the signal, so another one finds none.
        EXPECT_FALSE(event.Wait(0));
    }
}
