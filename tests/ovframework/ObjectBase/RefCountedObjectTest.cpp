/*
 * Exercises the counting in LRefCountedObject directly, through AddRef(), Release() and the
 * separate count of internal references. When a release leaves only internal references,
 * ReleaseInternalReferences() is called so the object can let go of itself. Tracked reports
 * destruction through a caller's counter, and SelfHolder adds self-references and a hook that
 * either drops or keeps them. The last two tests repeat the counting from several threads.
 */
#include "ovframework/ObjectBase/RefCountedObject.h"

#include "ovframework/ObjectBase/RCPtr.h"

#include <atomic>
#include <barrier>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace
{
using namespace OV;

class Tracked : public virtual LRefCountedObject
{
public:
    explicit Tracked(int* destroyed = nullptr) : m_Destroyed(destroyed) {}
    ~Tracked() override
    {
        // The counter belongs to the test, so it can still be read after the object is gone.
        if (m_Destroyed != nullptr)
        {
            ++*m_Destroyed;
        }
    }

private:
    int* m_Destroyed;
};

// Holds references to itself marked internal, as registrations and caches do.
class SelfHolder : public Tracked
{
public:
    SelfHolder(int* destroyed, int* hookCalls, bool dropsInHook)
        : Tracked(destroyed), m_HookCalls(hookCalls), m_DropsInHook(dropsInHook)
    {
    }

    void HoldSelf()
    {
        // Each call adds one real reference and marks one as internal. The two must stay in step,
        // because the hook is chosen by comparing them.
        m_Self.push_back(RCPtr<SelfHolder>(this));
        AddInternalReferences(1);
    }

    OVRESULT ReleaseInternalReferences() override
    {
        ++*m_HookCalls;
        if (m_DropsInHook)
        {
            // The size is taken before clear(), which would leave 0 to subtract.
            LONG held = static_cast<LONG>(m_Self.size());
            m_Self.clear();
            AddInternalReferences(-held);
        }
        return LRefCountedObject::ReleaseInternalReferences();
    }

    void DropSelf()
    {
        // The references move to a local because releasing the last one destroys this object. The
        // internal count is lowered while the object still lives, and the local lets go only after
        // the last use of a member.
        std::vector<RCPtr<SelfHolder>> self;
        self.swap(m_Self);
        AddInternalReferences(-static_cast<LONG>(self.size()));
    }

private:
    int* m_HookCalls;
    bool m_DropsInHook;
    std::vector<RCPtr<SelfHolder>> m_Self;
};

TEST(RefCountedObject, FirstReferenceOwnsAndLastDestroys)
{
    int destroyed = 0;
    auto* object = new Tracked(&destroyed);
    EXPECT_EQ(object->GetReferenceCount(), 0);
    EXPECT_TRUE(object->IsShareable());
    {
        RCPtr<Tracked> ref(object);
        EXPECT_EQ(object->GetReferenceCount(), 1);
    }
    EXPECT_EQ(destroyed, 1);
}

TEST(RefCountedObject, ReleaseRunsTheHookWhenOnlyInternalReferencesRemain)
{
    int destroyed = 0;
    int hookCalls = 0;
    auto* object = new SelfHolder(&destroyed, &hookCalls, true);
    object->AddRef();
    object->HoldSelf();
    object->HoldSelf();
    ASSERT_EQ(object->GetReferenceCount(), 3);
    // Of the 3 references 2 are internal, so this release takes away the only outside one. The
    // hook then drops the other two and the object is destroyed.
    EXPECT_EQ(object->Release(), 0);
    EXPECT_EQ(hookCalls, 1);
    EXPECT_EQ(destroyed, 1);
}

TEST(RefCountedObject, ReleaseSkipsTheHookWhileOutsideReferencesRemain)
{
    int destroyed = 0;
    int hookCalls = 0;
    auto* object = new SelfHolder(&destroyed, &hookCalls, true);
    object->AddRef();
    object->AddRef();
    // One outside reference is still left, so the hook stays idle.
    EXPECT_EQ(object->Release(), 1);
    EXPECT_EQ(hookCalls, 0);
    EXPECT_EQ(object->Release(), 0);
    EXPECT_EQ(hookCalls, 0) << "no internal references: the hook is not called";
    EXPECT_EQ(destroyed, 1);
}

TEST(RefCountedObject, HookRunsAgainWhenItLeftTheObjectAlive)
{
    int destroyed = 0;
    int hookCalls = 0;
    auto* object = new SelfHolder(&destroyed, &hookCalls, false);
    // The self-reference is the first one, giving count 1 with 1 internal; AddRef() makes it 2.
    object->HoldSelf();
    object->AddRef();
    // The hook runs but keeps the self-reference, so the object survives with a count of 1.
    EXPECT_EQ(object->Release(), 1);
    EXPECT_EQ(hookCalls, 1);
    object->AddRef();
    EXPECT_EQ(object->Release(), 1);
    EXPECT_EQ(hookCalls, 2) << "the guard was returned after the first hook";
    EXPECT_EQ(destroyed, 0);
    // Nothing but the self-reference keeps the object alive, so this destroys it; object must not
    // be used afterwards.
    object->DropSelf();
    EXPECT_EQ(destroyed, 1);
}

TEST(RefCountedObject, BaseReleaseInternalReferencesAnswersByCounts)
{
    RCPtr<Tracked> object(new Tracked());
    // The base answers 0 for a single reference that is not internal, and E_FAIL for a second
    // reference or an internal mark.
    EXPECT_EQ(object->ReleaseInternalReferences(), 0);
    RCPtr<Tracked> second(object);
    EXPECT_EQ(object->ReleaseInternalReferences(), E_FAIL);
    second = nullptr;
    object->AddInternalReferences(1);
    EXPECT_EQ(object->ReleaseInternalReferences(), E_FAIL);
    // Taking the mark back also leaves the object with an ordinary last reference, so it is
    // destroyed normally at the end of the test.
    EXPECT_EQ(object->AddInternalReferences(-1), 1) << "answers the count before the change";
}

TEST(RefCountedObject, SetUnshareableRefusesWhileShared)
{
    RCPtr<Tracked> object(new Tracked());
    RCPtr<Tracked> second(object);
    try
    {
        // With two references the change is refused, and the object stays shareable. It succeeds
        // once second has let go.
        object->SetUnshareable(true);
        FAIL() << "no exception";
    }
    catch (const Exception<std::runtime_error>& e)
    {
        EXPECT_STREQ(
            e.what(),
            "Runtime Error : OV::LRefCountedObject::SetUnshareable : ObjectBase\\RefCountedObject : Line 29");
    }
    EXPECT_TRUE(object->IsShareable());
    second = nullptr;
    object->SetUnshareable(true);
    EXPECT_FALSE(object->IsShareable());
    object->SetUnshareable(false);
    EXPECT_TRUE(object->IsShareable());
}

TEST(RefCountedObject, UndoAndCreateCopyThrowUnlessOverridden)
{
    RCPtr<Tracked> object(new Tracked());
    try
    {
        object->Undo();
        FAIL() << "no exception";
    }
    catch (const Exception<std::logic_error>& e)
    {
        EXPECT_STREQ(e.what(), "Logic Error : Undo() not implemented for RefCountedObject : "
                               "OV::LRefCountedObject::Undo : objectbase\\RefCountedObject : Line 156");
    }
    try
    {
        object->CreateCopy();
        FAIL() << "no exception";
    }
    catch (const Exception<std::logic_error>& e)
    {
        EXPECT_STREQ(e.what(), "Logic Error : CreateCopy() not implemented for RefCountedObject : "
                               "OV::LRefCountedObject::CreateCopy : objectbase\\RefCountedObject : Line 274");
    }
}

TEST(RefCountedObject, CountsStayExactAcrossThreads)
{
    int destroyed = 0;
    RCPtr<Tracked> shared(new Tracked(&destroyed));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
    {
        // The reference is captured by address, so the threads add no count of their own beyond
        // the copies in the loop. That is 80000 copies taken and released in all.
        threads.emplace_back([&shared] {
            for (int i = 0; i < 20000; ++i)
            {
                RCPtr<Tracked> copy(shared);
            }
        });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    // Read after the joins, when the copies are gone and only shared is left.
    EXPECT_EQ(shared->GetReferenceCount(), 1);
    shared = nullptr;
    EXPECT_EQ(destroyed, 1);
}
TEST(RefCountedObject, ConcurrentReleasesRunTheHookAndDestroyOnce)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    int destroyed = 0;
    int hookCalls = 0;
    SelfHolder* object = nullptr;
    // Four workers and the main thread make five arrivals. The start barrier publishes the new
    // object to the workers, and the done barrier makes their results visible to the main thread,
    // so object and both counters can be plain variables.
    std::barrier start(kThreads + 1);
    std::barrier done(kThreads + 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round)
            {
                start.arrive_and_wait();
                object->Release();
                done.arrive_and_wait();
            }
        });
    }
    // Bad rounds are counted instead of ending the loop, since leaving it early would keep the
    // workers waiting at the start barrier.
    int failures = 0;
    for (int round = 0; round < kRounds; ++round)
    {
        destroyed = 0;
        hookCalls = 0;
        object = new SelfHolder(&destroyed, &hookCalls, true);
        // One internal reference plus four outside ones makes 5. Whichever worker releases last
        // leaves only the internal one, so the hook must run exactly once per round.
        object->HoldSelf();
        for (int t = 0; t < kThreads; ++t)
        {
            object->AddRef();
        }
        start.arrive_and_wait();
        done.arrive_and_wait();
        if (destroyed != 1 || hookCalls != 1)
        {
            ++failures;
            object->DropSelf();
        }
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(failures, 0) << "rounds where the object outlived its last outside reference";
}

} // namespace
