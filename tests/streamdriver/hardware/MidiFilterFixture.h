#pragma once

// The whole driver with the device's MIDI filter: the factory of its first port (created here
// when the start did not create it), filters opened through their device interface as the
// system's MIDI stack opens them, and property requests on those handles.

#include "DriverFixture.h"
#include "ks/KsApi.h"
#include "ks/KsFilterFactory.h"
#include "streamdriver/hardware/MidiFilter.h"
#include "streamdriver/hardware/MidiFilterFactory.h"

#include <algorithm>

namespace miditest
{

class MidiFilterFixture : public drivertest::DriverFixture
{
protected:
    void TearDown() override
    {
        for (HANDLE handle : m_Handles)
        {
            CloseHandle(handle);
        }
        m_Handles.clear();
        DriverFixture::TearDown();
    }

    // The MIDI factories of the device, in creation order.
    std::vector<PKSFILTERFACTORY> MidiFactories() const
    {
        std::vector<PKSFILTERFACTORY> factories;
        for (PVOID child = KsGetFirstChild(KsDevice()); child != nullptr; child = KsGetNextSibling(child))
        {
            auto* factory = static_cast<PKSFILTERFACTORY>(child);
            if (factory->FilterDescriptor != nullptr &&
                factory->FilterDescriptor->Dispatch == &MidiFilterDispatch)
            {
                factories.push_back(factory);
            }
        }
        return factories;
    }

    // The factory of the device's first port pair.
    PKSFILTERFACTORY MidiFactory()
    {
        std::vector<PKSFILTERFACTORY> factories = MidiFactories();
        if (!factories.empty())
        {
            return factories.front();
        }
        MidiFilterFactory* record = MidiFilterFactory::Create(Context(), MidiFilterFactory::kKindBoth, 0, 0);
        return record == nullptr ? nullptr : record->GetFactory();
    }

    static std::u16string Reference(PKSFILTERFACTORY factory)
    {
        return sim::KsFilterFactory::FromObject(factory, "test").Reference();
    }

    // Opens a filter of the factory through its device interface of the category.
    HANDLE OpenFilter(PKSFILTERFACTORY factory, const GUID& category = KSCATEGORY_AUDIO)
    {
        const std::u16string suffix = u"\\" + Reference(factory);
        for (const std::u16string& path : sim::DeviceInterfaces::Paths(category))
        {
            if (path.size() > suffix.size() &&
                path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
            {
                HANDLE handle =
                    CreateFileW(reinterpret_cast<LPCWSTR>(path.c_str()), GENERIC_READ | GENERIC_WRITE, 0,
                                nullptr, OPEN_EXISTING, 0, nullptr);
                if (handle != INVALID_HANDLE_VALUE)
                {
                    m_Handles.push_back(handle);
                }
                return handle;
            }
        }
        return INVALID_HANDLE_VALUE;
    }
    void CloseFilter(HANDLE handle)
    {
        m_Handles.erase(std::remove(m_Handles.begin(), m_Handles.end(), handle), m_Handles.end());
        CloseHandle(handle);
    }
    // The newest open filter of the factory.
    static PKSFILTER NewestFilter(PKSFILTERFACTORY factory)
    {
        PVOID last = nullptr;
        for (PVOID child = KsGetFirstChild(factory); child != nullptr; child = KsGetNextSibling(child))
        {
            last = child;
        }
        return static_cast<PKSFILTER>(last);
    }

    static NTSTATUS SendProperty(HANDLE handle, const void* property, ULONG propertyBytes, void* data,
                                 ULONG dataBytes, ULONG* returned = nullptr)
    {
        ULONG copied = 0;
        const NTSTATUS status = sim::CurrentIo().DeviceControl(
            handle, IOCTL_KS_PROPERTY, const_cast<void*>(property), propertyBytes, data, dataBytes, &copied);
        if (returned != nullptr)
        {
            *returned = copied;
        }
        return status;
    }

private:
    std::vector<HANDLE> m_Handles;
};

} // namespace miditest
