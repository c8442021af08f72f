#pragma once

// A block of consecutive GL display lists, named on the first compile.

#include "ovframework/ObjectBase/RCPtr.h"

namespace OV
{
class LGLDisplayList : public virtual LRefCountedObject
{
public:
    static RCPtr<LGLDisplayList> Create(int count);
    ~LGLDisplayList() override;

    // E_FAIL when GL gives no names: the caller then draws directly.
    OVRESULT BeginCompile(int index);
    OVRESULT EndCompile();
    // E_INVALIDARG for a range outside the block, E_FAIL for a list that does not exist.
    OVRESULT Call(int start, int count) const;

    int GetBase() const { return m_Base; }
    int GetCount() const { return m_Count; }

private:
    explicit LGLDisplayList(int count) : m_Count(count) {}

    int m_Base = -1;
    int m_Count;
};
} // namespace OV
