/*
 * Constructs the parameter that carries a menu and an item index, and holds the pool its new and
 * delete use.
 */
#include "ovframework/Controls/MenuActivationParam.h"

#include "ovframework/Controls/MenuDescriptor.h"

namespace OV
{
LMenuActivationParam::LMenuActivationParam(const ConstRCPtr<LMenuDescriptor>& menu, std::int32_t index)
    : m_Menu(menu), m_Index(index)
{
}

LMenuActivationParam::~LMenuActivationParam() = default;

LMenuActivationParam::Pool& LMenuActivationParam::GetPool()
{
    // Created on first use, so it exists before the first allocation.
    static Pool pool(true);
    return pool;
}
} // namespace OV
