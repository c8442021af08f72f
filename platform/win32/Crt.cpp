/*
 * Carries the run-time's wide file, thread and text functions over to the host's POSIX calls. Path
 * functions first translate through HostPath, which sets errno on failure, and then act on the
 * host path; descriptor functions pass the host descriptor straight on. Text-mode streams from
 * _wfopen wrap a binary host stream in a TextStream that converts line ends on the way through.
 * Threads start through a small heap record that carries the caller's routine and argument into
 * CreateThread.
 */
#include "win32/Crt.h"

#include "win32/PathMap.h"
#include "win32/TextConvert.h"
#include "win32/WinBase.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Allocated by _beginthreadex and owned by the new thread once CreateThread has succeeded.
struct ThreadStart
{
    unsigned (*start)(void*);
    void* argument;
};

DWORD WINAPI RunThreadStart(LPVOID parameter)
{
    // Copied and freed before the routine runs, so the record does not leak if the routine ends
    // the thread without returning.
    const ThreadStart start = *static_cast<ThreadStart*>(parameter);
    delete static_cast<ThreadStart*>(parameter);
    return start.start(start.argument);
}

// A null path gives EINVAL and one the map cannot translate gives ENOENT. The null test comes
// first because Utf16Length would have to read the path.
bool HostPath(const WCHAR* path, std::string& host)
{
    if (path == nullptr || !sim::PathMap::ToHost({path, sim::Utf16Length(path)}, host))
    {
        errno = path == nullptr ? EINVAL : ENOENT;
        return false;
    }
    return true;
}

// What is not a directory is reported as a regular file, and the read bit is set for both. The
// write bit follows the owner's permission on the host.
void FillStatus(const struct stat& host, struct _stat* status)
{
    *status = {};
    status->st_mode = static_cast<WORD>((S_ISDIR(host.st_mode) ? _S_IFDIR : _S_IFREG) | _S_IREAD |
                                        ((host.st_mode & S_IWUSR) != 0 ? _S_IWRITE : 0));
    status->st_nlink = static_cast<SHORT>(host.st_nlink);
    status->st_size = static_cast<LONG>(host.st_size);
}

// Text-mode stream over a binary one: "\n" <-> CR LF.
struct TextStream
{
    FILE* file;
    // A CR has been read but not yet delivered, since only the next byte tells whether it belongs
    // to a CR LF pair.
    bool pendingCr = false;
};

// Holds back each CR until the next byte is known: CR LF yields LF, while a CR before another byte
// or at the end of the file is kept. For example CR CR LF reads as CR LF.
ssize_t TextRead(void* cookie, char* buffer, size_t size)
{
    auto* stream = static_cast<TextStream*>(cookie);
    size_t out = 0;
    while (out < size)
    {
        const int c = std::fgetc(stream->file);
        if (c == EOF)
        {
            if (stream->pendingCr)
            {
                buffer[out++] = '\r';
                stream->pendingCr = false;
            }
            break;
        }
        if (stream->pendingCr)
        {
            stream->pendingCr = false;
            if (c != '\n')
            {
                buffer[out++] = '\r';
                if (out == size)
                {
                    // The held CR took the last free place, so the byte after it goes back to the
                    // file for the next call.
                    std::ungetc(c, stream->file);
                    break;
                }
            }
        }
        if (c == '\r')
        {
            stream->pendingCr = true;
            continue;
        }
        buffer[out++] = static_cast<char>(c);
    }
    return std::ferror(stream->file) ? -1 : static_cast<ssize_t>(out);
}

ssize_t TextWrite(void* cookie, const char* buffer, size_t size)
{
    auto* stream = static_cast<TextStream*>(cookie);
    for (size_t i = 0; i < size; ++i)
    {
        if ((buffer[i] == '\n' && std::fputc('\r', stream->file) == EOF) ||
            std::fputc(buffer[i], stream->file) == EOF)
        {
            // Counts the caller's bytes that were completely written, without the added CRs.
            return i == 0 ? -1 : static_cast<ssize_t>(i);
        }
    }
    return static_cast<ssize_t>(size);
}

// The TextStream owns the host file; both go away here even if fclose reports an error.
int TextClose(void* cookie)
{
    auto* stream = static_cast<TextStream*>(cookie);
    const int result = std::fclose(stream->file);
    delete stream;
    return result;
}

} // namespace

