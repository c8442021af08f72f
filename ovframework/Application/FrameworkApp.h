#pragma once

// The framework's application object, reached through its process-wide pointer. Only what the
// renderers and fonts ask of it is declared so far.

#include "common/WinTypes.h"
#include "ovframework/ObjectBase/RCPtr.h"

namespace OV
{
class LMeasurementRenderer;

class LFrameworkApp : public virtual LRefCountedObject
{
public:
    // The one application of the process, null while none exists.
    static LFrameworkApp* GetApp();

    // The renderer of root window 0, else a null reference.
    virtual ConstRCPtr<LMeasurementRenderer> GetMeasurementRenderer() const = 0;
    // The multimedia timer's millisecond count.
    virtual DWORD GetSystemMilliseconds() const = 0;

protected:
    LFrameworkApp();
    ~LFrameworkApp() override;
};
} // namespace OV
