/*
 * Checks two locks by letting a second thread run into them while the test holds them. LightLock
 * is watched through its state word: 0 is free, 1 is held, and 2 is held after another thread had
 * to wait. Mutex is checked for re-entry by its owner. RunUntilIdle gives the other thread its
 * chance to get in before the test looks at its flags.
 */
#include "ovframework/System/LightLock.h"

#include "ovframework/System/Mutex.h"
#include "tests/support/MachineFixture.h"

#include <gtest/gtest.h>

namespace
{
using LightLockTest = sim::MachineFixture;
using MutexTest = sim::MachineFixture;

struct Contender
{
    OV::LightLock* lock;
    bool holds = false;
    LONG stateWhenHeld = -1;
};

DWORD WINAPI TakeLightLock(void* parameter)
{
    auto* contender = static_cast<Contender*>(parameter);
    contender->lock->Lock();
    contender->holds = true;
    // Read before Unlock, while this thread still owns the lock; afterwards the word would tell
    // nothing about how it was taken.
    contender->stateWhenHeld = contender->lock->GetState();
    contender->lock->Unlock();
    return 0;
}

TEST_F(LightLockTest, UncontendedLockLeavesTheWordFree)
{
    OV::LightLock lock;
    {
        OV::LightLockGuard guard(&lock);
        EXPECT_EQ(lock.GetState(), 1);
    }
    EXPECT_EQ(lock.GetState(), 0);
}

TEST_F(LightLockTest, BlockedThreadGetsTheLockWhenReleasedWithStateTwo)
{
    OV::LightLock lock;
    Contender contender{&lock};
    lock.Lock();
    HANDLE thread = CreateThread(nullptr, 0, &TakeLightLock, &contender, 0, nullptr);
    RunUntilIdle();
    EXPECT_FALSE(contender.holds);
    // The waiting thread has raised the word from 1 to 2, which tells the holder that somebody
    // must be woken on release.
    EXPECT_EQ(lock.GetState(), 2);
    lock.Unlock();
    ASSERT_EQ(WaitForSingleObject(thread, 1000), DWORD(WAIT_OBJECT_0));
    EXPECT_TRUE(contender.holds);
    // A thread that had to wait takes the lock with 2, not 1, even when nobody else is waiting.
    // Its own Unlock still brings the word back to 0.
    EXPECT_EQ(contender.stateWhenHeld, 2);
    EXPECT_EQ(lock.GetState(), 0);
    CloseHandle(thread);
}

struct MutexUser
{
    OV::Mutex* mutex;
    bool entered = false;
};

DWORD WINAPI EnterMutex(void* parameter)
{
    auto* user = static_cast<MutexUser*>(parameter);
    OV::MutexLock lock(user->mutex);
    user->entered = true;
    return 0;
}

TEST_F(MutexTest, ReentrantOnItsOwnerAndHeldUntilLeftAsOftenAsEntered)
{
    OV::Mutex mutex;
    MutexUser user{&mutex};
    HANDLE thread = nullptr;
    {
        OV::MutexLock outer(mutex);
        {
            OV::MutexLock inner(mutex);
            thread = CreateThread(nullptr, 0, &EnterMutex, &user, 0, nullptr);
            RunUntilIdle();
        }
        // Leaving the inner scope undoes one of two entries. The other thread gets its chance here
        // and must stay blocked until the outer scope ends too.
        RunUntilIdle();
        EXPECT_FALSE(user.entered);
    }
    ASSERT_EQ(WaitForSingleObject(thread, 1000), DWORD(WAIT_OBJECT_0));
    EXPECT_TRUE(user.entered);
    CloseHandle(thread);
}
} // namespace
