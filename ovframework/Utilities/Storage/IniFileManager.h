/*
 * Declares one settings interface and two classes that implement it. CIniFileManagerProxy works on
 * data hidden behind a pointer; LIniFileManager adds a reference count, passes each interface call
 * on to a CIniFileManagerProxy and hands back its answer. Open comes first, because it supplies
 * the handle that the per-file calls take. Apart from KeyExists, the calls answer with a status
 * and deliver what they read through reference parameters, so test the status before using the
 * value.
 */
#pragma once

// The settings store: property-list files opened by path and then addressed by handle, values
// read and written by key paths below the settings version's dictionary. Used from the
// user-interface thread; nothing here locks.

#include "ovframework/ObjectBase/RefCountedObject.h"
#include "ovframework/Utilities/Storage/Array.h"
#include "ovframework/Utilities/Storage/StringT.h"

#include <cstdint>

namespace OV
{
class XNode;

// Declares no virtual destructor, so destruction goes through the implementing classes, whose
// destructors are virtual. A function added here is needed in both of them before either can be
// instantiated.
struct IIniFileManager
{
    using Handle = void*;

    // Results: 0 done, 1 already open, -1 missing, mistyped, out of range or failed, -3 bad handle.
    virtual int Reserved(std::int32_t ignored) = 0;
    virtual int CloseAll() = 0;
    // Keep the value that handle receives: later calls name the file by it, not by path. Handle is
    // void*, so the compiler cannot tell a handle from another object pointer.
    virtual int Open(const StringT<WCHAR, char>& path, const StringT<WCHAR, char>& version,
                     const StringT<WCHAR, char>& applicationName, Handle& handle) = 0;
    virtual int Save(Handle handle) = 0;
    // A bool has no room for the status codes, so this answer cannot tell a bad handle from a
    // missing key; the calls that return int can, with -3 against -1.
    virtual bool KeyExists(Handle handle, const StringT<WCHAR, char>& key) = 0;
    virtual int Close(Handle handle, bool save) = 0;
    // The setting travels in value and the return is only a status, so a stored -1 is distinct
    // from the -1 that reports a missing key.
    virtual int GetInt(Handle handle, const StringT<WCHAR, char>& key, std::int32_t defaultValue,
                       std::int32_t& value) = 0;
    virtual int SetInt(Handle handle, const StringT<WCHAR, char>& key, std::int32_t value) = 0;
    virtual int GetString(Handle handle, const StringT<WCHAR, char>& key, StringT<WCHAR, char> defaultText,
                          StringT<WCHAR, char>& text) = 0;
    virtual int SetString(Handle handle, const StringT<WCHAR, char>& key, StringT<WCHAR, char> text) = 0;
    // Gives the bound for walking the names with GetChildName. Ask again after a change, since the
    // number already fetched does not follow the file.
    virtual int GetChildCount(Handle handle, const StringT<WCHAR, char>& key, std::int32_t& count) = 0;
    virtual int GetChildName(Handle handle, const StringT<WCHAR, char>& key, std::int32_t index,
                             StringT<WCHAR, char>& name) = 0;
    virtual int GetArrayCount(Handle handle, const StringT<WCHAR, char>& key, std::int32_t& count) = 0;
    virtual int SetArrayCount(Handle handle, const StringT<WCHAR, char>& key, std::int32_t count) = 0;
    virtual int GetArrayString(Handle handle, const StringT<WCHAR, char>& key, std::int32_t index,
                               StringT<WCHAR, char>& text) = 0;
    virtual int SetArrayString(Handle handle, const StringT<WCHAR, char>& key, std::int32_t index,
                               StringT<WCHAR, char> text) = 0;
    virtual int RemoveArrayItem(Handle handle, const StringT<WCHAR, char>& key, std::int32_t index) = 0;
};

class CIniFileManagerProxy : public IIniFileManager
{
public:
    // Only declared here, so users of this header can hold the pointer but not reach the contents,
    // and its layout can change without recompiling them. Code that creates, reads or deletes one
    // needs the full definition.
    struct MemberData;

    CIniFileManagerProxy();
    // Copying would duplicate only the m_Data pointer and leave two objects working on the same
    // data.
    CIniFileManagerProxy(const CIniFileManagerProxy&) = delete;
    CIniFileManagerProxy& operator=(const CIniFileManagerProxy&) = delete;

