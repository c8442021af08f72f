/*
 * Fills an open filter's KSFILTER record before publishing it, withdraws it before freeing the
 * bag, and counts open instances per pin id in a vector sized from the factory's descriptor.
 */
#include "ks/KsFilter.h"

#include "ks/KsFilterFactory.h"

namespace sim
{

KsFilter::KsFilter(KsFilterFactory& factory, PFILE_OBJECT file)
    : KsNode(KsKind::Filter, &factory), m_File(file),
      m_PinInstances(factory.Object().FilterDescriptor->PinDescriptorsCount, 0)
{
    m_Filter.Descriptor = factory.Object().FilterDescriptor;
    m_Filter.Bag = &Bag();
    KeInitializeMutex(&m_Control, 0);
    Publish(&m_Filter);
}

KsFilter::~KsFilter()
{
    Unpublish();
    Bag().FreeAll();
}

KsFilter& KsFilter::FromObject(PKSFILTER filter, const char* routine)
{
    return KsNode::Checked<KsFilter>(filter, KsKind::Filter, routine);
}

KsFilterFactory& KsFilter::Factory()
{
    // The cast holds because the constructor takes only a KsFilterFactory as parent.
    return static_cast<KsFilterFactory&>(*Parent());
}

void KsFilter::AcquireControl()
{
    KeWaitForSingleObject(&m_Control, Executive, KernelMode, FALSE, nullptr);
}

void KsFilter::ReleaseControl()
{
    KeReleaseMutex(&m_Control, FALSE);
}

ULONG KsFilter::PinInstances(ULONG pinId) const
{
    // An id past the descriptor's pins reads as zero here, while PinOpened and PinClosed throw
    // std::out_of_range for it.
    return pinId < m_PinInstances.size() ? m_PinInstances[pinId] : 0;
}

void KsFilter::PinOpened(ULONG pinId)
{
    ++m_PinInstances.at(pinId);
}

void KsFilter::PinClosed(ULONG pinId)
{
    --m_PinInstances.at(pinId);
}

} // namespace sim
