#pragma once

// Read-only view of one registry key: where it is (root index, path, view). The operating-
// system key is opened only for the length of one operation; the object's lock serialises
// operations, so one key object may be shared between threads.

#include "ovframework/ObjectBase/RCPtr.h"
#include "ovframework/ObjectBase/RefCountedObject.h"
#include "ovframework/System/Mutex.h"
#include "ovframework/Utilities/Storage/StringArray.h"
#include "ovframework/Utilities/Storage/StringT.h"
#include "ovframework/include/OVResult.h"
#include "win32/windows.h"

namespace OV
{
class VariantEx;

class LRegistryKey : public virtual LRefCountedObject
{
public:
    // Root index 0 HKEY_CLASSES_ROOT, 1 HKEY_CURRENT_USER, 2 HKEY_LOCAL_MACHINE, 3 HKEY_USERS;
    // any other index has no root and every operation fails.
    static RCPtr<LRegistryKey> Create(int rootIndex, const StringT<WCHAR, char>& path, bool view64);

    LRegistryKey(int rootIndex, const StringT<WCHAR, char>& path, bool view64);
    LRegistryKey(const LRegistryKey&) = delete;
    LRegistryKey& operator=(const LRegistryKey&) = delete;
    ~LRegistryKey() override;

    // Into a VariantEx, not a plain Variant. REG_SZ becomes UTF-8 text (type 15); any other
    // type (REG_DWORD and REG_BINARY included) is decoded as one value record, not copied as
    // raw bytes: bytes rejected by the record header leave result as it was, a record whose
    // data does not fit its type leaves it empty. E_FAIL when the value is missing.
    OVRESULT GetValue(const StringT<WCHAR, char>& name, VariantEx& result);
    OVRESULT EnumSubKeys(StringArrayT<WCHAR, char>& names);
    // Empty unless a sub-key of exactly that name (case-sensitive) exists.
    RCPtr<LRegistryKey> GetSubKey(const StringT<WCHAR, char>& name);

    const StringT<WCHAR, char>& GetPath() const { return m_Path; }
    bool IsOpen() const { return m_Key != kClosed; }

private:
    // Opens the key for one operation; answers whether it was closed before (the caller then
    // closes it again).
    bool OpenForOperation();
    void CloseAfterOperation(bool wasClosed);
    OVRESULT EnumSubKeysOpen(StringArrayT<WCHAR, char>& names);

    static inline const HKEY kClosed = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(-1));

    HKEY m_Key = kClosed;
    int m_RootIndex;
    StringT<WCHAR, char> m_Path;
    BOOL m_View64;
    Mutex m_Lock;
};
} // namespace OV
