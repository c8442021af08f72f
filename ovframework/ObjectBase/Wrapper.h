#pragma once

// A plain class made reference-counted by inheritance; the T part comes first, so the object
// starts with T and its own virtual operations.

#include "ovframework/ObjectBase/RefCountedObject.h"

namespace OV
{
template <class T, class Counted = LRefCountedObject> class LWrapper : public T, public virtual Counted
{
public:
    LWrapper() = default;
};
} // namespace OV
