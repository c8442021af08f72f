/*
 * Turns Windows paths into host paths below a per-boot folder, and reports names in the spelling
 * the host stores. ToHost and StoredSpelling both run SplitPath first, which rejects paths outside
 * the drives and yields the names left after dot resolution. They then walk those names from the
 * drive folder down, asking ResolveName for the host's spelling at each level; a lookup needs the
 * folder resolved just before it, so the order is fixed. Root supplies the base folder from
 * mutex-guarded state shared with SetRoot.
 */
#include "win32/PathMap.h"

#include "machine/Machine.h"
#include "win32/TextConvert.h"

#include <filesystem>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace sim
{

namespace
{

// Lives until process exit, when the destructor deletes owned with all its boot folders. A folder
// given to SetRoot is not deleted.
struct RootState
{
    std::mutex lock;
    std::string folder; // set by a test; empty: one folder per machine below owned
    std::string owned;  // created here, removed at exit

    ~RootState()
    {
        if (!owned.empty())
        {
            // The error_code overload reports failure without throwing, which matters in a
            // destructor.
            std::error_code ignored;
            std::filesystem::remove_all(owned, ignored);
        }
    }
};

RootState& State()
{
    static RootState state;
    return state;
}

bool IsSeparator(char16_t c)
{
    return c == u'\\' || c == u'/';
}

bool IsDriveLetter(char16_t c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

// Separators need no test because SplitPath has already cut the path at them. A colon past the
// drive prefix, as in "C:\a:b", fails here.
bool ValidComponent(std::u16string_view name)
{
    for (char16_t c : name)
    {
        // ':' would name an alternate stream; the others are never part of a Windows file name.
        if (c < 0x20 || c == u':' || c == u'<' || c == u'>' || c == u'"' || c == u'|' || c == u'?' ||
            c == u'*')
        {
            return false;
        }
    }
    return true;
}

} // namespace

std::string PathMap::Root()
{
    RootState& state = State();
    std::lock_guard lock(state.lock);
    if (!state.folder.empty())
    {
        return state.folder;
    }
    // The name is picked once per process, and the process id keeps simultaneous runs apart.
    if (state.owned.empty())
    {
        state.owned =
            (std::filesystem::temp_directory_path() / ("q6m-machine-" + std::to_string(::getpid()))).string();
    }
    // Each boot starts with empty drives.
    const std::string folder = state.owned + "/" + std::to_string(Machine::Generation());
    std::error_code ignored;
    // Creates owned too when it is missing, and an existing folder is no error. A failure is
    // ignored and the path is returned regardless.
    std::filesystem::create_directories(folder, ignored);
    return folder;
}

void PathMap::SetRoot(const std::string& folder)
{
    RootState& state = State();
    std::lock_guard lock(state.lock);
    state.folder = folder;
}

bool PathMap::IsDevicePath(std::u16string_view path)
{
    return path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[1]) &&
           (path[2] == u'?' || path[2] == u'.') && IsSeparator(path[3]);
}

bool PathMap::HasTrailingSeparator(std::u16string_view path)
{
    if (path.empty() || !IsSeparator(path.back()))
    {
        return false;
    }
    // "C:\" has three characters and is a drive root, so the answer is false; a lone "\" is
    // excluded by the size test; "C:\Dir\" gives true.
    const bool driveRoot = path.size() == 3 && IsDriveLetter(path[0]) && path[1] == u':';
    return !driveRoot && path.size() > 1;
}

namespace
{

// The names of a path below its drive, with "." and ".." resolved; false for a path that does
// not name a file of the drives.
bool SplitPath(std::u16string_view path, char16_t& drive, bool& hasDrive, std::vector<std::u16string_view>& parts)
{
    if (path.empty() || PathMap::IsDevicePath(path) ||
        (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])))
    {
        return false;
    }
    drive = u'C';
    hasDrive = path.size() >= 2 && path[1] == u':';
    if (hasDrive)
    {
        if (!IsDriveLetter(path[0]))
        {
            return false;
        }
        // Folding lets "c:" and "C:" share one drive folder even on a host that tells cases apart.
        drive = static_cast<char16_t>(FoldCase(path[0]));
        path.remove_prefix(2);
    }
    std::size_t pos = 0;
    // The bound is inclusive so that pos can equal the size; the name is then empty and skipped,
    // and pos moves past the end. "\a\..\b" gives "", "a", ".." and "b", which leaves only "b" in
    // parts.
    while (pos <= path.size())
    {
        std::size_t end = pos;
        while (end < path.size() && !IsSeparator(path[end]))
        {
            ++end;
        }
        const std::u16string_view name = path.substr(pos, end - pos);
        pos = end + 1;
        if (name.empty() || name == u".")
        {
            continue;
        }
        if (name == u"..")
        {
            // At the drive root ".." has nothing to remove, so "C:\..\x" resolves to "x" on the
            // same drive.
            if (!parts.empty())
            {
                parts.pop_back();
            }
            continue;
        }
        if (!ValidComponent(name))
        {
            return false;
        }
        // The parts are views into the caller's path, so that text must outlive them.
        parts.push_back(name);
    }
    return true;
}

