/*
 * Builds the text forms of the input parameters, holds one block pool for each pooled class and
 * creates the parameters behind const references. The text grows along the inheritance chain: a
 * wheel event prints its point, then its modifiers, then its direction.
 */
#include "ovframework/Application/InputParams.h"

#include "ovframework/ControlBase/Control.h"

namespace OV
{
StringT<WCHAR, char> LPointParam::ToString() const
{
    return StringT<WCHAR, char>::Format(u"point(%d, %d)", m_Point.x, m_Point.y);
}

StringT<WCHAR, char> LPointWithModifiersParam::ToString() const
{
    // Ctrl with Shift is 0x1 | 0x8, so at (10, 20) the text ends in "modifiers: 0x00000009".
    return LPointParam::ToString() + StringT<WCHAR, char>::Format(u"  modifiers: 0x%08x", m_Modifiers);
}

LPointWithModifiersParam::Pool& LPointWithModifiersParam::GetPool()
{
    static Pool pool(false);
    return pool;
}

LMouseButtonParam::Pool& LMouseButtonParam::GetPool()
{
    // This class is larger than its base, so it needs its own pool; the inherited operator new
    // would request its blocks from the base's pool.
    static Pool pool(false);
    return pool;
}

StringT<WCHAR, char> LMouseWheelParam::ToString() const
{
    return LPointWithModifiersParam::ToString() +
           StringT<WCHAR, char>::Format(u"  direction: %s", m_WheelCode == 0 ? u"down" : u"up");
}

LMouseWheelParam::Pool& LMouseWheelParam::GetPool()
{
    static Pool pool(false);
    return pool;
}

LKeyParam::LKeyParam(const KeyCode& key, bool origin) : m_Key(key), m_Origin(origin) {}

// Defined here, where Control.h completes LControl, because destroying the key also destroys its
// path of control references.
LKeyParam::~LKeyParam() = default;

StringT<WCHAR, char> LKeyParam::ToString() const
{
    return KeyCodeToKeyName(m_Key);
}

ConstRCPtr<LPointWithModifiersParam> CreatePointWithModifiersParam(PointT<int> point, std::uint32_t modifiers,
                                                                   int pointerIndex)
{
    return ConstRCPtr<LPointWithModifiersParam>(new LPointWithModifiersParam(point, modifiers, pointerIndex));
}

ConstRCPtr<LMouseButtonParam> CreateMouseButtonParam(int button, PointT<int> point, std::uint32_t modifiers,
                                                     bool doubleClick, std::uint32_t buttonState,
                                                     int pointerIndex)
{
    return ConstRCPtr<LMouseButtonParam>(
        new LMouseButtonParam(button, point, modifiers, doubleClick, buttonState, pointerIndex));
}

ConstRCPtr<LMouseWheelParam> CreateMouseWheelParam(PointT<int> point, std::uint32_t modifiers, int wheelCode)
{
    return ConstRCPtr<LMouseWheelParam>(new LMouseWheelParam(point, modifiers, wheelCode));
}

ConstRCPtr<LKeyParam> CreateKeyParam(const KeyCode& key, bool origin)
{
    return ConstRCPtr<LKeyParam>(new LKeyParam(key, origin));
}
} // namespace OV
