/*
 * Reads, matches and writes a folder of PNG pictures indexed by a text manifest. The constructor
 * turns the manifest into entries, and lookups and recordings both work from that list and from a
 * cache of decoded pictures filled on first use. Recording reuses a file with the same pixels or
 * writes a new one, then rewrites the manifest and lastly deletes the PNGs that no entry names.
 * The two free functions at the top convert between pixel words and PNG files through GDI+.
 */
#include "Panel/Host/StepPictures.h"

#include "gdiplus/gdiplusflat.h"
#include "win32/TextConvert.h"
#include "win32/windows.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

namespace pexlo
{
namespace
{
constexpr const char* kManifest = "manifest.txt";
constexpr std::uint32_t kOpaque = 0xFF000000u;

// Unset, empty and exactly "0" count as off; any other value, "false" included, counts as on.
bool Enabled(const char* variable)
{
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

const char* Activation(bool active)
{
    return active ? "active" : "inactive";
}
} // namespace

bool SavePng(const Picture& picture, const std::string& path)
{
    // The PNG encoder's class id.
    static const CLSID kPngEncoder = {
        0x557CF406, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
    if (picture.width <= 0 || picture.height <= 0)
    {
        return false;
    }
    // Works on a copy, since the caller's picture is const and its alpha may be anything. GDI+
    // does not copy the buffer it is given here, so this vector must outlive the bitmap.
    std::vector<std::uint32_t> opaque(picture.pixels);
    for (std::uint32_t& pixel : opaque)
    {
        pixel |= kOpaque;
    }
    Gdiplus::GpBitmap* bitmap = nullptr;
    if (Gdiplus::GdipCreateBitmapFromScan0(picture.width, picture.height, picture.width * 4,
                                           Gdiplus::PixelFormat32bppARGB,
                                           reinterpret_cast<BYTE*>(opaque.data()), &bitmap) != Gdiplus::Ok)
    {
        return false;
    }
    const std::u16string wide = sim::Utf8ToUtf16(path);
    const bool saved =
        Gdiplus::GdipSaveImageToFile(bitmap, wide.c_str(), &kPngEncoder, nullptr) == Gdiplus::Ok;
    Gdiplus::GdipDisposeImage(bitmap);
    return saved;
}

std::optional<Picture> LoadPng(const std::string& path)
{
    // The host file's bytes: the library's own file names are the machine's drives'.
    std::ifstream file(path, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration. A file that
    // cannot be opened yields no bytes, just as an empty one does.
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.empty())
    {
        return std::nullopt;
    }
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    if (memory == nullptr)
    {
        return std::nullopt;
    }
    std::memcpy(GlobalLock(memory), bytes.data(), bytes.size());
    GlobalUnlock(memory);
    IStream* stream = nullptr;
    // TRUE hands the memory to the stream, which frees it on its last release; only when no stream
    // was made must it be freed here.
    if (CreateStreamOnHGlobal(memory, TRUE, &stream) != S_OK)
    {
        GlobalFree(memory);
        return std::nullopt;
    }
    Gdiplus::GpBitmap* bitmap = nullptr;
    const Gdiplus::Status decoded = Gdiplus::GdipCreateBitmapFromStream(stream, &bitmap);
    stream->Release(); // the memory with it
    if (decoded != Gdiplus::Ok)
    {
        return std::nullopt;
    }
    UINT width = 0;
    UINT height = 0;
    Gdiplus::GdipGetImageWidth(bitmap, &width);
    Gdiplus::GdipGetImageHeight(bitmap, &height);
    std::optional<Picture> picture;
    const Gdiplus::GpRect whole{0, 0, static_cast<INT>(width), static_cast<INT>(height)};
    Gdiplus::BitmapData data = {};
    // Locking as 32bppARGB converts whatever pixel format the PNG has into the words Picture
    // holds. If the lock fails, picture stays nullopt and the bitmap is still disposed of below.
    if (width > 0 && height > 0 &&
        Gdiplus::GdipBitmapLockBits(bitmap, &whole, Gdiplus::ImageLockModeRead, Gdiplus::PixelFormat32bppARGB,
                                    &data) == Gdiplus::Ok)
    {
        picture = Picture{static_cast<LONG>(width), static_cast<LONG>(height), {}};
        picture->pixels.resize(static_cast<size_t>(width) * height);
        for (UINT y = 0; y < height; ++y)
        {
            // Copied row by row because Stride may be wider than width * 4, or negative for a
            // bottom-up image; hence the signed offset.
            std::memcpy(picture->pixels.data() + static_cast<size_t>(y) * width,
                        static_cast<const BYTE*>(data.Scan0) + static_cast<std::ptrdiff_t>(y) * data.Stride,
                        static_cast<size_t>(width) * 4);
        }
        Gdiplus::GdipBitmapUnlockBits(bitmap, &data);
    }
    Gdiplus::GdipDisposeImage(bitmap);
    return picture;
}

StepPictures::Mode StepPictures::ModeOf()
{
    if (!Enabled("Q6M_UPDATE_GOLDEN"))
    {
        return Mode::Compare;
    }
    return Enabled("CI") ? Mode::Refused : Mode::Update;
}

// m_Folder is built from m_Set, not from the moved-from parameter, which relies on m_Set being
// declared first. Without a manifest the loop reads nothing and the set is empty.
StepPictures::StepPictures(const std::string& root, std::string set)
    : m_Set(std::move(set)), m_Folder((std::filesystem::path(root) / m_Set).string())
{
    std::ifstream manifest(std::filesystem::path(m_Folder) / kManifest);
    std::string line;
    while (std::getline(manifest, line))
    {
        std::istringstream words(line);
        Entry entry;
        std::string activation;
        // Fields are split at whitespace, so a step or file name must contain none: "step two
        // active a.png" would give "two" as the activation and be skipped.
        if (line.empty() || line[0] == '#' || !(words >> entry.step >> activation >> entry.file) ||
            (activation != "active" && activation != "inactive"))
        {
            continue;
        }
        entry.active = activation == "active";
        m_Entries.push_back(std::move(entry));
    }
}

// Failures are cached too, so an unreadable file is tried only once. The pointer leads into the
// map and holds until Record replaces or erases that picture.
const Picture* StepPictures::Load(const std::string& file)
{
    auto found = m_Pictures.find(file);
    if (found == m_Pictures.end())
    {
        found = m_Pictures.emplace(file, LoadPng((std::filesystem::path(m_Folder) / file).string())).first;
    }
    return found->second ? &*found->second : nullptr;
}

StepPictures::Expected StepPictures::Of(const std::string& step, bool active)
{
    Expected expected;
    if (ModeOf() == Mode::Refused)
    {
        expected.missing = "Q6M_UPDATE_GOLDEN is refused where CI is set: no stored picture is compared";
        return expected;
    }
    const Entry* other = nullptr;
    for (const Entry& entry : m_Entries)
    {
        if (entry.step != step)
        {
            continue;
        }
        if (entry.active != active)
        {
            // Only remembered for the message: an entry with the wanted activation may still
            // follow.
            other = &entry;
            continue;
        }
        expected.name = m_Set + "/" + entry.file;
        expected.picture = Load(entry.file);
        if (expected.picture == nullptr)
        {
            expected.missing = "the stored picture " + m_Folder + "/" + entry.file +
                               " cannot be read (Q6M_UPDATE_GOLDEN=1 writes it)";
        }
        return expected;
    }
    expected.missing = "no stored picture of the step with the window " + std::string(Activation(active)) +
                       " in " + m_Folder;
    if (other != nullptr)
    {
        // Said plainly: the picture differs by the activation, which the stored one does not share.
        expected.missing += ": the window is " + std::string(Activation(active)) + ", the stored picture " +
                            m_Set + "/" + other->file + " shows it " + Activation(other->active);
    }
    expected.missing += " (Q6M_UPDATE_GOLDEN=1 writes it)";
    return expected;
}

bool StepPictures::Record(const std::string& step, bool active, const Picture& picture, std::string& line)
{
    std::error_code error;
    // An error here is not reported by itself; it surfaces when the picture or the manifest cannot
    // be written.
    std::filesystem::create_directories(m_Folder, error);
    std::string file;
    for (const Entry& entry : m_Entries)
    {
        // The step's own earlier file takes part as well, so an unchanged picture keeps its file
        // and nothing is rewritten.
        const Picture* stored = Load(entry.file);
        if (stored != nullptr && Changes(*stored, picture, {}).empty())
        {
            file = entry.file;
            break;
        }
    }
    const auto same = [&step, active](const Entry& entry) {
        return entry.step == step && entry.active == active;
    };
    if (file.empty())
    {
        // Named after the step, unless another step's picture already has that name.
        const std::string stem = step + (active ? "" : "-inactive");
        // Step "mute", inactive, gives mute-inactive.png, then mute-inactive-2.png if another
        // entry holds that name. The step's own file does not count as taken and is overwritten,
        // unless another entry shares it: then a new name keeps the other's picture intact.
        file = stem + ".png";
        for (int n = 2;
             std::any_of(m_Entries.begin(), m_Entries.end(),
                         [&file, &same](const Entry& entry) { return entry.file == file && !same(entry); });
             ++n)
        {
            file = stem + "-" + std::to_string(n) + ".png";
        }
        if (!SavePng(picture, (std::filesystem::path(m_Folder) / file).string()))
        {
            line = "the step's picture could not be written to " + m_Folder + "/" + file;
            return false;
        }
        // Later calls compare against the cache, which may still hold the old pixels or a failed
        // read under this name.
        m_Pictures[file] = picture;
    }
    const auto entry = std::find_if(m_Entries.begin(), m_Entries.end(), same);
    if (entry != m_Entries.end())
    {
        entry->file = file;
    }
    else
    {
        m_Entries.push_back({step, active, file});
    }
    // The manifest is written before any picture is deleted, so a failure here leaves every PNG in
    // place.
    if (!WriteManifest())
    {
        line = "the manifest " + m_Folder + "/" + kManifest + " could not be written";
        return false;
    }
    // A picture no step names any more goes.
    std::set<std::string> named;
    for (const Entry& kept : m_Entries)
    {
        named.insert(kept.file);
    }
    for (const auto& item : std::filesystem::directory_iterator(m_Folder, error))
    {
        const std::string name = item.path().filename().string();
        // The extension test spares the manifest and other files.
        if (item.path().extension() == ".png" && named.count(name) == 0)
        {
            std::filesystem::remove(item.path(), error);
            m_Pictures.erase(name);
        }
    }
    line = "stored as " + m_Set + "/" + file;
    return true;
}

bool StepPictures::WriteManifest() const
{
    // Rewritten whole each time; the constructor skips the heading by its leading #.
    std::ofstream manifest(std::filesystem::path(m_Folder) / kManifest, std::ios::trunc);
    manifest
        << "# Each step's picture with the window active or inactive; written with Q6M_UPDATE_GOLDEN=1.\n";
    for (const Entry& entry : m_Entries)
    {
        manifest << entry.step << ' ' << Activation(entry.active) << ' ' << entry.file << '\n';
    }
    // Flushing brings out a failed write before the result is taken; a file that never opened
    // gives false as well.
    return static_cast<bool>(manifest.flush());
}
} // namespace pexlo
