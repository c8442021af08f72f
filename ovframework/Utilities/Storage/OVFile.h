#pragma once

// The framework's binary file over a run-time library descriptor, and the file-system helpers
// the application uses for its folders. Paths are UTF-16 Windows paths. A File is used by one
// thread at a time; copies of its descriptor holder let the last owner close it.

#include "ovframework/ObjectBase/Holder.h"
#include "ovframework/ObjectBase/RCPtr.h"
#include "ovframework/Utilities/Storage/StringArray.h"
#include "ovframework/Utilities/Storage/StringT.h"
#include "ovframework/include/OVResult.h"

#include <cstdint>

namespace OV
{
class File
{
public:
    static constexpr std::uint32_t kRead = 0x10000;
    static constexpr std::uint32_t kReadWrite = 0x20000;
    static constexpr std::uint32_t kTruncate = 0x40000;
    static constexpr std::uint32_t kCreate = 0x80000;
    static constexpr std::uint32_t kDeleteOnClose = 0x100000;
    // Offset argument of Read and Write: stay at the current position.
    static constexpr std::uint32_t kCurrentPosition = 0xFFFFFFFF;

    // Opens at once; a file that cannot be opened is simply left closed.
    File(const StringT<WCHAR, char>& folder, const StringT<WCHAR, char>& name, std::uint32_t flags);
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    virtual ~File();

    // 0 opened, 1 already open (nothing changes), E_FAIL refused. An empty name takes the
    // folder as the whole path; both empty throw.
    virtual OVRESULT Open(const StringT<WCHAR, char>& folder, const StringT<WCHAR, char>& name,
                          std::uint32_t flags);
    // Closes only when this File is the descriptor's last owner.
    virtual OVRESULT Close();
    // Bytes read, 0 at the end; throws on failure.
    virtual int Read(void* buffer, std::uint32_t bytes, std::uint32_t offset = kCurrentPosition);
    virtual int Write(const void* buffer, std::uint32_t bytes, std::uint32_t offset = kCurrentPosition);
    // Origin 0 start, 1 current, 2 end; -1 on failure or when closed.
    virtual LONG Seek(LONG offset, int origin);
    std::uint32_t GetLength();

    bool IsOpen() const { return static_cast<bool>(m_Descriptor); }
    const StringT<WCHAR, char>& GetName() const { return m_Name; }
    const StringT<WCHAR, char>& GetPath() const { return m_Path; }
    // The descriptor holder, so another File may share the descriptor.
    const RCPtr<LHolder<int>>& GetDescriptor() const { return m_Descriptor; }
    void ShareDescriptor(const File& other);

private:
    int Descriptor() const { return m_Descriptor ? m_Descriptor->GetValue() : -1; }

    RCPtr<LHolder<int>> m_Descriptor;
    StringT<WCHAR, char> m_Name;
    StringT<WCHAR, char> m_Path;
    std::uint32_t m_Flags;
};

// 1 exists already, 0 created, E_FAIL when the path is not a directory or cannot be made.
OVRESULT EnsureDirectory(const StringT<WCHAR, char>& path);
bool FileExists(const StringT<WCHAR, char>& path);
// A trailing "\" is ignored, except in a drive root such as "C:\".
bool DirectoryExists(const StringT<WCHAR, char>& path);
// Empties files, then adds folder + "\" + name of every file (not directory) matching pattern.
// The number found, E_NOTIMPL when the folder does not exist, E_FAIL when the search broke off.
OVRESULT EnumerateFiles(const StringT<WCHAR, char>& folder, const StringT<WCHAR, char>& pattern,
                        StringArrayT<WCHAR, char>& files);
// Replaces each of \ / : * ? " < > | & ; , ^ ( ) by '_', and a name of dots only by "_".
StringT<WCHAR, char> MakeValidFileName(const StringT<WCHAR, char>& text);
} // namespace OV
