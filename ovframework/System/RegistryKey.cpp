#include "ovframework/System/RegistryKey.h"

#include "ovframework/Utilities/Storage/LBuffer.h"
#include "ovframework/Utilities/Storage/VariantEx.h"

#include <cstring>

namespace OV
{
namespace
{
using ValueBuffer = LBufferT<1, 0, 8, char*, &GetSystemAllocator>;

constexpr DWORD kClassChars = 260;
constexpr DWORD kNameChars = 255;
// A value that keeps growing between the size probe and the read is given up after this
// many attempts rather than chased forever.
constexpr int kReadAttempts = 4;

HKEY RootOf(int rootIndex)
{
    switch (rootIndex)
    {
    case 0:
        return HKEY_CLASSES_ROOT;
    case 1:
        return HKEY_CURRENT_USER;
    case 2:
        return HKEY_LOCAL_MACHINE;
    case 3:
        return HKEY_USERS;
    default:
        return reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(-1));
    }
}
} // namespace

RCPtr<LRegistryKey> LRegistryKey::Create(int rootIndex, const StringT<WCHAR, char>& path, bool view64)
{
    return RCPtr<LRegistryKey>(new LRegistryKey(rootIndex, path, view64));
}

LRegistryKey::LRegistryKey(int rootIndex, const StringT<WCHAR, char>& path, bool view64)
    : m_RootIndex(rootIndex), m_Path(path), m_View64(view64 ? TRUE : FALSE)
{
}

LRegistryKey::~LRegistryKey()
{
    if (m_Key != kClosed)
    {
        RegCloseKey(m_Key);
    }
}

bool LRegistryKey::OpenForOperation()
{
    if (m_Key != kClosed)
    {
        return false;
    }
    HKEY root = RootOf(m_RootIndex);
    if (root == kClosed)
    {
        return true;
    }
    REGSAM access = KEY_READ | (m_View64 ? KEY_WOW64_64KEY : 0);
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, m_Path.GetString(), 0, access, &key) == ERROR_SUCCESS)
    {
        m_Key = key;
    }
    return true;
}

void LRegistryKey::CloseAfterOperation(bool wasClosed)
{
    if (wasClosed && m_Key != kClosed)
    {
        RegCloseKey(m_Key);
        m_Key = kClosed;
    }
}

OVRESULT LRegistryKey::GetValue(const StringT<WCHAR, char>& name, VariantEx& result)
{
    MutexLock lock(m_Lock);
    bool wasClosed = OpenForOperation();
    OVRESULT answer = E_FAIL;
    if (m_Key != kClosed)
    {
        DWORD type = 0;
        DWORD bytes = 0;
        LSTATUS status = RegQueryValueExW(m_Key, name.GetString(), nullptr, &type, nullptr, &bytes);
        RCPtr<LIBuffer> buffer;
        for (int attempt = 0; status == ERROR_SUCCESS && attempt < kReadAttempts; ++attempt)
        {
            // The value may change size between the probe and the read: read with the size
            // just learnt and use only the bytes the second call reports.
            buffer = RCPtr<LIBuffer>(new ValueBuffer(bytes));
            DWORD read = bytes;
            status = RegQueryValueExW(m_Key, name.GetString(), nullptr, &type,
                                      static_cast<LPBYTE>(buffer->GetData()), &read);
            bytes = read;
            if (status != ERROR_MORE_DATA)
            {
                break;
            }
        }
        if (status == ERROR_SUCCESS)
        {
            const char* data = bytes > 0 ? static_cast<const char*>(buffer->GetData()) : "";
            if (type == REG_SZ)
            {
                // Stored text need not end in a NUL, and an odd byte count leaves half a unit.
                int units = static_cast<int>(bytes / sizeof(WCHAR));
                StringT<WCHAR, char> text;
                WCHAR* target = text.Lock(units + 1);
                std::memcpy(target, data, static_cast<size_t>(units) * sizeof(WCHAR));
                target[units] = 0;
                text.Unlock();
                result.SetText(text.ToUTF8());
            }
            else
            {
                // A record rejected by its header leaves result as it was; one whose data does
                // not fit its type leaves it empty, and a type-12 record leaves its owned
                // type-14 copy. The decoder's answer is not passed on.
                result.DecodeRecord(data, bytes);
            }
            answer = 0;
        }
    }
    CloseAfterOperation(wasClosed);
    return answer;
}

OVRESULT LRegistryKey::EnumSubKeysOpen(StringArrayT<WCHAR, char>& names)
{
    WCHAR keyClass[kClassChars] = {};
    DWORD classChars = kClassChars;
    DWORD subKeys = 0;
    if (RegQueryInfoKeyW(m_Key, keyClass, &classChars, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr) != ERROR_SUCCESS)
    {
        subKeys = 0;
    }
    names.SetCount(subKeys);
    for (DWORD index = 0; index < subKeys; ++index)
    {
        WCHAR name[kNameChars];
        DWORD nameChars = kNameChars;
        if (RegEnumKeyExW(m_Key, index, name, &nameChars, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
        {
            return E_FAIL;
        }
        names.ElementAt(index).Assign(name, static_cast<int>(nameChars));
    }
    return 0;
}

OVRESULT LRegistryKey::EnumSubKeys(StringArrayT<WCHAR, char>& names)
{
    MutexLock lock(m_Lock);
    bool wasClosed = OpenForOperation();
    OVRESULT answer = m_Key != kClosed ? EnumSubKeysOpen(names) : E_FAIL;
    CloseAfterOperation(wasClosed);
    return answer;
}

RCPtr<LRegistryKey> LRegistryKey::GetSubKey(const StringT<WCHAR, char>& name)
{
    MutexLock lock(m_Lock);
    bool wasClosed = OpenForOperation();
    RCPtr<LRegistryKey> subKey;
    if (m_Key != kClosed)
    {
        StringArrayT<WCHAR, char> names;
        if (EnumSubKeys(names) == 0 && names.Find(name, true) >= 0)
        {
            subKey = Create(m_RootIndex, m_Path + StringT<WCHAR, char>(u"\\") + name, m_View64 != FALSE);
        }
    }
    CloseAfterOperation(wasClosed);
    return subKey;
}
} // namespace OV