errno_t _wsopen_s(int* descriptor, const WCHAR* path, int openFlags, int, int permission)
{
    if (descriptor == nullptr)
    {
        return errno = EINVAL;
    }
    *descriptor = -1;
    // Text mode is refused, and so are both access bits together, which leaves the choice of
    // access below unambiguous.
    if ((openFlags & _O_TEXT) != 0 || (openFlags & (_O_WRONLY | _O_RDWR)) == (_O_WRONLY | _O_RDWR))
    {
        return errno = EINVAL;
    }
    std::string host;
    if (!HostPath(path, host))
    {
        return errno;
    }
    int flags = O_CLOEXEC;
    flags |= (openFlags & _O_RDWR) != 0 ? O_RDWR : (openFlags & _O_WRONLY) != 0 ? O_WRONLY : O_RDONLY;
    flags |= (openFlags & _O_APPEND) != 0 ? O_APPEND : 0;
    flags |= (openFlags & _O_CREAT) != 0 ? O_CREAT : 0;
    flags |= (openFlags & _O_TRUNC) != 0 ? O_TRUNC : 0;
    flags |= (openFlags & _O_EXCL) != 0 ? O_EXCL : 0;
    // Of the permission only the write bit matters: with it a new file gets 0666, without it 0444,
    // both reduced by the host's umask.
    const mode_t mode = (permission & _S_IWRITE) != 0 ? 0666 : 0444;
    const int fd = ::open(host.c_str(), flags, mode);
    if (fd < 0)
    {
        return errno;
    }
    struct stat info;
    // The host lets a directory be opened for reading, so the kind has to be checked afterwards.
    // errno is set after close, which could otherwise overwrite it.
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode))
    {
        // The run-time never opens a directory as a file.
        ::close(fd);
        return errno = EACCES;
    }
    *descriptor = fd;
    return 0;
}

int _read(int descriptor, void* buffer, unsigned int bytes)
{
    // The result is an int, so a larger count could not be reported back.
    if (bytes > INT_MAX)
    {
        errno = EINVAL;
        return -1;
    }
    return static_cast<int>(::read(descriptor, buffer, bytes));
}

int _write(int descriptor, const void* buffer, unsigned int bytes)
{
    if (bytes > INT_MAX)
    {
        errno = EINVAL;
        return -1;
    }
    return static_cast<int>(::write(descriptor, buffer, bytes));
}

LONG _lseek(int descriptor, LONG offset, int origin)
{
    const int whence = origin == SEEK_SET   ? SEEK_SET
                       : origin == SEEK_CUR ? SEEK_CUR
                       : origin == SEEK_END ? SEEK_END
                                            : -1;
    if (whence < 0)
    {
        errno = EINVAL;
        return -1;
    }
    const off_t position = ::lseek(descriptor, offset, whence);
    // Positions from 2 GB upwards do not fit the 32-bit result and are reported as an error.
    if (position > LONG(0x7FFFFFFF))
    {
        errno = EINVAL;
        return -1;
    }
    return static_cast<LONG>(position);
}

int _close(int descriptor)
{
    return ::close(descriptor);
}

int _fstat(int descriptor, struct _stat* status)
{
    struct stat info;
    if (status == nullptr)
    {
        errno = EINVAL;
        return -1;
    }
    if (::fstat(descriptor, &info) != 0)
    {
        return -1;
    }
    FillStatus(info, status);
    return 0;
}

int _wstat(const WCHAR* path, struct _stat* status)
{
    std::string host;
    if (status == nullptr)
    {
        errno = EINVAL;
        return -1;
    }
    if (!HostPath(path, host))
    {
        return -1;
    }
    struct stat info;
    // HostPath has already refused a null path, so it can be read here. Any failure of stat,
    // whatever its cause, is reported as ENOENT.
    if (sim::PathMap::HasTrailingSeparator({path, sim::Utf16Length(path)}) ||
        ::stat(host.c_str(), &info) != 0)
    {
        errno = ENOENT;
        return -1;
    }
    FillStatus(info, status);
    return 0;
}

