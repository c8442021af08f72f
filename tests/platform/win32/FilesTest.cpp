/*
 * Runs the simulated Win32 file calls and C run-time file functions against a temporary host
 * folder. Windows paths go through sim::PathMap, which places each drive in a folder of its own
 * under that root, so a test can act through the Windows API and check the result on the host, or
 * the other way round. The cases cover path mapping, matching without regard to case, handles and
 * their error codes, directory search, descriptors and text streams. Many tests build on files
 * made earlier in the same test, so their order matters.
 */
#include "machine/Machine.h"
#include "tests/support/MachineFixture.h"
#include "win32/Crt.h"
#include "win32/PathMap.h"
#include "win32/windows.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>

namespace
{

// Adds a private host folder to the machine fixture. It is named after the running test, so tests
// of this fixture do not see each other's files.
class Files : public sim::MachineFixture
{
protected:
    void SetUp() override
    {
        sim::MachineFixture::SetUp();
        m_Root =
            std::filesystem::temp_directory_path() /
            ("q6m-files-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // The folder name is the same on every run, so whatever an interrupted run left behind
        // must go first; a leftover data.bin would make CREATE_NEW fail.
        std::filesystem::remove_all(m_Root);
        std::filesystem::create_directories(m_Root);
        sim::PathMap::SetRoot(m_Root.string());
    }
    void TearDown() override
    {
        // The machine is torn down while the root is still set and its folder still exists; the
        // folder is deleted last.
        sim::MachineFixture::TearDown();
        sim::PathMap::SetRoot({});
        std::filesystem::remove_all(m_Root);
    }

    // Takes a host-style path that starts with the drive's folder, such as "C/data.bin" for
    // C:\data.bin.
    std::string Host(const std::string& relative) const { return (m_Root / relative).string(); }

    std::filesystem::path m_Root;
};

std::string ReadAll(const std::string& path)
{
    // Binary mode returns the stored bytes, so that a CR LF written by a text stream can be told
    // from a bare LF.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(Files, PathsMapIntoTheMachineFolder)
{
    struct Case
    {
        const char16_t* path;
        const char* host; // relative to the root; null = does not map
    };
    // Drive letters map to upper case, either slash separates, and repeated or trailing separators
    // vanish. ".." stops at the drive: in C:\a\..\..\..\b the first one removes "a" and the other
    // two have nothing left to remove, giving C/b. A path without a drive lands under C. Device
    // and share prefixes, a second colon, wildcards, a drive that is no letter and the empty path
    // are refused.
    const Case cases[] = {
        {u"C:\\Program Files\\App\\a.txt", "C/Program Files/App/a.txt"},
        {u"c:/mixed\\seps//a", "C/mixed/seps/a"},
        {u"D:\\x", "D/x"},
        {u"C:\\", "C"},
        {u"C:\\a\\..\\..\\..\\b", "C/b"},
        {u"C:\\a\\.\\b\\", "C/a/b"},
        {u"relative\\file", "C/relative/file"},
        {u"\\\\?\\SIM#Q6M#0001#{guid}", nullptr},
        {u"\\\\.\\PhysicalDrive0", nullptr},
        {u"\\\\server\\share\\f", nullptr},
        {u"C:\\a:stream", nullptr},
        {u"C:\\a*b", nullptr},
        {u"1:\\x", nullptr},
        {u"", nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.host == nullptr ? "(none)" : c.host));
        std::string host;
        const bool mapped = sim::PathMap::ToHost(c.path, host);
        ASSERT_EQ(mapped, c.host != nullptr);
        if (mapped)
        {
            EXPECT_EQ(host, Host(c.host));
        }
    }
}

TEST_F(Files, NamesMatchWithoutRegardToCase)
{
    std::filesystem::create_directories(Host("C/Skin Folder/Images"));
    // The temporary stream closes at the end of the statement, so the three bytes are on disk
    // before the lookups below.
    std::ofstream(Host("C/Skin Folder/Images/splash.png")) << "png";

    std::string host;
    ASSERT_TRUE(sim::PathMap::ToHost(u"c:\\SKIN FOLDER\\images\\Splash.PNG", host));
    EXPECT_EQ(host, Host("C/Skin Folder/Images/splash.png"));
    // A name that does not exist keeps its spelling below the stored folders.
    ASSERT_TRUE(sim::PathMap::ToHost(u"C:\\skin folder\\New.TXT", host));
    EXPECT_EQ(host, Host("C/Skin Folder/New.TXT"));

    HANDLE file = CreateFileW(u"C:\\SKIN FOLDER\\IMAGES\\SPLASH.PNG", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileSize(file, nullptr), 3u);
    EXPECT_TRUE(CloseHandle(file));

    // Stored names replace the caller's spelling, but the drive letter keeps its case: "c:" stays
    // "c:". Slashes turn into backslashes, and "." and ".." are resolved. A missing last part
    // fails the call, unlike ToHost, which accepts names that do not exist yet.
    const struct
    {
        const char16_t* path;
        const char16_t* stored; // null: the call fails
    } cases[] = {
        {u"c:\\skin folder\\IMAGES\\Splash.PNG", u"c:\\Skin Folder\\Images\\splash.png"},
        {u"C:/SKIN FOLDER/./images/../Images", u"C:\\Skin Folder\\Images"},
        {u"C:\\", u"C:\\"},
        {u"C:\\skin folder\\missing.png", nullptr},
    };
    for (const auto& c : cases)
    {
        WCHAR buffer[MAX_PATH] = {};
        const DWORD length = GetLongPathNameW(c.path, buffer, MAX_PATH);
        if (c.stored == nullptr)
        {
            EXPECT_EQ(length, 0u);
            continue;
        }
        EXPECT_EQ(std::u16string(buffer), c.stored);
        EXPECT_EQ(length, std::u16string(c.stored).size());
        // With no room the call returns the size needed including the terminator, while a
        // successful copy returns the length without it: 4 against 3 for "C:\".
        EXPECT_EQ(GetLongPathNameW(c.path, nullptr, 0), length + 1);
    }
}

TEST_F(Files, CreateReadWriteSeekAndDelete)
{
    HANDLE file =
        CreateFileW(u"C:\\data.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // Win32 handles are multiples of four with 32 significant bits, so a 32-bit process can hold
    // them too.
    EXPECT_EQ(reinterpret_cast<ULONG_PTR>(file) % 4, 0u);
    EXPECT_LT(reinterpret_cast<ULONG_PTR>(file), 0x100000000ull);
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(file, "hello world", 11, &done, nullptr));
    EXPECT_EQ(done, 11u);
    EXPECT_EQ(SetFilePointer(file, 6, nullptr, FILE_BEGIN), 6u);
    char buffer[16] = {};
    ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &done, nullptr));
    EXPECT_EQ(std::string(buffer, done), "world");
    // The read before took the last 5 bytes. At the end of the file ReadFile still succeeds, and
    // only the count of 0 tells the caller.
    ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &done, nullptr));
    EXPECT_EQ(done, 0u);
    // 11 - 20 would put the pointer 9 bytes before the start, so the seek is refused.
    EXPECT_EQ(SetFilePointer(file, -20, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NEGATIVE_SEEK));
    EXPECT_EQ(GetFileSize(file, nullptr), 11u);
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_FALSE(CloseHandle(file));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_EQ(ReadAll(Host("C/data.bin")), "hello world");

    struct Case
    {
        const char* name;
        const char16_t* path;
        DWORD access;
        DWORD disposition;
        DWORD error; // ERROR_SUCCESS: opens; last error then as given too
    };
    ASSERT_TRUE(CreateDirectoryW(u"C:\\dir", nullptr));
    // These cases rely on data.bin from above and on the folder just made. None of them truncates
    // or deletes a file, so data.bin is still there for the checks after the loop.
    const Case cases[] = {
        {"create-new on an existing file", u"C:\\data.bin", GENERIC_WRITE, CREATE_NEW, ERROR_FILE_EXISTS},
        {"open-always on an existing file", u"C:\\data.bin", GENERIC_READ, OPEN_ALWAYS, ERROR_ALREADY_EXISTS},
        {"open-always creating", u"C:\\new.bin", GENERIC_READ, OPEN_ALWAYS, ERROR_SUCCESS},
        {"missing file", u"C:\\none.bin", GENERIC_READ, OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
        {"missing folder", u"C:\\none\\x.bin", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        {"a directory", u"C:\\dir", GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
        {"bad disposition", u"C:\\data.bin", GENERIC_READ, 9, ERROR_INVALID_PARAMETER},
        {"device path nobody registered", u"\\\\?\\NOBODY#1", GENERIC_READ, OPEN_EXISTING,
         ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        HANDLE handle = CreateFileW(c.path, c.access, 0, nullptr, c.disposition, 0, nullptr);
        // ERROR_ALREADY_EXISTS comes with a valid handle: it is how OPEN_ALWAYS says that it
        // opened a file rather than created one.
        const bool opens = c.error == ERROR_SUCCESS || c.error == ERROR_ALREADY_EXISTS;
        EXPECT_EQ(handle != INVALID_HANDLE_VALUE, opens);
        // Checked for successful opens as well, since creating a file must report ERROR_SUCCESS.
        // It has to come before CloseHandle, which may change the last error.
        EXPECT_EQ(GetLastError(), c.error);
        if (opens)
        {
            CloseHandle(handle);
        }
    }

    // Read-only access refuses writes.
    file = CreateFileA("C:\\data.bin", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(WriteFile(file, "x", 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    CloseHandle(file);

    EXPECT_TRUE(DeleteFileW(u"C:\\data.bin"));
    EXPECT_FALSE(DeleteFileW(u"C:\\data.bin"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    // DeleteFileW removes files only; a directory is refused even when it is empty.
    EXPECT_FALSE(DeleteFileW(u"C:\\dir"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
}

TEST_F(Files, AttributesDirectoriesAndSearch)
{
    EXPECT_EQ(GetFileAttributesW(u"C:\\"), DWORD(FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_EQ(GetFileAttributesW(u"C:\\Fonts"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    // Only the last folder of a path is created, so a missing parent is an error, and a different
    // one from an existing target below.
    EXPECT_FALSE(CreateDirectoryW(u"C:\\Fonts\\Sub", nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Fonts", nullptr));
    EXPECT_FALSE(CreateDirectoryW(u"C:\\Fonts", nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    // A directory with a font's extension, so the searches must return it among the files and mark
    // it as a directory.
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Fonts\\Sub.ttf", nullptr));
    for (const char* name : {"a.ttf", "B.TTF", "c.otf", "noext"})
    {
        std::ofstream(Host(std::string("C/Fonts/") + name)) << "x";
    }
    EXPECT_EQ(GetFileAttributesW(u"C:\\Fonts\\a.ttf"), DWORD(FILE_ATTRIBUTE_ARCHIVE));

    struct Case
    {
        const char16_t* pattern;
        std::set<std::u16string> expected;
        DWORD error; // of FindFirstFileW when nothing is found
    };
    // "*.ttf" also finds B.TTF, as case does not count. "?.*" wants exactly one character before
    // the dot, which leaves out Sub.ttf and noext, while "*.*" matches even a name without a dot.
    // The last two cases separate a folder with no match from a folder that does not exist.
    const Case cases[] = {
        {u"C:\\Fonts\\*.ttf", {u"a.ttf", u"B.TTF", u"Sub.ttf"}, 0},
        {u"C:\\Fonts\\?.*", {u"a.ttf", u"B.TTF", u"c.otf"}, 0},
        {u"C:\\Fonts\\*.*", {u"a.ttf", u"B.TTF", u"c.otf", u"noext", u"Sub.ttf"}, 0},
        {u"C:\\Fonts\\*.fon", {}, ERROR_FILE_NOT_FOUND},
        {u"C:\\Missing\\*", {}, ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(
            std::string(c.pattern, c.pattern + std::char_traits<char16_t>::length(c.pattern)).c_str());
        WIN32_FIND_DATAW data;
        HANDLE find = FindFirstFileW(c.pattern, &data);
        if (c.expected.empty())
        {
            EXPECT_EQ(find, INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), c.error);
            continue;
        }
        ASSERT_NE(find, INVALID_HANDLE_VALUE);
        // Compared as a set, so the order in which the entries arrive does not matter.
        std::set<std::u16string> found;
        do
        {
            found.insert(data.cFileName);
            EXPECT_EQ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                      std::u16string(data.cFileName) == u"Sub.ttf");
        } while (FindNextFileW(find, &data));
        // The last error tells a finished search from a failed one. Read it before FindClose can
        // change it.
        EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_FILES));
        EXPECT_TRUE(FindClose(find));
        EXPECT_EQ(found, c.expected);
    }
}

TEST_F(Files, RuntimeDescriptorsOverTheSameMap)
{
    int fd = -1;
    ASSERT_EQ(_wsopen_s(&fd, u"C:\\crt.bin", _O_BINARY | _O_RDWR | _O_CREAT | _O_TRUNC, _SH_DENYNO,
                        _S_IREAD | _S_IWRITE),
              0);
    EXPECT_EQ(_write(fd, "abcdef", 6), 6);
    EXPECT_EQ(_lseek(fd, 2, SEEK_SET), 2);
    char buffer[8] = {};
    // From offset 2 of 6 bytes only 4 are left, so a request for 8 returns 4, and the next one 0
    // for the end of the file.
    EXPECT_EQ(_read(fd, buffer, 8), 4);
    EXPECT_EQ(std::string(buffer, 4), "cdef");
    EXPECT_EQ(_read(fd, buffer, 8), 0);
    struct _stat status;
    ASSERT_EQ(_fstat(fd, &status), 0);
    EXPECT_EQ(status.st_size, 6);
    EXPECT_EQ(status.st_mode & _S_IFMT, _S_IFREG);
    EXPECT_EQ(_close(fd), 0);

    struct Case
    {
        const char* name;
        const char16_t* path;
        int flags;
        int error;
    };
    // The text-mode case uses crt.bin, which exists by now, so the mode itself must be what causes
    // EINVAL.
    const Case cases[] = {
        {"missing without create", u"C:\\none.bin", _O_BINARY | _O_RDONLY, ENOENT},
        {"a directory", u"C:\\", _O_BINARY | _O_RDONLY, EACCES},
        {"text mode", u"C:\\crt.bin", _O_TEXT | _O_RDONLY, EINVAL},
        {"device path", u"\\\\?\\X#1", _O_BINARY | _O_RDONLY, ENOENT},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Starts from a value other than -1, so the check below proves that the failed open wrote
        // it.
        fd = 0;
        EXPECT_EQ(_wsopen_s(&fd, c.path, c.flags, _SH_DENYNO, _S_IREAD | _S_IWRITE), c.error);
        EXPECT_EQ(fd, -1);
    }

    ASSERT_EQ(_wmkdir(u"C:\\Settings"), 0);
    EXPECT_EQ(_wmkdir(u"C:\\Settings"), -1);
    EXPECT_EQ(errno, EEXIST);
    ASSERT_EQ(_wstat(u"C:\\Settings", &status), 0);
    EXPECT_EQ(status.st_mode & _S_IFMT, _S_IFDIR);
    // As the run-time does, a trailing separator is not found, except on a drive root.
    EXPECT_EQ(_wstat(u"C:\\Settings\\", &status), -1);
    EXPECT_EQ(_wstat(u"C:\\", &status), 0);
    EXPECT_EQ(_wunlink(u"C:\\crt.bin"), 0);
    EXPECT_EQ(_wunlink(u"C:\\crt.bin"), -1);
    EXPECT_EQ(errno, ENOENT);
}

// Follows one text through both translations: three lines of 14 characters become 17 bytes on
// disk, since each LF gains a CR. Reading with "r" gives 14 again, and "rb" shows all 17.
TEST_F(Files, TextStreamsWriteCrLf)
{
    FILE* file = _wfopen(u"C:\\list.plist", u"w");
    ASSERT_NE(file, nullptr);
    std::fputs("<a>\n<b/>\n</a>\n", file);
    ASSERT_EQ(std::fclose(file), 0);
    EXPECT_EQ(ReadAll(Host("C/list.plist")), "<a>\r\n<b/>\r\n</a>\r\n");

    file = _wfopen(u"C:\\list.plist", u"r");
    ASSERT_NE(file, nullptr);
    // Zeroed because fread adds no terminator, which the string comparison needs.
    char text[64] = {};
    EXPECT_EQ(std::fread(text, 1, sizeof text, file), 14u);
    EXPECT_STREQ(text, "<a>\n<b/>\n</a>\n");
    std::fclose(file);

    file = _wfopen(u"C:\\list.plist", u"rb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::fread(text, 1, sizeof text, file), 17u);
    std::fclose(file);
    EXPECT_EQ(_wfopen(u"C:\\missing\\x", u"rb"), nullptr);
    // The file exists, so only the unknown mode letter can make this fail.
    EXPECT_EQ(_wfopen(u"C:\\list.plist", u"q"), nullptr);
}

} // namespace
