/*
 * Gives Win32 programs files, directories, searches and device control on top of a POSIX host. A
 * path goes through HostPath to become a host path, unless it names a device, which the I/O
 * manager opens instead. An opened file is kept as a HostFile object behind a handle, and the
 * calls that use it hold a counted reference for their duration. Directory searches stay outside
 * the object manager, in a mutex-guarded table of listings that FindFirstFileW fills,
 * FindNextFileW walks and FindClose drops. Host errors become Win32 codes in the thread's last
 * error.
 */
#include "kernel/IoManager.h"
#include "machine/Machine.h"
#include "machine/ObjectManager.h"
#include "win32/PathMap.h"
#include "win32/StatusMapping.h"
#include "win32/TextConvert.h"
#include "win32/Win32Process.h"
#include "win32/WinBase.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

// A file of the machine's drives behind a handle; the host descriptor closes with the object.
struct HostFile
{
    int descriptor;
    // The mask asked for at open. ReadFile and WriteFile test it themselves, because the
    // descriptor's own mode can allow more than the caller requested.
    DWORD access;
};

void DeleteHostFile(void* body)
{
    ::close(static_cast<HostFile*>(body)->descriptor);
}

// The address of this variable identifies the type: ReferenceHostFile passes it, and a handle to
// another kind of object then comes back as TypeMismatch.
sim::ObjectType g_HostFileObjectType = {"HostFile", nullptr, &DeleteHostFile};

sim::ObjectManager& Objects()
{
    return sim::Machine::Current().GetObjects();
}

// Null becomes an empty view, which HostPath turns down, so callers that map a path need no null
// test. The view borrows the caller's text and must not outlive it.
std::u16string_view View(LPCWSTR text)
{
    return text == nullptr ? std::u16string_view() : std::u16string_view(text, sim::Utf16Length(text));
}

// The error_code overload keeps is_directory from throwing across the C interface; a lookup that
// fails counts as a missing parent.
bool ParentExists(const std::string& host)
{
    std::error_code error;
    return std::filesystem::is_directory(std::filesystem::path(host).parent_path(), error);
}

// Takes errno by value, so the file system lookup in ParentExists cannot disturb the code being
// translated. Codes without a case of their own end as ERROR_GEN_FAILURE.
DWORD ErrorFromErrno(int error, const std::string& host)
{
    switch (error)
    {
    // The host has one code where Win32 has two. For /d/a/b.txt the answer is ERROR_FILE_NOT_FOUND
    // when /d/a is a directory, and ERROR_PATH_NOT_FOUND when it is not.
    case ENOENT:
        return ParentExists(host) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
        return ERROR_ACCESS_DENIED;
    // Reached for CREATE_NEW on an existing name; CreateDirectoryW handles EEXIST before calling
    // here, since it reports a different code.
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    default:
        return ERROR_GEN_FAILURE;
    }
}

