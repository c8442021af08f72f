#pragma once

// The parameter of a command a menu delivers: the menu whose item was activated and the item's
// index in it (-1 for none). Made for every activation, so the objects come from a locked pool
// of their own.

#include "ovframework/ObjectBase/RCPtr.h"
#include "ovframework/ObjectBase/RefCountedObject.h"
#include "ovframework/notification/ReuseAllocator.h"

#include <cstddef>
#include <cstdint>

namespace OV
{
class LMenuDescriptor;

class LMenuActivationParam : public virtual LRefCountedObject
{
public:
    using Pool = ReuseAllocator<LMenuActivationParam, 4>;

    LMenuActivationParam(const ConstRCPtr<LMenuDescriptor>& menu, std::int32_t index);
    ~LMenuActivationParam() override;

    const ConstRCPtr<LMenuDescriptor>& GetMenu() const { return m_Menu; }
    std::int32_t GetIndex() const { return m_Index; }

    static void* operator new(std::size_t bytes) { return GetPool().Allocate(bytes); }
    static void operator delete(void* memory) { GetPool().Free(memory); }
    static Pool& GetPool();

private:
    ConstRCPtr<LMenuDescriptor> m_Menu;
    std::int32_t m_Index;
};
} // namespace OV
