#pragma once

// The parameters that carry mouse and key events from the OS window through the root window
// to controls. Mouse parameters are made for every mouse message, so each pooled class takes
// its memory from a process-wide pool of reused blocks; key parameters live on the heap. The
// pools have no lock: user-interface thread only.

#include "ovframework/ObjectBase/RCPtr.h"
#include "ovframework/ObjectBase/RefCountedObject.h"
#include "ovframework/System/KeyCode.h"
#include "ovframework/Utilities/Graphics/Point.h"
#include "ovframework/Utilities/Storage/RCPtrArray.h"
#include "ovframework/Utilities/Storage/StringT.h"
#include "ovframework/notification/ReuseAllocator.h"

#include <cstddef>
#include <cstdint>

namespace OV
{
class LControl;

// Modifier mask of mouse and key parameters; the side bits come with keys only.
namespace ModifierFlags
{
constexpr std::uint32_t kCtrl = 0x1;
constexpr std::uint32_t kLeftCtrl = 0x2;
constexpr std::uint32_t kRightCtrl = 0x4;
constexpr std::uint32_t kShift = 0x8;
constexpr std::uint32_t kLeftShift = 0x10;
constexpr std::uint32_t kRightShift = 0x20;
constexpr std::uint32_t kAlt = 0x40;
constexpr std::uint32_t kLeftAlt = 0x80;
constexpr std::uint32_t kRightAlt = 0x100;
constexpr std::uint32_t kWindows = 0x200;
constexpr std::uint32_t kLeftWindows = 0x400;
constexpr std::uint32_t kRightWindows = 0x800;
constexpr std::uint32_t kExtra = 0x1000;
} // namespace ModifierFlags

class LPointParam : public virtual LRefCountedObject
{
public:
    explicit LPointParam(PointT<int> point) : m_Point(point) {}

    // "point(x, y)"
    StringT<WCHAR, char> ToString() const override;

    PointT<int> GetPoint() const { return m_Point; }
    int GetX() const { return m_Point.x; }
    int GetY() const { return m_Point.y; }

private:
    PointT<int> m_Point;
};

class LPointWithModifiersParam : public LPointParam
{
public:
    using Pool = ReuseAllocator<LPointWithModifiersParam, 32>;

    LPointWithModifiersParam(PointT<int> point, std::uint32_t modifiers, int pointerIndex)
        : LPointParam(point), m_Modifiers(modifiers), m_PointerIndex(pointerIndex)
    {
    }

    StringT<WCHAR, char> ToString() const override;

    std::uint32_t GetModifiers() const { return m_Modifiers; }
    int GetPointerIndex() const { return m_PointerIndex; }

    static void* operator new(std::size_t bytes) { return GetPool().Allocate(bytes); }
    static void operator delete(void* memory) { GetPool().Free(memory); }
    static Pool& GetPool();

private:
    std::uint32_t m_Modifiers;
    int m_PointerIndex;
};

class LMouseButtonParam : public LPointWithModifiersParam
{
public:
    using Pool = ReuseAllocator<LMouseButtonParam, 32>;

    static constexpr int kLeft = 1;
    static constexpr int kMiddle = 2;
    static constexpr int kRight = 4;

    LMouseButtonParam(int button, PointT<int> point, std::uint32_t modifiers, bool doubleClick,
                      std::uint32_t buttonState, int pointerIndex)
        : LPointWithModifiersParam(point, modifiers, pointerIndex), m_Button(button),
          m_DoubleClick(doubleClick), m_ButtonState(buttonState)
    {
    }

    int GetButton() const { return m_Button; }
    bool IsDoubleClick() const { return m_DoubleClick; }
    // The buttons held when the event was made (1, 2, 4).
    std::uint32_t GetButtonState() const { return m_ButtonState; }

    static void* operator new(std::size_t bytes) { return GetPool().Allocate(bytes); }
    static void operator delete(void* memory) { GetPool().Free(memory); }
    static Pool& GetPool();

private:
    int m_Button;
    bool m_DoubleClick;
    std::uint32_t m_ButtonState;
};

class LMouseWheelParam : public LPointWithModifiersParam
{
public:
    using Pool = ReuseAllocator<LMouseWheelParam, 4>;

    // 0 towards the user, 1 away from the user, 2 horizontal negative, 3 horizontal positive.
    LMouseWheelParam(PointT<int> point, std::uint32_t modifiers, int wheelCode)
        : LPointWithModifiersParam(point, modifiers, 0), m_WheelCode(wheelCode)
    {
    }

    StringT<WCHAR, char> ToString() const override;

    int GetWheelCode() const { return m_WheelCode; }
    bool IsHorizontal() const { return m_WheelCode != 0 && m_WheelCode != 1; }

    static void* operator new(std::size_t bytes) { return GetPool().Allocate(bytes); }
    static void operator delete(void* memory) { GetPool().Free(memory); }
    static Pool& GetPool();

private:
    int m_WheelCode;
};

class LKeyParam : public virtual LRefCountedObject
{
public:
    // origin is true for keys made from window messages and hot keys.
    LKeyParam(const KeyCode& key, bool origin);
    ~LKeyParam() override;

    // The key as parseable hot-key text.
    StringT<WCHAR, char> ToString() const override;

    const KeyCode& GetKeyCode() const { return m_Key; }
    bool IsOrigin() const { return m_Origin; }
    // The controls that passed the key on, in the order they did. Keys travel as const
    // parameters, so the path is the one part that stays writable.
    RCPtrArray<LControl, 4, 0>& GetPath() const { return m_Path; }

private:
    KeyCode m_Key;
    bool m_Origin;
    mutable RCPtrArray<LControl, 4, 0> m_Path;
};

ConstRCPtr<LPointWithModifiersParam> CreatePointWithModifiersParam(PointT<int> point, std::uint32_t modifiers,
                                                                   int pointerIndex);
ConstRCPtr<LMouseButtonParam> CreateMouseButtonParam(int button, PointT<int> point, std::uint32_t modifiers,
                                                     bool doubleClick, std::uint32_t buttonState,
                                                     int pointerIndex);
ConstRCPtr<LMouseWheelParam> CreateMouseWheelParam(PointT<int> point, std::uint32_t modifiers, int wheelCode);
ConstRCPtr<LKeyParam> CreateKeyParam(const KeyCode& key, bool origin);
} // namespace OV
