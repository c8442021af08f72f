/*
 * Keeps a list of open settings files, each held in memory as a tree of XNode, and reads or
 * changes values in it by key. A handle is the address of a file's record; methods that take one
 * look it up in the list first, so a stale handle is refused rather than followed. Keys are
 * resolved below a prefix made from the version given to Open. Setters change just the tree and
 * mark the record changed; the disk is written by Save, which Close and CloseAll can call.
 * LIniFileManager owns the proxy that holds all this.
 */
#include "ovframework/Utilities/Storage/IniFileManager.h"

#include "ovframework/Utilities/Storage/XNode.h"

#include <cmath>
#include <cstring>

namespace OV
{
namespace
{
using Text = StringT<WCHAR, char>;
using Utf8 = StringT<char, WCHAR>;

// The handle was good but the key, type, index, count or write was not.
constexpr int kFailed = -1;
// The handle names no open file.
constexpr int kBadHandle = -3;
} // namespace

// The records are allocated one by one and the array holds only pointers, so a handle stays valid
// while other files are opened and closed.
struct CIniFileManagerProxy::MemberData
{
    struct IniFileInfo
    {
        // Compared byte for byte by Open, so a different spelling or case of the same path gets
        // its own record.
        Utf8 path;
        // The version with its dots turned to underscores, then one dot: version 1.2 and key
        // Volume resolve as 1_2.Volume.
        Utf8 keyPrefix;
        // Owned by the record and deleted with it in Remove.
        XNode* root = nullptr;
        // Set by the setters and cleared only by a successful Save. It starts false even for a
        // newly built tree, so a file that is merely opened is not written.
        bool changed = false;
    };

    // The handle's record, searched from the last opened; null for a handle that names no
    // open file (which is never dereferenced).
    IniFileInfo* Find(Handle handle) const
    {
        for (int i = files.GetCount() - 1; i >= 0; --i)
        {
            if (files.ElementAt(static_cast<unsigned>(i)) == handle)
            {
                return files.ElementAt(static_cast<unsigned>(i));
            }
        }
        return nullptr;
    }

    // Frees the record and its tree without saving, so callers save first if the changes matter.
    // The handle is dead afterwards.
    void Remove(IniFileInfo* info)
    {
        for (int i = files.GetCount() - 1; i >= 0; --i)
        {
            if (files.ElementAt(static_cast<unsigned>(i)) == info)
            {
                files.RemoveRange(static_cast<unsigned>(i), 1);
                break;
            }
        }
        delete info->root;
        delete info;
    }

    // Readers pass 0 and take null to mean that the key is absent; setters pass kCreate and still
    // test for null.
    static XNode* Resolve(IniFileInfo* info, const Text& key, std::uint32_t flags)
    {
        Utf8 path = info->keyPrefix + key.ToUTF8();
        return info->root->FindPath(path.GetString(), flags);
    }

    int CountChildren(Handle handle, const Text& key, bool arrayOnly, std::int32_t& count)
    {
        // Cleared first, so every failure leaves the caller with a count of 0.
        count = 0;
        IniFileInfo* info = Find(handle);
        if (info == nullptr)
        {
            return kBadHandle;
        }
        XNode* node = Resolve(info, key, 0);
        if (node == nullptr || (arrayOnly && node->GetType() != XNode::kArray))
        {
            return kFailed;
        }
        count = node->GetChildCount();
        return 0;
    }

