/*
 * Answers shell folder, ShellExecute and message box calls without a real shell, and records the
 * latter two for inspection. All records and scripted answers sit in one Logs object guarded by
 * g_Lock, and State clears it when the machine generation changes. Folder requests yield fixed
 * Windows paths, which PathMap turns into host folders for checking or creating. A message box is
 * logged first, then answered by the script, by the window observer, or finally by IDOK.
 */
#include "machine/Machine.h"
#include "win32/PathMap.h"
#include "win32/ShellApi.h"
#include "win32/TextConvert.h"
#include "win32/Unknwn.h"
#include "win32/UserHarness.h"
#include "win32/WinBase.h"
#include "win32/WindowManager.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>

namespace
{

struct Logs
{
    ULONG generation = 0;
    std::vector<int> answers;
    size_t nextAnswer = 0;
    std::vector<sim::MessageBoxCall> boxes;
    std::vector<sim::ShellExecuteCall> executes;
};

std::mutex g_Lock;

// Callers hold g_Lock.
Logs& State()
{
    static Logs logs;
    // Runs before the generation is read, so a boot caused by this call would be noticed at once.
    sim::Machine::Current();
    if (logs.generation != sim::Machine::Generation())
    {
        // The fresh object carries generation 0, so the current number has to be stored after the
        // assignment; otherwise the next call would clear the logs again.
        logs = Logs();
        logs.generation = sim::Machine::Generation();
    }
    return logs;
}

std::u16string Text(LPCWSTR text)
{
    return text == nullptr ? std::u16string() : std::u16string(text, sim::Utf16Length(text));
}

// Creates missing parents as well. Folders that already exist count as success, so repeated calls
// are harmless.
bool MakeFolders(const std::u16string& path)
{
    std::string host;
    if (!sim::PathMap::ToHost(path, host))
    {
        return false;
    }
    std::error_code error;
    std::filesystem::create_directories(host, error);
    return !error;
}

// The fonts folder holds the fixture's two faces only, so a scan finds one regular and one bold
// face of one family.
bool PrepareFonts(const std::u16string& path)
{
    if (!MakeFolders(path))
    {
        return false;
    }
#ifdef Q6M_FONT_FOLDER
    std::string host;
    sim::PathMap::ToHost(path, host);
    for (const char* face : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf"})
    {
        std::error_code error;
        // skip_existing keeps a second request from failing on faces copied earlier.
        std::filesystem::copy_file(std::string(Q6M_FONT_FOLDER) + "/" + face, host + "/" + face,
                                   std::filesystem::copy_options::skip_existing, error);
        if (error)
        {
            return false;
        }
    }
#endif
    return true;
}

} // namespace

namespace sim
{

// Replaces any answers still unused and starts from the first. The script belongs to the current
// boot, so it must be set after the boot it is meant for.
void MessageBoxes::Script(std::vector<int> answers)
{
    std::lock_guard guard(g_Lock);
    Logs& logs = State();
    logs.answers = std::move(answers);
    logs.nextAnswer = 0;
}

// The reference is to the live list: later boxes appear in it, and the first access after a new
// boot empties it.
const std::vector<MessageBoxCall>& MessageBoxes::Log()
{
    std::lock_guard guard(g_Lock);
    return State().boxes;
}

const std::vector<ShellExecuteCall>& ShellExecuteLog()
{
    std::lock_guard guard(g_Lock);
    return State().executes;
}

} // namespace sim

extern "C"
{

    HRESULT WINAPI SHGetFolderPathW(HWND, int folder, HANDLE token, DWORD, LPWSTR path)
    {
        if (path == nullptr || token != nullptr)
        {
            return E_INVALIDARG;
        }
        // The flag is separated from the folder id, so 0x8005 selects CSIDL_PERSONAL (0x0005) with
        // creation requested.
        const bool create = (folder & CSIDL_FLAG_CREATE) != 0;
        std::u16string result;
        switch (folder & ~CSIDL_FLAG_CREATE)
        {
        case CSIDL_COMMON_APPDATA:
            result = u"C:\\ProgramData";
            break;
        case CSIDL_LOCAL_APPDATA:
            result = u"C:\\Users\\User\\AppData\\Local";
            break;
        case CSIDL_PERSONAL:
            result = u"C:\\Users\\User\\Documents";
            break;
        case CSIDL_FONTS:
            result = u"C:\\Windows\\Fonts";
            // Runs even without CSIDL_FLAG_CREATE, so the fonts folder exists by the time of the
            // check below.
            if (!PrepareFonts(result))
            {
                return E_FAIL;
            }
            break;
        default:
            return E_INVALIDARG;
        }
        std::string host;
        std::error_code error;
        const bool exists = sim::PathMap::ToHost(result, host) && std::filesystem::is_directory(host, error);
        // Folders are made only when missing and requested. A failed creation gets the same answer
        // as a missing folder.
        if (!exists && !(create && MakeFolders(result)))
        {
            // As Windows: the path is given, the answer says it does not exist.
            std::copy_n(result.c_str(), result.size() + 1, path);
            return static_cast<HRESULT>(0x80070002); // HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)
        }
        // The extra character is the terminating null. The caller's buffer must have room for it,
        // as no length is passed in.
        std::copy_n(result.c_str(), result.size() + 1, path);
        return S_OK;
    }

    HINSTANCE WINAPI ShellExecuteW(HWND owner, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters,
                                   LPCWSTR directory, int show)
    {
        std::lock_guard guard(g_Lock);
        State().executes.push_back(
            {owner, Text(operation), Text(file), Text(parameters), Text(directory), show});
        // ShellExecute reports success by a value above 32, so 33 is the smallest one.
        return reinterpret_cast<HINSTANCE>(static_cast<ULONG_PTR>(33));
    }

    HINSTANCE WINAPI ShellExecuteA(HWND owner, LPCSTR operation, LPCSTR file, LPCSTR parameters, LPCSTR directory,
                                   int show)
    {
        const auto wide = [](LPCSTR text) { return text == nullptr ? std::u16string() : sim::Utf8ToUtf16(text); };
        // These strings own the converted text and must live until ShellExecuteW returns, because
        // pointer hands out addresses inside them. A null argument stays null instead of becoming
        // an empty text.
        const std::u16string texts[] = {wide(operation), wide(file), wide(parameters), wide(directory)};
        const auto pointer = [](LPCSTR text, const std::u16string& converted) {
            return text == nullptr ? nullptr : reinterpret_cast<LPCWSTR>(converted.c_str());
        };
        return ShellExecuteW(owner, pointer(operation, texts[0]), pointer(file, texts[1]),
                             pointer(parameters, texts[2]), pointer(directory, texts[3]), show);
    }

    int WINAPI MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type)
    {
        // Built before locking and copied into the log, so its texts can still be used after
        // g_Lock is released.
        sim::MessageBoxCall call = {owner, Text(text), Text(caption), type};
        {
            std::lock_guard guard(g_Lock);
            Logs& logs = State();
            logs.boxes.push_back(call);
            // A scripted answer wins even with a display, so scripted runs never wait for a user.
            if (logs.nextAnswer < logs.answers.size())
            {
                // With answers {IDYES, IDNO} the first two boxes get those values, and the third
                // goes on to the observer.
                return logs.answers[logs.nextAnswer++];
            }
        }
        sim::WindowObserver* observer = nullptr;
        {
            sim::WindowManager& state = sim::WindowManager::Get();
            std::lock_guard guard(state.lock);
            // Only the pointer is fetched under the lock. RunMessageBox is called with neither
            // this lock nor g_Lock held, so a nested message box can log itself without
            // deadlocking on the non-recursive g_Lock.
            observer = state.observer;
        }
        if (observer != nullptr)
        {
            // An empty optional means the observer gave no answer, and the call falls through to
            // IDOK.
            if (const std::optional<int> answer = observer->RunMessageBox(owner, call.text, call.caption, type))
            {
                return *answer;
            }
        }
        return IDOK;
    }

    void WINAPI InitCommonControls() {}

} // extern "C"
