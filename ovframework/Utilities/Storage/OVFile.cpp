/*
 * Wraps a run-time library descriptor in File and adds path helpers built on the Windows file
 * calls. Open fills a counted holder that ShareDescriptor can hand to further Files; reads, writes
 * and seeks go through it, and Close, also run by the destructor, drops the share. A refused open
 * is reported by result code, whereas failed reads, writes and length queries throw. Files that
 * share a descriptor also share one file position.
 */
#include "ovframework/Utilities/Storage/OVFile.h"

#include "ovframework/ObjectBase/Exception.h"
#include "win32/windows.h"

#include <stdexcept>

namespace OV
{
namespace
{
using Text = StringT<WCHAR, char>;

constexpr const char* kSource = "Utilities\\Storage\\OVFile";

DWORD AttributesOf(const Text& path)
{
    return GetFileAttributesW(path.GetString());
}

bool IsDirectory(DWORD attributes)
{
    // INVALID_FILE_ATTRIBUTES has all bits set, so without the first test a missing path would
    // pass as a directory.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}
} // namespace

File::File(const Text& folder, const Text& name, std::uint32_t flags) : m_Flags(flags)
{
    Open(folder, name, flags);
}

File::~File()
{
    Close();
}

OVRESULT File::Open(const Text& folder, const Text& name, std::uint32_t flags)
{
    if (m_Descriptor)
    {
        return 1;
    }
    if (!name.IsEmpty())
    {
        m_Name = name;
        m_Path = folder + Text(u"\\") + name;
    }
    else
    {
        if (folder.IsEmpty())
        {
            ThrowException<std::runtime_error>("invalid pathname", "OV::File::Open", kSource, 318);
        }
        m_Path = folder;
    }
    // Path and flags are stored before the open is tried, so GetPath still names the file after
    // E_FAIL.
    m_Flags = flags;

    int mode = _O_BINARY | ((flags & kReadWrite) != 0 ? _O_RDWR : _O_RDONLY);
    if ((flags & kCreate) != 0)
    {
        mode |= _O_CREAT;
        if ((flags & kTruncate) != 0)
        {
            mode |= _O_TRUNC;
        }
    }
    int descriptor = -1;
    // _SH_DENYNO lets others open the file at the same time; the permission bits matter only when
    // the call creates it.
    if (_wsopen_s(&descriptor, m_Path.GetString(), mode, _SH_DENYNO, _S_IREAD | _S_IWRITE) != 0 ||
        descriptor < 0)
    {
        return E_FAIL;
    }
    m_Descriptor = RCPtr<LHolder<int>>(new LHolder<int>(descriptor));
    return 0;
}

OVRESULT File::Close()
{
    if (!m_Descriptor)
    {
        return 0;
    }
    // A File sharing the descriptor only lets go of its share: the last owner closes, so a
    // descriptor is neither closed under another owner nor left open once all have closed.
    if (m_Descriptor->GetReferenceCount() == 1)
    {
        // Closing comes before unlinking, since Windows does not delete a file that this
        // descriptor holds open. The flag and path used are the last owner's, which is why
        // ShareDescriptor copies both.
        _close(m_Descriptor->GetValue());
        if ((m_Flags & kDeleteOnClose) != 0)
        {
            _wunlink(m_Path.GetString());
        }
    }
    m_Descriptor = nullptr;
    return 0;
}

void File::ShareDescriptor(const File& other)
{
    // Gives up the present share first, which may close and delete the old file. If other is
    // closed, this File ends up closed too.
    Close();
    m_Descriptor = other.m_Descriptor;
    m_Name = other.m_Name;
    m_Path = other.m_Path;
    m_Flags = other.m_Flags;
}

int File::Read(void* buffer, std::uint32_t bytes, std::uint32_t offset)
{
    // The offset passes through a signed LONG, so values from 0x80000000 up turn negative and
    // throw, except kCurrentPosition, which skips the seek.
    if (offset != kCurrentPosition &&
        _lseek(Descriptor(), static_cast<LONG>(offset), SEEK_SET) != static_cast<LONG>(offset))
    {
        ThrowException<std::runtime_error>("lseek", "OV::File::Read", kSource, 472);
    }
    int read = _read(Descriptor(), buffer, bytes);
    if (read < 0)
    {
        ThrowException<std::runtime_error>("read", "OV::File::Read", kSource, 500);
    }
    return read;
}

int File::Write(const void* buffer, std::uint32_t bytes, std::uint32_t offset)
{
    if ((m_Flags & kReadWrite) == 0)
    {
        ThrowException<std::runtime_error>("file is read only", "OV::File::Write", kSource, 579);
    }
    if (offset != kCurrentPosition &&
        _lseek(Descriptor(), static_cast<LONG>(offset), SEEK_SET) != static_cast<LONG>(offset))
    {
        ThrowException<std::runtime_error>("lseek", "OV::File::Write", kSource, 588);
    }
    // The count can be lower than bytes, for example on a full disk, so callers need to compare
    // it.
    int written = _write(Descriptor(), buffer, bytes);
    if (written < 0)
    {
        ThrowException<std::runtime_error>("write", "OV::File::Write", kSource, 627);
    }
    return written;
}

LONG File::Seek(LONG offset, int origin)
{
    if (!m_Descriptor)
    {
        return -1;
    }
    return _lseek(Descriptor(), offset, origin);
}

std::uint32_t File::GetLength()
{
    if (!m_Descriptor)
    {
        return 0;
    }
    struct _stat status = {};
    if (_fstat(Descriptor(), &status) != 0)
    {
        ThrowException<std::runtime_error>("fstat", "OV::File::GetLength", kSource, 126);
    }
    return static_cast<std::uint32_t>(status.st_size);
}

OVRESULT EnsureDirectory(const Text& path)
{
    DWORD attributes = AttributesOf(path);
    if (attributes != INVALID_FILE_ATTRIBUTES)
    {
        return IsDirectory(attributes) ? 1 : E_FAIL;
    }
    const WCHAR* text = path.GetString();
    int length = path.GetLength();
    // For "C:\a\b" the loop tries "C:" and "C:\a", and the call after it makes the full path.
    // Starting at 1 avoids an empty first prefix.
    for (int i = 1; i < length; ++i)
    {
        if (text[i] == u'\\' || text[i] == u'/')
        {
            // Existing levels and drive names fail here, which is expected.
            CreateDirectoryW(path.Left(i).GetString(), nullptr);
        }
    }
    CreateDirectoryW(text, nullptr);
    // The outcome is read back from the file system, so a directory that another process made
    // meanwhile counts as success.
    return IsDirectory(AttributesOf(path)) ? 0 : E_FAIL;
}

bool FileExists(const Text& path)
{
    DWORD attributes = AttributesOf(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool DirectoryExists(const Text& path)
{
    int length = path.GetLength();
    const WCHAR* text = path.GetString();
    // Without its backslash "C:" means the drive's current directory, so a root keeps it.
    bool driveRoot = length == 3 && text[1] == u':';
    if (length > 0 && text[length - 1] == u'\\' && !driveRoot)
    {
        return IsDirectory(AttributesOf(path.Left(length - 1)));
    }
    return IsDirectory(AttributesOf(path));
}

OVRESULT EnumerateFiles(const Text& folder, const Text& pattern, StringArrayT<WCHAR, char>& files)
{
    files.SetCount(0);
    if (!DirectoryExists(folder))
    {
        return E_NOTIMPL;
    }
    WIN32_FIND_DATAW found = {};
    HANDLE search = FindFirstFileW((folder + Text(u"\\") + pattern).GetString(), &found);
    if (search == INVALID_HANDLE_VALUE)
    {
        return 0;
    }
    OVRESULT answer = 0;
    for (;;)
    {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        {
            files.PushBack(folder + Text(u"\\") + Text(found.cFileName));
        }
        if (!FindNextFileW(search, &found))
        {
            // GetLastError is read before FindClose can overwrite it. On E_FAIL the paths found so
            // far stay in files.
            answer = GetLastError() == ERROR_NO_MORE_FILES ? files.GetCount() : E_FAIL;
            break;
        }
    }
    FindClose(search);
    return answer;
}

Text MakeValidFileName(const Text& text)
{
    Text valid = text;
    valid.ReplaceAny(u"\\/:*?\"<>|&;,^()", u'_');
    // "." and ".." are valid names that leave the folder they are joined to.
    int length = valid.GetLength();
    int dots = 0;
    while (dots < length && valid.GetString()[dots] == u'.')
    {
        ++dots;
    }
    // Text ".." becomes "_", while "..a" has 2 dots against length 3 and stays. Empty text stays
    // empty.
    if (length > 0 && dots == length)
    {
        valid = Text(u"_");
    }
    return valid;
}
} // namespace OV
