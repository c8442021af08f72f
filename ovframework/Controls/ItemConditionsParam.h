#pragma once

// The parameter of a list's per-item condition notifications: the item control's conditions
// with the item it shows, its visible look and its mouse-over state. Made per notification.

#include "ovframework/ControlBase/ControlParams.h"

#include <cstddef>
#include <cstdint>
#include <new>

namespace OV
{
class LItemConditionsParam : public LConditionsParam
{
public:
    static RCPtr<LItemConditionsParam> Create(std::uint32_t oldConditions, std::uint32_t newConditions,
                                              PointT<double> point, std::int32_t item, std::int32_t look,
                                              bool mouseOver);

    std::int32_t GetItem() const { return m_Item; }
    std::int32_t GetLook() const { return m_Look; }
    bool IsMouseOver() const { return m_MouseOver; }

    static void* operator new(std::size_t bytes) { return ::operator new(bytes); }
    static void operator delete(void* memory) { ::operator delete(memory); }

private:
    LItemConditionsParam(std::uint32_t oldConditions, std::uint32_t newConditions, PointT<double> point,
                         std::int32_t item, std::int32_t look, bool mouseOver);

    std::int32_t m_Item;
    std::int32_t m_Look;
    bool m_MouseOver;
};
} // namespace OV