    CIniFileManagerProxy* proxy = nullptr;
    Array<IniFileInfo*> files;
};

using IniFileInfo = CIniFileManagerProxy::MemberData::IniFileInfo;

CIniFileManagerProxy::CIniFileManagerProxy() : m_Data(new MemberData())
{
    m_Data->proxy = this;
}

// Drops the open files without saving them. Changes that should last need Close with save, or
// CloseAll, beforehand.
CIniFileManagerProxy::~CIniFileManagerProxy()
{
    while (m_Data->files.GetCount() > 0)
    {
        m_Data->Remove(m_Data->files.ElementAt(static_cast<unsigned>(m_Data->files.GetCount() - 1)));
    }
    delete m_Data;
}

int CIniFileManagerProxy::Reserved(std::int32_t)
{
    return 0;
}

// Closes each file whether or not its save succeeds and answers 0; callers that need the result of
// a save use Save or Close.
int CIniFileManagerProxy::CloseAll()
{
    while (m_Data->files.GetCount() > 0)
    {
        IniFileInfo* info = m_Data->files.ElementAt(static_cast<unsigned>(m_Data->files.GetCount() - 1));
        if (info->changed)
        {
            Save(info);
        }
        m_Data->Remove(info);
    }
    return 0;
}

// Answers 0 for a newly opened file and 1 when the path is already open. In the second case the
// existing handle is shared, version and applicationName are ignored, and opens are not counted:
// one Close ends the handle for every holder.
int CIniFileManagerProxy::Open(const Text& path, const Text& version, const Text& applicationName,
                               Handle& handle)
{
    handle = nullptr;
    Utf8 utf8Path = path.ToUTF8();
    for (int i = m_Data->files.GetCount() - 1; i >= 0; --i)
    {
        IniFileInfo* info = m_Data->files.ElementAt(static_cast<unsigned>(i));
        if (std::strcmp(info->path.GetString(), utf8Path.GetString()) == 0)
        {
            handle = info;
            return 1;
        }
    }
    auto* info = new IniFileInfo();
    info->path = utf8Path;
    Text prefix = version;
    // Works on the copy, as version is const. Each replacement is one unit for one unit, so the
    // length stays the same.
    WCHAR* units = prefix.Lock();
    for (WCHAR* c = units; *c != 0; ++c)
    {
        if (*c == u'.')
        {
            *c = u'_';
        }
    }
    prefix.Unlock();
    info->keyPrefix = (prefix + Text(u".")).ToUTF8();
    info->root = XNode::LoadFromFile(info->path.GetString(), nullptr);
    if (info->root == nullptr)
    {
        // Without a loaded tree the file starts as a dictionary with one string, Application, set
        // directly at the root and not under the version prefix.
        info->root = new XNode(nullptr, XNode::kDictionary);
        XNode* application = new XNode(info->root, XNode::kString);
        application->SetName("Application");
        application->SetString(applicationName.ToUTF8().GetString());
    }
    m_Data->files.PushBack(info);
    handle = info;
    return 0;
}

int CIniFileManagerProxy::Save(Handle handle)
{
    IniFileInfo* info = m_Data->Find(handle);
    if (info == nullptr)
    {
        return kBadHandle;
    }
    // Nothing to write counts as success.
    if (!info->changed)
    {
        return 0;
    }
    // An exception while writing becomes a result code, so it does not reach the callers of Save,
    // Close or CloseAll.
    try
    {
        if (info->root->SaveToFile(info->path.GetString(), 0) != 0)
        {
            return kFailed;
        }
    }
    catch (...)
    {
        return kFailed;
    }
    // Reached only after a good write; after a failure the mark stays and a later Save tries
    // again.
    info->changed = false;
    return 0;
}

// A bad handle answers false, the same as a missing key.
bool CIniFileManagerProxy::KeyExists(Handle handle, const Text& key)
{
    IniFileInfo* info = m_Data->Find(handle);
    return info != nullptr && MemberData::Resolve(info, key, 0) != nullptr;
}

// The file is closed even when the save fails, so the result is a report and the call cannot be
// repeated with this handle. With save false, pending changes are discarded.
int CIniFileManagerProxy::Close(Handle handle, bool save)
{
    IniFileInfo* info = m_Data->Find(handle);
    if (info == nullptr)
    {
        return kBadHandle;
    }
    int result = save ? Save(handle) : 0;
    m_Data->Remove(info);
    return result;
}

// A missing key answers 0 with defaultValue, so the result does not tell whether the key exists;
// KeyExists does. A node that is neither boolean, integer nor real gives 0, not the default.
int CIniFileManagerProxy::GetInt(Handle handle, const Text& key, std::int32_t defaultValue,
                                 std::int32_t& value)
{
    value = defaultValue;
    IniFileInfo* info = m_Data->Find(handle);
    if (info == nullptr)
    {
        return kBadHandle;
    }
    if (XNode* node = MemberData::Resolve(info, key, 0))
    {
        switch (node->GetType())
        {
        case XNode::kBoolean:
            value = node->GetBool() ? 1 : 0;
            break;
        case XNode::kInteger:
            value = node->GetInt();
            break;
        case XNode::kReal: {
            // Truncated toward zero; values beyond the 32-bit range saturate instead of
            // converting with undefined behaviour.
            float real = std::trunc(node->GetReal());
            // NaN is tested first because it fails both comparisons and would reach the cast. As a
            // float 2147483647 rounds up to 2147483648, so the test with >= catches each value too
            // large for the cast. Thus 2.9 gives 2, -2.9 gives -2 and 3e9 gives 2147483647.
            value = std::isnan(real)         ? 0
                    : real >= 2147483647.0f  ? 2147483647
                    : real <= -2147483648.0f ? (-2147483647 - 1)
                                             : static_cast<std::int32_t>(real);
            break;
        }
        default:
            value = 0;
        }
    }
    return 0;
}

int CIniFileManagerProxy::SetInt(Handle handle, const Text& key, std::int32_t value)
{
    IniFileInfo* info = m_Data->Find(handle);
    if (info == nullptr)
    {
        return kBadHandle;
    }
    XNode* node = MemberData::Resolve(info, key, XNode::kCreate);
    if (node == nullptr)
    {
        return kFailed;
    }
    node->SetInt(value);
    info->changed = true;
    return 0;
}

// As in GetInt, a missing key answers 0 and keeps the default. The default is passed by value, so
// the caller may give the same object for it and for text.
int CIniFileManagerProxy::GetString(Handle handle, const Text& key, Text defaultText, Text& text)
{
    text = defaultText;
    IniFileInfo* info = m_Data->Find(handle);
    if (info == nullptr)
    {
        return kBadHandle;
    }
    if (XNode* node = MemberData::Resolve(info, key, 0))
    {
        text = Text(node->GetText().c_str());
    }
    return 0;
}

int CIniFileManagerProxy::SetString(Handle handle, const Text& key, Text value)
{
    IniFileInfo* info = m_Data->Find(handle);
    if (info == nullptr)
    {
        return kBadHandle;
    }
    XNode* node = MemberData::Resolve(info, key, XNode::kCreate);
    if (node == nullptr)
    {
        return kFailed;
    }
    node->SetString(value.ToUTF8().GetString());
    info->changed = true;
    return 0;
}

// Counts the children of a node of any type, whereas GetArrayCount refuses a node that is not an
// array.
int CIniFileManagerProxy::GetChildCount(Handle handle, const Text& key, std::int32_t& count)
{
    return m_Data->CountChildren(handle, key, false, count);
}

int CIniFileManagerProxy::GetChildName(Handle handle, const Text& key, std::int32_t index, Text& name)
{
    name.Empty();
    IniFileInfo* info = m_Data->Find(handle);
    if (info == nullptr)
    {
        return kBadHandle;
    }
    // A missing key and an index without a child both end as a null child, and so as kFailed with
    // an empty name.
    XNode* node = MemberData::Resolve(info, key, 0);
    XNode* child = node != nullptr ? node->GetChild(index) : nullptr;
    if (child == nullptr)
    {
        return kFailed;
    }
    name = Text(child->GetName().c_str());
    return 0;
}

int CIniFileManagerProxy::GetArrayCount(Handle handle, const Text& key, std::int32_t& count)
{
    return m_Data->CountChildren(handle, key, true, count);
}

int CIniFileManagerProxy::SetArrayCount(Handle handle, const Text& key, std::int32_t count)
{
    IniFileInfo* info = m_Data->Find(handle);
    if (info == nullptr)
    {
        return kBadHandle;
    }
    // A negative count names no array size.
    if (count < 0)
    {
        return kFailed;
    }
    XNode* node = MemberData::Resolve(info, key, XNode::kCreate);
    if (node == nullptr)
    {
        return kFailed;
    }
    node->SetType(XNode::kArray);
    node->SetArrayCount(count);
    // Slots without a child get a string node, so SetArrayString finds an element at each index
    // below count; slots that have one are left alone.
    for (int i = 0; i < count; ++i)
    {
        if (node->GetChild(i) == nullptr)
        {
            XNode* element = new XNode(nullptr, XNode::kString);
            node->SetChild(i, element);
        }
    }
    info->changed = true;
    return 0;
}

int CIniFileManagerProxy::GetArrayString(Handle handle, const Text& key, std::int32_t index, Text& text)
{
    text.Empty();
    IniFileInfo* info = m_Data->Find(handle);
    if (info == nullptr)
    {
        return kBadHandle;
    }
    XNode* node = MemberData::Resolve(info, key, 0);
    // A node of another type is treated like a missing one, even if it has children.
    XNode* element = node != nullptr && node->GetType() == XNode::kArray ? node->GetChild(index) : nullptr;
    if (element == nullptr)
    {
        return kFailed;
    }
    text = Text(element->GetText().c_str());
    return 0;
}

int CIniFileManagerProxy::SetArrayString(Handle handle, const Text& key, std::int32_t index, Text value)
{
    IniFileInfo* info = m_Data->Find(handle);
    if (info == nullptr)
    {
        return kBadHandle;
    }
    XNode* node = MemberData::Resolve(info, key, XNode::kCreate);
    if (node == nullptr)
    {
        return kFailed;
    }
    node->SetType(XNode::kArray);
    // Writing past the end grows the array: index 4 in an array of 2 asks for 5 elements, and the
    // new slots are filled with string nodes. The largest index is kept out because index + 1
    // would overflow.
    if (index >= node->GetChildCount() && index < 0x7FFFFFFF &&
        static_cast<IIniFileManager*>(this)->SetArrayCount(handle, key, index + 1) != 0)
    {
        return kFailed;
    }
    XNode* element = node->GetChild(index);
    if (element == nullptr)
    {
        return kFailed;
    }
    element->SetString(value.ToUTF8().GetString());
    info->changed = true;
    return 0;
}

int CIniFileManagerProxy::RemoveArrayItem(Handle handle, const Text& key, std::int32_t index)
{
    IniFileInfo* info = m_Data->Find(handle);
    if (info == nullptr)
    {
        return kBadHandle;
    }
    XNode* node = MemberData::Resolve(info, key, 0);
    if (node == nullptr || node->GetType() != XNode::kArray || index >= node->GetChildCount())
    {
        return kFailed;
    }
    // A slot without a child is no error: the call still answers 0 and marks the file changed.
    if (XNode* element = node->GetChild(index))
    {
        node->RemoveChild(element);
    }
    info->changed = true;
    return 0;
}

LIniFileManager::LIniFileManager() : m_Proxy(new CIniFileManagerProxy()) {}

// Ends in the proxy's destructor, which closes the files without saving.
LIniFileManager::~LIniFileManager()
{
    delete m_Proxy;
}
} // namespace OV