    int Reserved(std::int32_t ignored) override;
    int CloseAll() override;
    int Open(const StringT<WCHAR, char>& path, const StringT<WCHAR, char>& version,
             const StringT<WCHAR, char>& applicationName, Handle& handle) override;
    int Save(Handle handle) override;
    bool KeyExists(Handle handle, const StringT<WCHAR, char>& key) override;
    int Close(Handle handle, bool save) override;
    int GetInt(Handle handle, const StringT<WCHAR, char>& key, std::int32_t defaultValue,
               std::int32_t& value) override;
    int SetInt(Handle handle, const StringT<WCHAR, char>& key, std::int32_t value) override;
    int GetString(Handle handle, const StringT<WCHAR, char>& key, StringT<WCHAR, char> defaultText,
                  StringT<WCHAR, char>& text) override;
    int SetString(Handle handle, const StringT<WCHAR, char>& key, StringT<WCHAR, char> text) override;
    int GetChildCount(Handle handle, const StringT<WCHAR, char>& key, std::int32_t& count) override;
    int GetChildName(Handle handle, const StringT<WCHAR, char>& key, std::int32_t index,
                     StringT<WCHAR, char>& name) override;
    int GetArrayCount(Handle handle, const StringT<WCHAR, char>& key, std::int32_t& count) override;
    int SetArrayCount(Handle handle, const StringT<WCHAR, char>& key, std::int32_t count) override;
    int GetArrayString(Handle handle, const StringT<WCHAR, char>& key, std::int32_t index,
                       StringT<WCHAR, char>& text) override;
    int SetArrayString(Handle handle, const StringT<WCHAR, char>& key, std::int32_t index,
                       StringT<WCHAR, char> text) override;
    int RemoveArrayItem(Handle handle, const StringT<WCHAR, char>& key, std::int32_t index) override;
    // Discards every file still open, unsaved.
    virtual ~CIniFileManagerProxy();

private:
    MemberData* m_Data;
};

// The virtual base gives an object one reference count even if a further derived class reaches
// LRefCountedObject by a second virtual path.
class LIniFileManager : public IIniFileManager, public virtual LRefCountedObject
{
public:
    LIniFileManager();
    LIniFileManager(const LIniFileManager&) = delete;
    LIniFileManager& operator=(const LIniFileManager&) = delete;
    // The override holds because LRefCountedObject brings a virtual destructor; IIniFileManager
    // has none. Deleting through the counted base therefore runs this destructor.
    ~LIniFileManager() override;

    // The forwarders add no checks of their own: bad handles and missing keys are judged by the
    // proxy, and its code comes back as it is.
    int Reserved(std::int32_t ignored) override { return m_Proxy->Reserved(ignored); }
    int CloseAll() override { return m_Proxy->CloseAll(); }
    int Open(const StringT<WCHAR, char>& path, const StringT<WCHAR, char>& version,
             const StringT<WCHAR, char>& applicationName, Handle& handle) override
    {
        return m_Proxy->Open(path, version, applicationName, handle);
    }
    int Save(Handle handle) override { return m_Proxy->Save(handle); }
    bool KeyExists(Handle handle, const StringT<WCHAR, char>& key) override
    {
        return m_Proxy->KeyExists(handle, key);
    }
    int Close(Handle handle, bool save) override { return m_Proxy->Close(handle, save); }
    int GetInt(Handle handle, const StringT<WCHAR, char>& key, std::int32_t defaultValue,
               std::int32_t& value) override
    {
        return m_Proxy->GetInt(handle, key, defaultValue, value);
    }
    int SetInt(Handle handle, const StringT<WCHAR, char>& key, std::int32_t value) override
    {
        return m_Proxy->SetInt(handle, key, value);
    }
    int GetString(Handle handle, const StringT<WCHAR, char>& key, StringT<WCHAR, char> defaultText,
                  StringT<WCHAR, char>& text) override
    {
        return m_Proxy->GetString(handle, key, defaultText, text);
    }
    int SetString(Handle handle, const StringT<WCHAR, char>& key, StringT<WCHAR, char> text) override
    {
        return m_Proxy->SetString(handle, key, text);
    }
    int GetChildCount(Handle handle, const StringT<WCHAR, char>& key, std::int32_t& count) override
    {
        return m_Proxy->GetChildCount(handle, key, count);
    }
    int GetChildName(Handle handle, const StringT<WCHAR, char>& key, std::int32_t index,
                     StringT<WCHAR, char>& name) override
    {
        return m_Proxy->GetChildName(handle, key, index, name);
    }
    int GetArrayCount(Handle handle, const StringT<WCHAR, char>& key, std::int32_t& count) override
    {
        return m_Proxy->GetArrayCount(handle, key, count);
    }
    int SetArrayCount(Handle handle, const StringT<WCHAR, char>& key, std::int32_t count) override
    {
        return m_Proxy->SetArrayCount(handle, key, count);
    }
    int GetArrayString(Handle handle, const StringT<WCHAR, char>& key, std::int32_t index,
                       StringT<WCHAR, char>& text) override
    {
        return m_Proxy->GetArrayString(handle, key, index, text);
    }
    int SetArrayString(Handle handle, const StringT<WCHAR, char>& key, std::int32_t index,
                       StringT<WCHAR, char> text) override
    {
        return m_Proxy->SetArrayString(handle, key, index, text);
    }
    int RemoveArrayItem(Handle handle, const StringT<WCHAR, char>& key, std::int32_t index) override
    {
        return m_Proxy->RemoveArrayItem(handle, key, index);
    }

private:
    // Each forwarder dereferences this without a test, so it must point to a live proxy from the
    // end of construction until the last call.
    CIniFileManagerProxy* m_Proxy;
};
} // namespace OV