int _wunlink(const WCHAR* path)
{
    std::string host;
    if (!HostPath(path, host))
    {
        return -1;
    }
    struct stat info;
    // Checked beforehand because unlink on a Linux host reports EISDIR for a directory, where
    // callers here get EACCES.
    if (::stat(host.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    {
        errno = EACCES;
        return -1;
    }
    return ::unlink(host.c_str());
}

int _wmkdir(const WCHAR* path)
{
    std::string host;
    if (!HostPath(path, host))
    {
        return -1;
    }
    return ::mkdir(host.c_str(), 0777);
}

FILE* _wfopen(const WCHAR* path, const WCHAR* mode)
{
    std::string host;
    if (mode == nullptr || !HostPath(path, host))
    {
        errno = EINVAL;
        return nullptr;
    }
    const std::string modeText = sim::Utf16ToUtf8({mode, sim::Utf16Length(mode)});
    if (modeText.empty() || std::strchr("rwa", modeText[0]) == nullptr ||
        modeText.find_first_not_of("rwa+bt") != std::string::npos)
    {
        errno = EINVAL;
        return nullptr;
    }
    // The host mode is rebuilt from the first letter and an optional '+'; 'b' and 't' only decide
    // about the text layer. The added "e" makes glibc open the file close-on-exec. "rt+" becomes
    // "r+e".
    std::string hostMode(1, modeText[0]);
    if (modeText.find('+') != std::string::npos)
    {
        hostMode += '+';
    }
    FILE* file = std::fopen(host.c_str(), (hostMode + "e").c_str());
    if (file == nullptr || modeText.find('b') != std::string::npos)
    {
        return file;
    }
    auto* stream = new TextStream{file};
    // On success the text stream owns the TextStream and, through it, the host file; on failure
    // both are released here. With no seek function given, the text stream cannot be repositioned.
    FILE* text = ::fopencookie(stream, hostMode.c_str(), {TextRead, TextWrite, nullptr, TextClose});
    if (text == nullptr)
    {
        std::fclose(file);
        delete stream;
    }
    return text;
}

uintptr_t _beginthreadex(void* security, unsigned, unsigned (*start)(void*), void* argument, unsigned initFlag,
                         unsigned* threadId)
{
    if (start == nullptr)
    {
        errno = EINVAL;
        return 0;
    }
    auto* parameter = new ThreadStart{start, argument};
    DWORD id = 0;
    HANDLE thread = CreateThread(static_cast<LPSECURITY_ATTRIBUTES>(security), 0, &RunThreadStart, parameter,
                                 initFlag, &id);
    if (thread == nullptr)
    {
        // No thread was created to take the record over, so it is still owned here.
        delete parameter;
        errno = EAGAIN;
        return 0;
    }
    if (threadId != nullptr)
    {
        *threadId = id;
    }
    return reinterpret_cast<uintptr_t>(thread);
}

int iswprint(WCHAR c)
{
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
    {
        return 0;
    }
    return c != 0x2028 && c != 0x2029 && c != 0xFFFE && c != 0xFFFF ? 1 : 0;
}

int _wcsicmp(const WCHAR* a, const WCHAR* b)
{
    // Folding to lower case decides the order of the characters between 'Z' and 'a': "_" (0x5F)
    // against "A" (folded to 0x61) gives -2, so "_" sorts first.
    auto fold = [](WCHAR c) { return c >= u'A' && c <= u'Z' ? static_cast<WCHAR>(c + (u'a' - u'A')) : c; };
    for (;; ++a, ++b)
    {
        const WCHAR ca = fold(*a);
        const WCHAR cb = fold(*b);
        if (ca != cb || ca == 0)
        {
            return static_cast<int>(ca) - static_cast<int>(cb);
        }
    }
}

int _wtoi(const WCHAR* text)
{
    while (*text == u' ' || (*text >= u'\t' && *text <= u'\r'))
    {
        ++text;
    }
    const bool negative = *text == u'-';
    if (*text == u'-' || *text == u'+')
    {
        ++text;
    }
    long long value = 0;
    for (; *text >= u'0' && *text <= u'9'; ++text)
    {
        // Digits past the limit are skipped rather than added, so the value cannot overflow 64
        // bits. The limit is INT_MAX + 1 so that the magnitude of INT_MIN is still recognised:
        // 2147483648 gives INT_MIN with a minus sign and INT_MAX without.
        if (value <= static_cast<long long>(INT_MAX) + 1)
        {
            value = value * 10 + (*text - u'0');
        }
    }
    if (negative)
    {
        return value > static_cast<long long>(INT_MAX) ? INT_MIN : static_cast<int>(-value);
    }
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}
