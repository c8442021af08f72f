#pragma once

// The machine's registry hive: one tree shared by the kernel's Zw* routines and user mode's Reg*.
// Paths are '\'-separated and case-insensitive; "\Registry\Machine" is HKLM, "\Registry\User" HKU,
// "\Registry\User\CurrentUser" HKCU and HKLM\Software\Classes HKCR.
// The 32-bit view of HKLM\Software is its "Wow6432Node" child. Values are kept as the raw bytes
// written (a REG_SZ may lack its NUL). Every call is thread-safe; keys are reference-counted so an
// open key outlives its deletion from the tree (its operations then answer KeyDeleted).

#include "common/WinTypes.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace sim
{

// Value types as stored (the REG_* codes of both the kernel and Win32 interfaces).
inline constexpr DWORD kRegNone = 0;
inline constexpr DWORD kRegSz = 1;
inline constexpr DWORD kRegExpandSz = 2;
inline constexpr DWORD kRegBinary = 3;
inline constexpr DWORD kRegDword = 4;
inline constexpr DWORD kRegMultiSz = 7;
inline constexpr DWORD kRegQword = 11;

class RegistryKey;
using RegistryKeyPtr = std::shared_ptr<RegistryKey>;

enum class RegistryView
{
    Native, // the 64-bit tree as it is stored
    Wow32,  // HKLM\Software seen through its Wow6432Node child
};

enum class RegistryResult
{
    Ok,
    NotFound,        // key or value missing
    NoMoreItems,     // enumeration index past the end
    KeyDeleted,      // the key was removed while open
    HasSubKeys,      // a key with sub-keys cannot be deleted alone
    InvalidArgument, // malformed path or name
};

struct RegistryValue
{
    std::u16string name;
    DWORD type = kRegNone;
    std::vector<BYTE> data;
};

struct RegistryKeyInfo
{
    DWORD subKeys = 0;
    DWORD maxSubKeyChars = 0; // longest sub-key name, without NUL
    DWORD values = 0;
    DWORD maxValueNameChars = 0;
    DWORD maxValueBytes = 0;
};

class Registry
{
public:
    Registry();
    ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // "\Registry"; the base of kernel paths.
    RegistryKeyPtr Root() const;
    // "\Registry\Machine", "\Registry\User" and HKCU's "\Registry\User\CurrentUser".
    RegistryKeyPtr Machine() const;
    RegistryKeyPtr Users() const;
    RegistryKeyPtr CurrentUser() const;

    // Walks path (components separated by '\', empty components ignored) from base, or from
    // Root() when base is null; from the root the path may start with "\Registry" itself. The
    // view redirects a step into HKLM\Software to Wow6432Node.
    RegistryResult Open(const RegistryKeyPtr& base, std::u16string_view path, RegistryView view,
                        RegistryKeyPtr& key) const;
    // As Open, creating missing components (all of them when createParents, else only the last).
    RegistryResult Create(const RegistryKeyPtr& base, std::u16string_view path, RegistryView view,
                          bool createParents, RegistryKeyPtr& key, bool* created = nullptr);
    // Removes a key that has no sub-keys (or, with recursive, its whole subtree).
    RegistryResult Delete(const RegistryKeyPtr& base, std::u16string_view path, RegistryView view,
                          bool recursive = false);

    RegistryResult GetValue(const RegistryKeyPtr& key, std::u16string_view name, RegistryValue& value) const;
    RegistryResult SetValue(const RegistryKeyPtr& key, std::u16string_view name, DWORD type, const void* data,
                            std::size_t bytes);
    RegistryResult DeleteValue(const RegistryKeyPtr& key, std::u16string_view name);

    // Sub-keys enumerate in case-insensitive name order, values in the order they were created.
    RegistryResult EnumKey(const RegistryKeyPtr& key, DWORD index, std::u16string& name) const;
    RegistryResult EnumValue(const RegistryKeyPtr& key, DWORD index, RegistryValue& value) const;
    RegistryResult QueryInfo(const RegistryKeyPtr& key, RegistryKeyInfo& info) const;
    // The key's own name as created (not its path).
    std::u16string Name(const RegistryKeyPtr& key) const;

    // Drops everything but the fixed roots.
    void Clear();

    // Text form (see RegistryText.h): replaces the hive's content, or writes it out.
    bool LoadText(std::string_view text, std::string* error = nullptr);
    std::string SaveText() const;
    bool LoadFile(const std::string& file, std::string* error = nullptr);
    bool SaveFile(const std::string& file) const;

private:
    RegistryResult Walk(const RegistryKeyPtr& base, std::u16string_view path, RegistryView view, bool create,
                        bool createParents, RegistryKeyPtr& key, RegistryKeyPtr* parent, bool* created) const;
    bool IsFixed(const RegistryKeyPtr& key) const;
    void MakeRoots();

    mutable std::mutex m_Lock;
    RegistryKeyPtr m_Root;
    RegistryKeyPtr m_Machine;
    RegistryKeyPtr m_MachineSoftware;
    RegistryKeyPtr m_Wow32Software;
    RegistryKeyPtr m_Users;
    RegistryKeyPtr m_CurrentUser;
};

} // namespace sim
