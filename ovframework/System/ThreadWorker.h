#pragma once

// A unit of work run by a threader on the threader's own thread.

#include "ovframework/ObjectBase/RCPtr.h"
#include "ovframework/ObjectBase/RefCountedObject.h"

namespace OV
{
class LThreadWorker : public virtual LRefCountedObject
{
public:
    // The runners ignore the result.
    virtual OVRESULT Run(const ConstRCPtr<LRefCountedObject>& parameters) = 0;
};
} // namespace OV
