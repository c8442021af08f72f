/*
 * Builds the two parameter objects and supplies the pools behind their class-level new and delete.
 * Both factories use a plain new expression, which draws its block from the matching GetPool;
 * deletion hands the block back there.
 */
#include "ovframework/ControlBase/ControlParams.h"

namespace OV
{
LConditionsParam::LConditionsParam(std::uint32_t oldConditions, std::uint32_t newConditions,
                                   PointT<double> point)
    : m_OldConditions(oldConditions), m_NewConditions(newConditions), m_Point(point)
{
}

RCPtr<LConditionsParam> LConditionsParam::Create(std::uint32_t oldConditions, std::uint32_t newConditions,
                                                 PointT<double> point)
{
    return RCPtr<LConditionsParam>(new LConditionsParam(oldConditions, newConditions, point));
}

StringT<WCHAR, char> LConditionsParam::ToString() const
{
    return StringT<WCHAR, char>::Format(u"(%g, %g)", m_Point.x, m_Point.y);
}

// Overwrites the object in place, so whoever still holds it sees the new values; old 5 and new 4
// make GetChangedConditions return 1.
void LConditionsParam::Set(std::uint32_t oldConditions, std::uint32_t newConditions, PointT<double> point)
{
    m_OldConditions = oldConditions;
    m_NewConditions = newConditions;
    m_Point = point;
}

LConditionsParam::Pool& LConditionsParam::GetPool()
{
    // Constructed on the first call, so it exists before any block is requested.
    static Pool pool(false);
    return pool;
}

StringT<WCHAR, char> LValueParam::ToString() const
{
    return StringT<WCHAR, char>::Format(u"ValueParam = %lf", m_Normalized);
}

LValueParam::Pool& LValueParam::GetPool()
{
    static Pool pool(false);
    return pool;
}

ConstRCPtr<LValueParam> CreateValueParam(double normalized, double scaled)
{
    return ConstRCPtr<LValueParam>(new LValueParam(normalized, scaled));
}
} // namespace OV
