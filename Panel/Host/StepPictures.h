#pragma once

// The stored pictures of the steps of a tour or an exploration: what each step's window must show,
// kept as PNGs beside the tests rather than drawn by the running program, so a layout or scroll
// fault of its control tree cannot hide in its own reference. One folder per set (the script, the
// skin, the renderer): a manifest names the picture of each step with the window active, or
// inactive where a run met that, and steps that show the same picture share its file. With
// Q6M_UPDATE_GOLDEN=1 (refused where CI is set) a run writes its steps' pictures instead, named
// after the first step that showed each. One process writes a set at a time.

#include "Panel/Host/PictureCheck.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pexlo
{
// The picture as a PNG at that path, opaque; false when it has no pixels or is not written.
bool SavePng(const Picture& picture, const std::string& path);
// The PNG at that path; nullopt when it cannot be read.
std::optional<Picture> LoadPng(const std::string& path);

class StepPictures
{
public:
    enum class Mode
    {
        Compare,
        Update,
        // Update asked where CI is set: every step fails.
        Refused,
    };
    static Mode ModeOf();

    // The set's folder is root/set.
    StepPictures(const std::string& root, std::string set);

    struct Expected
    {
        // Null when none is stored; why then.
        const Picture* picture = nullptr;
        std::string name;
        std::string missing;
    };
    // The stored picture of the step for the window active or not.
    Expected Of(const std::string& step, bool active);
    // Update mode: stores the picture as the step's, sharing the file of an equal one; false when
    // it cannot. line says what was written, or why nothing could be.
    bool Record(const std::string& step, bool active, const Picture& picture, std::string& line);

    // No step has a picture stored in the set.
    bool Empty() const { return m_Entries.empty(); }
    const std::string& Set() const { return m_Set; }
    const std::string& Folder() const { return m_Folder; }

private:
    struct Entry
    {
        std::string step;
        bool active;
        std::string file;
    };
    const Picture* Load(const std::string& file);
    bool WriteManifest() const;

    std::string m_Set;
    std::string m_Folder;
    // In the manifest's order.
    std::vector<Entry> m_Entries;
    // The files read so far; an unreadable one as nullopt.
    std::map<std::string, std::optional<Picture>> m_Pictures;
};
} // namespace pexlo
