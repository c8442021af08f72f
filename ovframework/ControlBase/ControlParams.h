#pragma once

// The payloads of a control's own notifications: the conditions parameter, one per control and
// rewritten before each condition notification, and a value parameter made per value change.
// Both come from process-wide pools of reused blocks without a lock: user-interface thread only.

#include "ovframework/ObjectBase/RCPtr.h"
#include "ovframework/ObjectBase/RefCountedObject.h"
#include "ovframework/Utilities/Graphics/Point.h"
#include "ovframework/Utilities/Storage/StringT.h"
#include "ovframework/notification/ReuseAllocator.h"

#include <cstddef>
#include <cstdint>

namespace OV
{
class LConditionsParam : public virtual LRefCountedObject
{
public:
    using Pool = ReuseAllocator<LConditionsParam, 4>;

    static RCPtr<LConditionsParam> Create(std::uint32_t oldConditions, std::uint32_t newConditions,
                                          PointT<double> point);

    // The point as "(x, y)".
    StringT<WCHAR, char> ToString() const override;

    std::uint32_t GetOldConditions() const { return m_OldConditions; }
    std::uint32_t GetNewConditions() const { return m_NewConditions; }
    // Bits that differ between the old and the new conditions.
    std::uint32_t GetChangedConditions() const { return m_OldConditions ^ m_NewConditions; }
    // The control's last press point, in its parent's client coordinates.
    PointT<double> GetPoint() const { return m_Point; }
    void Set(std::uint32_t oldConditions, std::uint32_t newConditions, PointT<double> point);

    static void* operator new(std::size_t bytes) { return GetPool().Allocate(bytes); }
    static void operator delete(void* memory) { GetPool().Free(memory); }
    static Pool& GetPool();

protected:
    // Derived parameters allocate from the heap: the pool's blocks fit this class only.
    LConditionsParam(std::uint32_t oldConditions, std::uint32_t newConditions, PointT<double> point);

private:

    std::uint32_t m_OldConditions;
    std::uint32_t m_NewConditions;
    PointT<double> m_Point;
};

class LValueParam : public virtual LRefCountedObject
{
public:
    using Pool = ReuseAllocator<LValueParam, 4>;

    LValueParam(double normalized, double scaled) : m_Normalized(normalized), m_Scaled(scaled) {}

    // "ValueParam = %lf" with the normalized value.
    StringT<WCHAR, char> ToString() const override;

    double GetNormalized() const { return m_Normalized; }
    double GetScaled() const { return m_Scaled; }

    static void* operator new(std::size_t bytes) { return GetPool().Allocate(bytes); }
    static void operator delete(void* memory) { GetPool().Free(memory); }
    static Pool& GetPool();

private:
    double m_Normalized;
    double m_Scaled;
};

ConstRCPtr<LValueParam> CreateValueParam(double normalized, double scaled);
} // namespace OV