// The entry of folder named name: the exact spelling when it exists, else the first stored
// spelling (in byte order) that differs only in case, else name itself.
std::string ResolveName(const std::string& folder, std::u16string_view name)
{
    const std::string exact = Utf16ToUtf8(name);
    std::error_code error;
    if (std::filesystem::exists(folder + "/" + exact, error))
    {
        return exact;
    }
    std::string found;
    // With an error_code, a folder that cannot be opened gives an empty range, so names below a
    // missing folder keep their spelling.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    {
        const std::string stored = entry.path().filename().string();
        // Taking the smallest match makes the result independent of listing order: for "skin" with
        // "Skin" and "SKIN" stored, "SKIN" wins because 'K' sorts before 'k'.
        if (EqualsNoCase(Utf8ToUtf16(stored), name) && (found.empty() || stored < found))
        {
            found = stored;
        }
    }
    return found.empty() ? exact : found;
}

} // namespace

bool PathMap::ToHost(std::u16string_view path, std::string& host)
{
    char16_t drive = u'C';
    bool hasDrive = false;
    std::vector<std::u16string_view> parts;
    if (!SplitPath(path, drive, hasDrive, parts))
    {
        return false;
    }
    const std::string driveFolder = Root() + "/" + static_cast<char>(drive);
    std::error_code ignored;
    // Only the drive folder is made here; folders further down are left to the caller.
    // StoredSpelling creates no drive folder.
    std::filesystem::create_directory(driveFolder, ignored);
    host = driveFolder;
    for (const auto& part : parts)
    {
        host += "/" + ResolveName(host, part);
    }
    return true;
}

bool PathMap::StoredSpelling(std::u16string_view path, std::u16string& stored)
{
    char16_t drive = u'C';
    bool hasDrive = false;
    std::vector<std::u16string_view> parts;
    if (!SplitPath(path, drive, hasDrive, parts))
    {
        return false;
    }
    // SplitPath has rejected an empty path, so path[0] exists. "C:Dir" counts as not rooted and
    // comes back without a backslash after the colon.
    const bool rooted = hasDrive ? path.size() >= 3 && IsSeparator(path[2]) : IsSeparator(path[0]);
    std::string host = Root() + "/" + static_cast<char>(drive);
    stored.clear();
    if (hasDrive)
    {
        stored += path.substr(0, 2);
    }
    for (std::size_t i = 0; i < parts.size(); ++i)
    {
        const std::string name = ResolveName(host, parts[i]);
        host += "/" + name;
        // With "Skin" and "a.png" stored, "c:/skin//a.png" becomes "c:\Skin\a.png": the drive
        // keeps its case, and separators become single backslashes.
        if (i > 0 || rooted)
        {
            stored += u'\\';
        }
        stored += Utf8ToUtf16(name);
    }
    // "C:\" and "C:\x\.." leave no parts, so the loop adds nothing and the root's backslash is
    // added here.
    if (parts.empty() && rooted)
    {
        stored += u'\\';
    }
    return true;
}

} // namespace sim
