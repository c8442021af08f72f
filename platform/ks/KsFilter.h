#pragma once

// One open filter: created by a create request on a factory's reference string, owned by the
// file object (FsContext) until its close request. Its control mutex is shared with its pins.

#include "ks/KsNode.h"

namespace sim
{

class KsFilterFactory;

class KsFilter : public KsNode
{
public:
    KsFilter(KsFilterFactory& factory, PFILE_OBJECT file);
    ~KsFilter() override;

    KSFILTER& Object() { return m_Filter; }
    static KsFilter& FromObject(PKSFILTER filter, const char* routine);
    KsFilterFactory& Factory();
    PFILE_OBJECT File() const { return m_File; }

    void AcquireControl();
    void ReleaseControl();

    ULONG PinInstances(ULONG pinId) const;
    void PinOpened(ULONG pinId);
    void PinClosed(ULONG pinId);

private:
    KSFILTER m_Filter = {};
    PFILE_OBJECT m_File;
    KMUTEX m_Control = {};
    std::vector<ULONG> m_PinInstances;
};

} // namespace sim