// Maps a path for the file functions; sets the last error when it names no file of the drives.
bool HostPath(std::u16string_view path, std::string& host)
{
    // Settled before the mapper is asked, because an empty path has an error code of its own,
    // distinct from a name the mapper rejects.
    if (path.empty())
    {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    if (!sim::PathMap::ToHost(path, host))
    {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    return true;
}

// Referenced host file behind a handle, or null with the last error set.
HostFile* ReferenceHostFile(HANDLE file)
{
    void* body = nullptr;
    // No access right is requested at this point; the read and write calls check the HostFile's
    // mask. On Ok the caller owes one Dereference, which HostFileReference pays.
    switch (Objects().Reference(file, 0, &g_HostFileObjectType, true, &body))
    {
    case sim::ObResult::Ok:
        return static_cast<HostFile*>(body);
    case sim::ObResult::TypeMismatch:
        // Devices take IOCTLs only.
        SetLastError(ERROR_INVALID_FUNCTION);
        return nullptr;
    default:
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
}

// Scope guard for the reference taken by ReferenceHostFile. Test it before using the arrow: when
// it is false the last error is already set and the caller only has to return its failure value.
// Copying is deleted because two guards would release a single reference twice.
class HostFileReference
{
public:
    explicit HostFileReference(HANDLE file) : m_File(ReferenceHostFile(file)) {}
    ~HostFileReference()
    {
        if (m_File != nullptr)
        {
            Objects().Dereference(m_File);
        }
    }
    HostFileReference(const HostFileReference&) = delete;
    HostFileReference& operator=(const HostFileReference&) = delete;

    HostFile* operator->() const { return m_File; }
    explicit operator bool() const { return m_File != nullptr; }

private:
    HostFile* m_File;
};

// The I/O manager makes the handle itself, so no HostFile exists for a device, and the file calls
// above the object manager refuse such a handle.
HANDLE OpenDevice(std::u16string_view path, DWORD access)
{
    HANDLE handle = nullptr;
    const bool caller32Bit = sim::Win32Process::Current().WordSizeBits() == 32;
    const NTSTATUS status = sim::CurrentIo().OpenFile(path, access, caller32Bit, &handle);
    // An NTSTATUS with its top bit set is negative, which covers both warnings and errors; success
    // and informational codes go through.
    if (status < 0)
    {
        SetLastError(sim::Win32ErrorFromStatus(status));
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

// Common body of CreateFileW and CreateFileA. Disposition and flags are checked before open is
// called, since O_CREAT and O_TRUNC act on the disk within open itself. For a device path neither
// of them plays a part.
HANDLE OpenFile(std::u16string_view path, DWORD access, DWORD disposition, DWORD flags)
{
    if (sim::PathMap::IsDevicePath(path))
    {
        return OpenDevice(path, access);
    }
    std::string host;
    if (!HostPath(path, host))
    {
        return INVALID_HANDLE_VALUE;
    }
    const bool read = (access & GENERIC_READ) != 0;
    const bool write = (access & GENERIC_WRITE) != 0;
    // The host open needs one of three modes, so an access of 0, as used to query a file, becomes
    // O_RDONLY; ReadFile still refuses that handle by its mask. O_CLOEXEC keeps the descriptor
    // from passing to programs the host process executes.
    int hostFlags = O_CLOEXEC | (read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY);
    switch (disposition)
    {
    case CREATE_NEW:
        // O_EXCL joins the existence test and the creation in one step, so of two callers racing
        // for a name just one succeeds and the other gets ERROR_FILE_EXISTS.
        hostFlags |= O_CREAT | O_EXCL;
        break;
    case CREATE_ALWAYS:
        hostFlags |= O_CREAT | O_TRUNC;
        break;
    case OPEN_EXISTING:
        break;
    case OPEN_ALWAYS:
        hostFlags |= O_CREAT;
        break;
    case TRUNCATE_EXISTING:
        // Truncating an existing file requires GENERIC_WRITE; refusing here leaves the file's
        // content as it was.
        if (!write)
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
        }
        hostFlags |= O_TRUNC;
        break;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // ReadFile and WriteFile work synchronously and reject an OVERLAPPED pointer, so the mode is
    // turned down at open already. Devices have left the function before this test.
    if ((flags & FILE_FLAG_OVERLAPPED) != 0)
    {
        SetLastError(ERROR_NOT_SUPPORTED);
        return INVALID_HANDLE_VALUE;
    }
    struct stat info;
    // Looked up before open, because open with O_CREAT does not tell whether it made the file, and
    // the last error set at the end depends on it. The same lookup catches directories, which open
    // would accept for reading.
    const bool existed = ::stat(host.c_str(), &info) == 0;
    if (existed && S_ISDIR(info.st_mode))
    {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    // Counts only when open creates the file, and the process umask may clear further bits. A file
    // made with 0444 shows up later as read-only in Attributes, yet the descriptor from this very
    // call can still write to it.
    const mode_t mode = (flags & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
    const int descriptor = ::open(host.c_str(), hostFlags, mode);
    if (descriptor < 0)
    {
        SetLastError(ErrorFromErrno(errno, host));
        return INVALID_HANDLE_VALUE;
    }
    auto* body = Objects().Create<HostFile>(g_HostFileObjectType, HostFile{descriptor, access});
    HANDLE handle = Objects().Insert(body, access, false);
    // Drops the reference held since creation, so that from now on the handle keeps the object,
    // and through it the descriptor, alive.
    Objects().Dereference(body);
    // Opening an existing file where one may be created says so, as on Windows.
    SetLastError((existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS))
                     ? ERROR_ALREADY_EXISTS
                     : ERROR_SUCCESS);
    return handle;
}

// Read-only is judged by the owner's write bit alone, not by what the process may do. A regular
// file with mode 0444 gives ARCHIVE and READONLY, a directory with mode 0755 gives just DIRECTORY.
DWORD Attributes(const struct stat& info)
{
    DWORD attributes = S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    if ((info.st_mode & S_IWUSR) == 0)
    {
        attributes |= FILE_ATTRIBUTE_READONLY;
    }
    return attributes;
}

// Case-insensitive wildcard match without recursion. On a mismatch it goes back to the latest star
// and lets that take one more character; earlier stars need no second try. For a*c and abcbc the
// star first takes nothing, then b, which lets c match but leaves bc over, and at last bcb, so
// that the final c fits and the result is true.
bool Matches(std::u16string_view pattern, std::u16string_view name)
{
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t star = std::u16string_view::npos;
    std::size_t resume = 0;
    while (n < name.size())
    {
        if (p < pattern.size() && (pattern[p] == u'?' || sim::FoldCase(pattern[p]) == sim::FoldCase(name[n])))
        {
            ++p;
            ++n;
        }
        else if (p < pattern.size() && pattern[p] == u'*')
        {
            // The star starts out empty; resume marks the first character of the name that it has
            // not taken.
            star = p++;
            resume = n;
        }
        else if (star != std::u16string_view::npos)
        {
            p = star + 1;
            n = ++resume;
        }
        else
        {
            return false;
        }
    }
    // The name is used up, and only stars can stand for nothing: a* matches a, while a? does not.
    while (p < pattern.size() && pattern[p] == u'*')
    {
        ++p;
    }
    return p == pattern.size();
}

// A complete listing, filtered when the search begins. Files that appear or vanish afterwards do
// not change what FindNextFileW returns. The index points at the entry to hand out next and equals
// the size once all are delivered.
struct Search
{
    std::vector<WIN32_FIND_DATAW> entries;
    std::size_t next = 0;
};

// Find handles are not object-manager handles: only FindClose ends them.
struct Searches
{
    // Guards the map and the counter together, and also the Search objects inside the map while
    // they are read or advanced.
    std::mutex lock;
    std::map<ULONG_PTR, Search> open;
    // Raised by 4 before use, so the first handle is 0x60000004. The value does not go back on
    // FindClose, so a stale handle does not come to mean a later search.
    ULONG_PTR next = 0x60000000;
};

// A function-local static is built on first use, and the language makes that construction
// thread-safe.
Searches& SearchTable()
{
    static Searches searches;
    return searches;
}

} // namespace

extern "C"
{

    HANDLE WINAPI CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD, LPSECURITY_ATTRIBUTES,
                              DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE)
    {
        return OpenFile(View(fileName), desiredAccess, creationDisposition, flagsAndAttributes);
    }

    // The narrow name is converted as UTF-8, not by an ANSI code page. The converted string lives
    // here because OpenFile takes only a view of it.
    HANDLE WINAPI CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD, LPSECURITY_ATTRIBUTES,
                              DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE)
    {
        const std::u16string path = fileName == nullptr ? std::u16string() : sim::Utf8ToUtf16(fileName);
        return OpenFile(path, desiredAccess, creationDisposition, flagsAndAttributes);
    }

    // Repeats the host read until the request is filled or the file ends, since one read may
    // deliver less than asked. Reaching the end is success with a short count: asking for 100
    // bytes with 60 left returns TRUE and 60, and the next call returns TRUE and 0.
    BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
                         LPOVERLAPPED overlapped)
    {
        // A null buffer is accepted only for a request of zero bytes.
        if (overlapped != nullptr || bytesRead == nullptr || (buffer == nullptr && bytesToRead != 0))
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        *bytesRead = 0;
        HostFileReference host(file);
        if (!host)
        {
            return FALSE;
        }
        // Needed although the host has modes too: a handle opened with an access of 0 sits on a
        // readable descriptor.
        if ((host->access & GENERIC_READ) == 0)
        {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        auto* out = static_cast<char*>(buffer);
        while (*bytesRead < bytesToRead)
        {
            const ssize_t got = ::read(host->descriptor, out + *bytesRead, bytesToRead - *bytesRead);
            // A signal arrived before any byte was transferred, so the read is repeated and not
            // reported as a failure.
            if (got < 0 && errno == EINTR)
            {
                continue;
            }
            // Bytes from earlier rounds stay counted in the caller's variable when a later round
            // fails.
            if (got < 0)
            {
                SetLastError(ERROR_GEN_FAILURE);
                return FALSE;
            }
            if (got == 0)
            {
                break;
            }
            *bytesRead += static_cast<DWORD>(got);
        }
        return TRUE;
    }

    BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
                          LPOVERLAPPED overlapped)
    {
        if (overlapped != nullptr || bytesWritten == nullptr || (buffer == nullptr && bytesToWrite != 0))
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        *bytesWritten = 0;
        HostFileReference host(file);
        if (!host)
        {
            return FALSE;
        }
        if ((host->access & GENERIC_WRITE) == 0)
        {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        const auto* in = static_cast<const char*>(buffer);
        // The host may accept only part of the data. The caller's counter serves as the offset
        // into the buffer, so after a failure it tells how much was written.
        while (*bytesWritten < bytesToWrite)
        {
            const ssize_t put = ::write(host->descriptor, in + *bytesWritten, bytesToWrite - *bytesWritten);
            if (put < 0 && errno == EINTR)
            {
                continue;
            }
            // Zero counts as failure here as well, because a loop that makes no progress would not
            // end.
            if (put <= 0)
            {
                SetLastError(ERROR_GEN_FAILURE);
                return FALSE;
            }
            *bytesWritten += static_cast<DWORD>(put);
        }
        return TRUE;
    }

    DWORD WINAPI SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD moveMethod)
    {
        HostFileReference host(file);
        if (!host)
        {
            return INVALID_SET_FILE_POINTER;
        }
        // FILE_BEGIN, FILE_CURRENT and FILE_END are 0, 1 and 2, so one unsigned comparison rejects
        // the rest, and the selection below may treat what remains as FILE_END.
        if (moveMethod > FILE_END)
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_SET_FILE_POINTER;
        }
        // Without a high part the distance is a signed 32-bit value.
        const LONGLONG move =
            distanceHigh != nullptr
                ? static_cast<LONGLONG>((static_cast<ULONGLONG>(static_cast<ULONG>(*distanceHigh)) << 32) |
                                        static_cast<ULONG>(distance))
                : distance;
        const int whence = moveMethod == FILE_BEGIN     ? SEEK_SET
                           : moveMethod == FILE_CURRENT ? SEEK_CUR
                                                        : SEEK_END;
        const off_t base = whence == SEEK_SET ? 0 : ::lseek(host->descriptor, 0, whence);
        // The target is computed as an absolute offset so that its sign can be tested: at position
        // 10, a move of -20 from FILE_CURRENT gives -10 and ERROR_NEGATIVE_SEEK.
        if (base + move < 0)
        {
            SetLastError(ERROR_NEGATIVE_SEEK);
            return INVALID_SET_FILE_POINTER;
        }
        const off_t position = ::lseek(host->descriptor, base + move, SEEK_SET);
        if (distanceHigh != nullptr)
        {
            *distanceHigh = static_cast<LONG>(static_cast<ULONGLONG>(position) >> 32);
        }
        else if (position > LONGLONG(0xFFFFFFFE))
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_SET_FILE_POINTER;
        }
        // A low half of 0xFFFFFFFF can belong to a real position and then equals
        // INVALID_SET_FILE_POINTER. A caller that passes a high part tells the two apart by the
        // last error, so success has to clear it.
        SetLastError(ERROR_SUCCESS);
        return static_cast<DWORD>(position);
    }

    DWORD WINAPI GetFileSize(HANDLE file, LPDWORD sizeHigh)
    {
        HostFileReference host(file);
        struct stat info;
        if (!host || ::fstat(host->descriptor, &info) != 0)
        {
            return INVALID_FILE_SIZE;
        }
        if (sizeHigh != nullptr)
        {
            *sizeHigh = static_cast<DWORD>(static_cast<ULONGLONG>(info.st_size) >> 32);
        }
        // Cleared because the low half of a real size may equal INVALID_FILE_SIZE. A file of 5 GiB
        // returns 0x40000000 with a high part of 1.
        SetLastError(ERROR_SUCCESS);
        return static_cast<DWORD>(info.st_size);
    }

    // Answers for directories as well as files, and programs often use it as an existence test, so
    // the error code from ErrorFromErrno matters here.
    DWORD WINAPI GetFileAttributesW(LPCWSTR fileName)
    {
        std::string host;
        if (!HostPath(View(fileName), host))
        {
            return INVALID_FILE_ATTRIBUTES;
        }
        struct stat info;
        if (::stat(host.c_str(), &info) != 0)
        {
            SetLastError(ErrorFromErrno(errno, host));
            return INVALID_FILE_ATTRIBUTES;
        }
        return Attributes(info);
    }

    BOOL WINAPI CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES)
    {
        std::string host;
        if (!HostPath(View(pathName), host))
        {
            return FALSE;
        }
        if (::mkdir(host.c_str(), 0777) != 0)
        {
            // mkdir reports ENOENT when a leading folder is missing, so the code is known without
            // asking ParentExists. An existing name is ERROR_ALREADY_EXISTS here, where a file
            // open would say ERROR_FILE_EXISTS.
            SetLastError(errno == EEXIST   ? ERROR_ALREADY_EXISTS
                         : errno == ENOENT ? ERROR_PATH_NOT_FOUND
                                           : ErrorFromErrno(errno, host));
            return FALSE;
        }
        return TRUE;
    }

    BOOL WINAPI DeleteFileW(LPCWSTR fileName)
    {
        std::string host;
        if (!HostPath(View(fileName), host))
        {
            return FALSE;
        }
        struct stat info;
        // Tested first because hosts disagree on the errno unlink gives for a directory. If stat
        // itself fails, unlink runs and supplies the error.
        if (::stat(host.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        // Removes the name at once; a descriptor already open on the file keeps working until it
        // is closed.
        if (::unlink(host.c_str()) != 0)
        {
            SetLastError(ErrorFromErrno(errno, host));
            return FALSE;
        }
        return TRUE;
    }

    HANDLE WINAPI FindFirstFileW(LPCWSTR fileName, LPWIN32_FIND_DATAW findData)
    {
        const std::u16string_view path = View(fileName);
        const std::size_t slash = path.find_last_of(u"\\/");
        const std::u16string_view pattern =
            slash == std::u16string_view::npos ? path : path.substr(slash + 1);
        const std::u16string_view folder =
            slash == std::u16string_view::npos ? u"." : path.substr(0, slash + 1);
        std::string host;
        // A path that ends in a separator leaves an empty pattern, as does a null or empty name.
        if (findData == nullptr || pattern.empty())
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
        }
        if (!HostPath(folder, host))
        {
            return INVALID_HANDLE_VALUE;
        }
        DIR* directory = ::opendir(host.c_str());
        if (directory == nullptr)
        {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        // "*.*" matches names without a dot as well, as on Windows.
        const std::u16string_view effective = pattern == u"*.*" ? u"*" : pattern;
        Search search;
        while (const dirent* entry = ::readdir(directory))
        {
            const std::string name = entry->d_name;
            const std::u16string wide = sim::Utf8ToUtf16(name);
            struct stat info;
            // The limit leaves room for the terminator in cFileName, so names of up to 259 units
            // pass. The stat comes last, so that only matching names cost a system call, and an
            // entry deleted since readdir is simply dropped.
            if (name == "." || name == ".." || wide.size() >= MAX_PATH || !Matches(effective, wide) ||
                ::stat((host + "/" + name).c_str(), &info) != 0)
            {
                continue;
            }
            WIN32_FIND_DATAW data = {};
            data.dwFileAttributes = Attributes(info);
            data.nFileSizeHigh = static_cast<DWORD>(static_cast<ULONGLONG>(info.st_size) >> 32);
            data.nFileSizeLow = static_cast<DWORD>(info.st_size);
            // Copies the terminator too; the length test above keeps this within the array.
            std::memcpy(data.cFileName, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
            search.entries.push_back(data);
        }
        ::closedir(directory);
        // No table entry has been made yet, so a search without matches leaves nothing for
        // FindClose.
        if (search.entries.empty())
        {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        *findData = search.entries[0];
        // Entry 0 has just gone to the caller, so FindNextFileW starts at 1.
        search.next = 1;
        Searches& searches = SearchTable();
        std::lock_guard lock(searches.lock);
        searches.next += 4;
        searches.open.emplace(searches.next, std::move(search));
        return reinterpret_cast<HANDLE>(searches.next);
    }

    // Lookup and copy happen under the table's lock, so a FindClose on another thread cannot
    // destroy the Search halfway through.
    BOOL WINAPI FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW findData)
    {
        Searches& searches = SearchTable();
        std::lock_guard lock(searches.lock);
        auto it = searches.open.find(reinterpret_cast<ULONG_PTR>(find));
        if (it == searches.open.end() || findData == nullptr)
        {
            SetLastError(it == searches.open.end() ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        Search& search = it->second;
        // The handle stays valid at the end: further calls repeat ERROR_NO_MORE_FILES until
        // FindClose.
        if (search.next >= search.entries.size())
        {
            SetLastError(ERROR_NO_MORE_FILES);
            return FALSE;
        }
        *findData = search.entries[search.next++];
        return TRUE;
    }

    BOOL WINAPI FindClose(HANDLE find)
    {
        Searches& searches = SearchTable();
        std::lock_guard lock(searches.lock);
        // erase returns the number of entries removed, so closing the same search twice fails the
        // second time with ERROR_INVALID_HANDLE.
        if (searches.open.erase(reinterpret_cast<ULONG_PTR>(find)) == 0)
        {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        return TRUE;
    }

    BOOL WINAPI DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                                LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned,
                                LPOVERLAPPED overlapped)
    {
        if (overlapped != nullptr || bytesReturned == nullptr)
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        // Handed to the caller before the status is tested, so a failing request reports its count
        // as well; a buffer overflow warning, for one, is negative and still comes with partial
        // data.
        ULONG returned = 0;
        const NTSTATUS status = sim::CurrentIo().DeviceControl(device, ioControlCode, inBuffer, inBufferSize,
                                                               outBuffer, outBufferSize, &returned);
        *bytesReturned = returned;
        if (status < 0)
        {
            SetLastError(sim::Win32ErrorFromStatus(status));
            return FALSE;
        }
        return TRUE;
    }

} // extern "C"
