#pragma once

// A byte buffer that is also a reference-counted object, so strings and values can share
// it. Copy-on-share of a string's locked buffer goes through CreateCopy.

#include "ovframework/ObjectBase/RCPtr.h"
#include "ovframework/ObjectBase/RefCountedObject.h"
#include "ovframework/Utilities/Storage/Buffer.h"

#include <algorithm>
#include <cstring>

namespace OV
{
class LIBuffer : public virtual IBuffer, public virtual LRefCountedObject
{
public:
    // A new zero-filled buffer of newSize bytes starting with this buffer's bytes from
    // offset on (as many as fit).
    virtual RCPtr<LIBuffer> CloneResized(size_t newSize, size_t offset) const = 0;
    RCPtr<LRefCountedObject> CreateCopy() const override = 0;
};

template <size_t Granularity, size_t Slack, int Alignment, class TPtr, IAllocator* (*GetAllocator)()>
class LBufferT : public BufferT<Granularity, Slack, Alignment, TPtr, GetAllocator>, public LIBuffer
{
    using Buffer = BufferT<Granularity, Slack, Alignment, TPtr, GetAllocator>;

public:
    explicit LBufferT(size_t size = 0, size_t capacity = 0, bool zeroFill = false)
        : Buffer(size, capacity, zeroFill)
    {
    }

    static RCPtr<LIBuffer> Create(size_t size, size_t capacity, bool zeroFill)
    {
        return RCPtr<LIBuffer>(new LBufferT(size, capacity, zeroFill));
    }

    RCPtr<LIBuffer> CloneResized(size_t newSize, size_t offset) const override
    {
        auto* clone = new LBufferT(newSize, 0, true);
        RCPtr<LIBuffer> result(clone);
        size_t size = this->GetSize();
        if (offset < size)
        {
            size_t bytes = std::min(newSize, size - offset);
            if (bytes > 0)
            {
                std::memcpy(clone->GetData(), static_cast<const char*>(this->GetData()) + offset, bytes);
            }
        }
        return result;
    }

    RCPtr<LRefCountedObject> CreateCopy() const override
    {
        size_t size = this->GetSize();
        auto* copy = new LBufferT(size, 0, false);
        RCPtr<LRefCountedObject> result(static_cast<LRefCountedObject*>(copy));
        if (size > 0)
        {
            std::memcpy(copy->GetData(), this->GetData(), size);
        }
        return result;
    }
};
} // namespace OV
