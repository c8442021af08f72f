/*
 * Extends the condition-change parameter with an item, a look and a mouse-over flag, so a receiver
 * gets the old and new conditions and the point together with the item they concern.
 */
#include "ovframework/Controls/ItemConditionsParam.h"

namespace OV
{
LItemConditionsParam::LItemConditionsParam(std::uint32_t oldConditions, std::uint32_t newConditions,
                                           PointT<double> point, std::int32_t item, std::int32_t look,
                                           bool mouseOver)
    : LConditionsParam(oldConditions, newConditions, point), m_Item(item), m_Look(look),
      m_MouseOver(mouseOver)
{
}

RCPtr<LItemConditionsParam> LItemConditionsParam::Create(std::uint32_t oldConditions,
                                                         std::uint32_t newConditions, PointT<double> point,
                                                         std::int32_t item, std::int32_t look, bool mouseOver)
{
    // The new object is handed straight to a counted pointer, so callers need not delete it.
    return RCPtr<LItemConditionsParam>(
        new LItemConditionsParam(oldConditions, newConditions, point, item, look, mouseOver));
}
} // namespace OV
