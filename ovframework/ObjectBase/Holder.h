#pragma once

// A counted box owning one value on the heap; notification payloads and file descriptors.

#include "ovframework/ObjectBase/RCPtr.h"
#include "ovframework/ObjectBase/RefCountedObject.h"

#include <memory>

namespace OV
{
template <class T> class LHolder : public virtual LRefCountedObject
{
public:
    // Holds T's zero value.
    LHolder() : m_Value(std::make_unique<T>()) {}
    explicit LHolder(const T& value) : m_Value(std::make_unique<T>(value)) {}
    LHolder(const LHolder&) = delete;
    LHolder& operator=(const LHolder&) = delete;

    static RCPtr<LHolder> Create() { return RCPtr<LHolder>(new LHolder()); }

    T& Value() { return *m_Value; }
    const T& Value() const { return *m_Value; }
    const T& GetValue() const { return *m_Value; }
    void SetValue(const T& value) { *m_Value = value; }

private:
    std::unique_ptr<T> m_Value;
};
} // namespace OV
