/*
 * Sums and compares channel block sets entry by entry, never reading Blocks when Count is 0.
 */
#include "streamdriver/hardware/SampleFormat.h"

ULONG BlockSetChannels(const ChannelBlockSet& set)
{
    ULONG channels = 0;
    for (ULONG i = 0; i < set.Count; ++i)
    {
        // Excluded slots count too: 8 per frame from slot 2 adds 6.
        channels += BlockChannels(set.Blocks[i]);
    }
    return channels;
}

bool BlockSetsEqual(const ChannelBlockSet& a, const ChannelBlockSet& b)
{
    // Keeps b.Blocks[i] within b's Count below.
    if (a.Count != b.Count)
    {
        return false;
    }
    for (ULONG i = 0; i < a.Count; ++i)
    {
        if (!(a.Blocks[i] == b.Blocks[i]))
        {
            return false;
        }
    }
    return true;
}
