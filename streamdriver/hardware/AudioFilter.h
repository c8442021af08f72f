#pragma once

// The context of one open audio filter: it registers the filter with the device context, so
// format-change events reach it, and counts the filter's open pins.

#include "ks/ks.h"
#include "streamdriver/hardware/KsObject.h"

extern const KSFILTER_DISPATCH AudioFilterDispatch;
// Component id, format proposals and the format-change event.
extern const KSAUTOMATION_TABLE AudioFilterAutomation;

class AudioFilter final : public KsObject
{
public:
    explicit AudioFilter(PKSFILTER filter) : m_Filter(filter) {}
    ~AudioFilter() override = default;

    // The filter's context, or null when it has none.
    static AudioFilter* FromFilter(PKSFILTER filter);
    PKSFILTER GetKsFilter() const { return m_Filter; }

private:
    PKSFILTER m_Filter;
};

NTSTATUS AudioFilterCreate(PKSFILTER filter, PIRP irp);
NTSTATUS AudioFilterClose(PKSFILTER filter, PIRP irp);
