#pragma once

// Intrusive references to reference-counted objects. A non-empty reference accounts for one
// unit of its target's count. A target marked unshareable is never shared: a second
// reference gets its own CreateCopy. A single reference variable is not thread-safe; the
// counting is.

#include "ovframework/ObjectBase/Exception.h"
#include "ovframework/ObjectBase/RefCountedObject.h"
#include "ovframework/ObjectBase/TypeName.h"

#include <cstddef>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace OV
{
template <class T, class TPtr> class ConstRCPtr
{
    static_assert(std::is_same_v<TPtr, T*>, "the pointer type is the pointer to T");

public:
    ConstRCPtr() = default;
    ConstRCPtr(std::nullptr_t) {}
    ConstRCPtr(T* target) : m_Ptr(target) { Acquire(); }
    ConstRCPtr(const ConstRCPtr& other) : m_Ptr(other.m_Ptr) { Acquire(); }
    ConstRCPtr(ConstRCPtr&& other) noexcept : m_Ptr(std::exchange(other.m_Ptr, nullptr)) {}

    // Upcast when S derives from T; otherwise a run-time cast that tests the target's class
    // and leaves the reference empty on a mismatch.
    template <class S, class = std::enable_if_t<!std::is_same_v<S, T>>>
    ConstRCPtr(const ConstRCPtr<S>& other) : m_Ptr(Convert(other.GetMutable()))
    {
        Acquire();
    }

    ~ConstRCPtr() { ReleaseTarget(m_Ptr); }

    // The one shared empty reference of this type: what a look-up that answers a reference
    // answers when it finds nothing.
    static const ConstRCPtr& Null()
    {
        static const ConstRCPtr null;
        return null;
    }

    ConstRCPtr& operator=(const ConstRCPtr& other)
    {
        Assign(other.m_Ptr);
        return *this;
    }
    ConstRCPtr& operator=(ConstRCPtr&& other) noexcept
    {
        if (this != &other)
        {
            T* old = std::exchange(m_Ptr, std::exchange(other.m_Ptr, nullptr));
            ReleaseTarget(old);
        }
        return *this;
    }
    ConstRCPtr& operator=(T* target)
    {
        Assign(target);
        return *this;
    }

    const T* Get() const { return m_Ptr; }
    const T* operator->() const { return m_Ptr; }
    const T& operator*() const { return *m_Ptr; }
    explicit operator bool() const { return m_Ptr != nullptr; }
    bool IsEmpty() const { return m_Ptr == nullptr; }

    template <class U, class UPtr> bool operator==(const ConstRCPtr<U, UPtr>& other) const
    {
        return Get() == other.Get();
    }
    bool operator==(const T* other) const { return m_Ptr == other; }
    bool operator==(std::nullptr_t) const { return m_Ptr == nullptr; }

    // The held pointer without const, for the reference templates and containers.
    T* GetMutable() const { return m_Ptr; }

    // Takes the pointer without adding a reference: the caller hands over one it owns.
    void Attach(T* target)
    {
        T* old = std::exchange(m_Ptr, target);
        ReleaseTarget(old);
    }
    // Gives up the pointer without releasing it: the caller now owns that reference.
    T* Detach() { return std::exchange(m_Ptr, nullptr); }

protected:
    template <class S> static T* Convert(S* source)
    {
        if constexpr (std::is_convertible_v<S*, T*>)
        {
            return source;
        }
        else
        {
            return dynamic_cast<T*>(source);
        }
    }

    void Acquire()
    {
        if (m_Ptr != nullptr)
        {
            LRefCountedObject* object = m_Ptr;
            object->AddRef();
            if (!object->IsShareable())
            {
                try
                {
                    Unshare();
                }
                catch (...)
                {
                    // A failed copy must not leave the count raised with no holder to drop it.
                    ReleaseTarget(std::exchange(m_Ptr, nullptr));
                    throw;
                }
            }
        }
    }

    void Unshare();

    static void ReleaseTarget(T* target)
    {
        if (target != nullptr)
        {
            static_cast<LRefCountedObject*>(target)->Release();
        }
    }

    void Assign(T* target)
    {
        if (target == m_Ptr)
        {
            return;
        }
        // The new target is held before the old one goes: the old one may own it.
        T* old = m_Ptr;
        m_Ptr = target;
        try
        {
            Acquire();
        }
        catch (...)
        {
            m_Ptr = old;
            throw;
        }
        ReleaseTarget(old);
    }

    T* m_Ptr = nullptr;
};

template <class T, class TPtr> class RCPtr : public ConstRCPtr<T, TPtr>
{
    using Base = ConstRCPtr<T, TPtr>;

public:
    RCPtr() = default;
    RCPtr(std::nullptr_t) {}
    RCPtr(T* target) : Base(target) {}
    RCPtr(const RCPtr& other) : Base(other) {}
    RCPtr(RCPtr&& other) noexcept : Base(std::move(other)) {}

    // Upcast when S derives from T; otherwise a run-time cast that tests the target's class
    // and leaves the reference empty on a mismatch.
    template <class S, class = std::enable_if_t<!std::is_same_v<S, T>>>
    RCPtr(const RCPtr<S>& other) : Base(static_cast<const ConstRCPtr<S>&>(other))
    {
    }

    static const RCPtr& Null()
    {
        static const RCPtr null;
        return null;
    }

    RCPtr& operator=(const RCPtr& other)
    {
        Base::operator=(other);
        return *this;
    }
    RCPtr& operator=(RCPtr&& other) noexcept
    {
        Base::operator=(std::move(other));
        return *this;
    }
    RCPtr& operator=(T* target)
    {
        this->Assign(target);
        return *this;
    }

    T* Get() const { return this->m_Ptr; }
    T* operator->() const { return this->m_Ptr; }
    T& operator*() const { return *this->m_Ptr; }
};

template <class T, class TPtr> void ConstRCPtr<T, TPtr>::Unshare()
{
    if (m_Ptr == nullptr || static_cast<LRefCountedObject*>(m_Ptr)->GetReferenceCount() < 2)
    {
        return;
    }
    {
        RCPtr<LRefCountedObject> copy = static_cast<LRefCountedObject*>(m_Ptr)->CreateCopy();
        RCPtr<T> typedCopy(copy);
        if (typedCopy.Get() != m_Ptr)
        {
            T* old = m_Ptr;
            m_Ptr = typedCopy.Get();
            Acquire();
            ReleaseTarget(old);
        }
    }
    if (m_Ptr == nullptr)
    {
        std::string typeName = TypeName<T>();
        ThrowException<std::logic_error>(typeName,
                                         "OV::ConstRCPtr<" + typeName + "," + TypeName<TPtr>() + ">::Unshare",
                                         "objectbase\\RefCountedObject", 424);
    }
}
} // namespace OV
