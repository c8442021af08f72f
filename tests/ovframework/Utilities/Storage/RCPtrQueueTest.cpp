/*
 * Puts a ring queue of counted references through growth, underflow, release and use from several
 * threads. Entries carry consecutive numbers, so a loss, a repeat or a change of order shows up
 * when the numbers that Drain reads back are compared with those from Range. Tests that share a
 * queue between threads give it a mutex, declared before the queue so that it outlives it. Tests
 * on one thread may pass null instead.
 */
#include "ovframework/Utilities/Storage/RCPtrQueue.h"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <stdexcept>
#include <mutex>
#include <thread>
#include <vector>

namespace OVTest
{
// Recognised by its number. If given a tally, it adds one to it when destroyed, so the tally has
// to outlive the entry.
class Entry : public virtual OV::LRefCountedObject
{
public:
    explicit Entry(int value, int* destroyed = nullptr) : value(value), m_Destroyed(destroyed) {}
    ~Entry() override
    {
        if (m_Destroyed != nullptr)
        {
            ++*m_Destroyed;
        }
    }

    int value;

private:
    int* m_Destroyed;
};
} // namespace OVTest

namespace
{
using namespace OV;
using OVTest::Entry;

using Queue = RCPtrQueue<Entry, 256, std::mutex>;

// Takes entries until the count is zero. The reference returned by Dequeue lives to the end of the
// statement, so the number is read before the entry can go away. It suits only a queue that no
// other thread takes from, since the count is tested before the take.
std::vector<int> Drain(Queue& queue)
{
    std::vector<int> values;
    while (queue.GetCount() > 0)
    {
        values.push_back(queue.Dequeue()->value);
    }
    return values;
}

// The end is exclusive: Range(0, 256) stops at 255.
std::vector<int> Range(int first, int end)
{
    std::vector<int> values;
    for (int v = first; v < end; ++v)
    {
        values.push_back(v);
    }
    return values;
}

TEST(RCPtrQueue, FullRingGrowsByOneSlotAndKeepsTheOrder)
{
    std::mutex mutex;
    Queue queue(&mutex);
    for (int i = 0; i < 256; ++i)
    {
        EXPECT_EQ(queue.Enqueue(RCPtr<Entry>(new Entry(i))), 0);
    }
    EXPECT_EQ(queue.GetCount(), 256);
    EXPECT_EQ(Drain(queue), Range(0, 256));
}

// Passing consumedFirst entries through the queue first moves the read position off slot 0, so the
// refill has to wrap. With 100, entries 0 to 99 go through, then 100 to 356 must come back in
// order from a ring that grew while wrapped.
TEST(RCPtrQueue, WrappedRingGrowsWithoutReordering)
{
    struct Case
    {
        const char* name;
        int consumedFirst;
    };
    const Case cases[] = {{"read at 1", 1}, {"read in the middle", 100}, {"read at the last slot", 255}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Queue queue(nullptr);
        int next = 0;
        for (; next < c.consumedFirst; ++next)
        {
            queue.Enqueue(RCPtr<Entry>(new Entry(next)));
        }
        EXPECT_EQ(Drain(queue), Range(0, c.consumedFirst));
        // The write index wraps below the read index, then the ring fills and grows twice.
        for (int i = 0; i < 257; ++i, ++next)
        {
            queue.Enqueue(RCPtr<Entry>(new Entry(next)));
        }
        EXPECT_EQ(queue.GetCount(), 257);
        EXPECT_EQ(Drain(queue), Range(c.consumedFirst, next));
    }
}

TEST(RCPtrQueue, EmptyQueueThrowsOnDequeue)
{
    Queue queue(nullptr);
    EXPECT_EQ(queue.GetCount(), 0);
    try
    {
        queue.Dequeue();
        FAIL() << "no exception";
    }
    catch (const Exception<std::runtime_error>& e)
    {
        // The whole message is compared, including the spelled-out template arguments, the path
        // and the line number.
        EXPECT_STREQ(e.what(),
                     "Runtime Error : OV::RCPtrQueue<class OVTest::Entry,256,class std::mutex>::Dequeue : "
                     "utilities\\Storage/RCPtrQueue : Line 110");
    }
}

TEST(RCPtrQueue, ReferencesAreReleasedByDequeueAndDestruction)
{
    int destroyed = 0;
    {
        Queue queue(nullptr);
        queue.Enqueue(RCPtr<Entry>(new Entry(1, &destroyed)));
        queue.Enqueue(RCPtr<Entry>(new Entry(2, &destroyed)));
        {
            RCPtr<Entry> taken = queue.Dequeue();
            // A count of one shows that the slot gave up its reference when the entry was taken.
            EXPECT_EQ(taken->GetReferenceCount(), 1);
        }
        EXPECT_EQ(destroyed, 1);
    }
    // The second entry was never dequeued, so the queue's destructor had to release it.
    EXPECT_EQ(destroyed, 2);
}

TEST(RCPtrQueue, ProducersOnSeveralThreadsLoseNothing)
{
    std::mutex mutex;
    Queue queue(&mutex);
    constexpr int kProducers = 4;
    constexpr int kEach = 500;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
    {
        // The producer number is captured by value because the loop changes it while the threads
        // run.
        producers.emplace_back([&queue, p] {
            for (int i = 0; i < kEach; ++i)
            {
                queue.Enqueue(RCPtr<Entry>(new Entry(p * kEach + i)));
            }
        });
    }
    for (std::thread& producer : producers)
    {
        producer.join();
    }
    // Starting at -1 lets a producer's first entry pass even when its value is 0. A value divided
    // by 500 names its producer: 1207 belongs to producer 2. Producers may interleave, but each
    // one's values must rise.
    std::vector<int> lastOf(kProducers, -1);
    int total = 0;
    while (queue.GetCount() > 0)
    {
        int value = queue.Dequeue()->value;
        int producer = value / kEach;
        EXPECT_GT(value, lastOf[producer]) << "each producer's entries stay in order";
        lastOf[producer] = value;
        ++total;
    }
    EXPECT_EQ(total, kProducers * kEach);
}
TEST(RCPtrQueueStress, TwoConsumersAgainstProducersTakeEachEntryOnce)
{
    std::mutex mutex;
    Queue queue(&mutex);
    constexpr int kProducers = 2;
    constexpr int kEach = 2000;
    // Raised only after Enqueue returns. Once it reads 4000, no entry is still on its way, so a
    // consumer that then finds the queue empty may stop. Raising it first could let the consumers
    // leave with an entry still to come.
    std::atomic<int> produced{0};
    // One list per consumer, so the lists need no lock of their own.
    std::vector<std::vector<int>> taken(2);
    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p)
    {
        threads.emplace_back([&, p] {
            for (int i = 0; i < kEach; ++i)
            {
                queue.Enqueue(RCPtr<Entry>(new Entry(p * kEach + i)));
                ++produced;
            }
        });
    }
    for (int c = 0; c < 2; ++c)
    {
        threads.emplace_back([&, c] {
            // Both consumers test the count and then take: the take may still find the
            // queue emptied by the other one, and then throws instead of reading a null slot.
            while (produced.load() < kProducers * kEach || queue.GetCount() > 0)
            {
                if (queue.GetCount() == 0)
                {
                    std::this_thread::yield();
                    continue;
                }
                try
                {
                    RCPtr<Entry> entry = queue.Dequeue();
                    taken[static_cast<size_t>(c)].push_back(entry->value);
                }
                catch (const std::runtime_error&)
                {
                }
            }
        });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    std::vector<int> all = taken[0];
    all.insert(all.end(), taken[1].begin(), taken[1].end());
    std::sort(all.begin(), all.end());
    // The size and the comparison below work together: 4000 sorted values equal to 0 to 3999 leave
    // no room for a lost or doubled entry. The size comes first to keep the indexing in range.
    ASSERT_EQ(all.size(), static_cast<size_t>(kProducers * kEach));
    for (int i = 0; i < kProducers * kEach; ++i)
    {
        ASSERT_EQ(all[static_cast<size_t>(i)], i);
    }
    EXPECT_EQ(queue.GetCount(), 0);
}
} // namespace
