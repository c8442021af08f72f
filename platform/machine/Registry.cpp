/*
 * Keeps the registry as an in-memory tree of shared nodes and answers opens, creates, deletes,
 * value access and enumeration on it. Open, Create and Delete resolve their path through one
 * common walk, which also applies the 32-bit redirection; value and enumeration calls take a key
 * already opened and check its deleted mark first. One non-recursive mutex guards the tree: the
 * private helpers do not take it, so they run under the caller's lock. Loading and saving text are
 * built on the public calls, so they lock step by step and other threads can get in between.
 */
#include "machine/Registry.h"

#include "machine/RegistryText.h"
#include "win32/TextConvert.h"

#include <fstream>
#include <map>
#include <sstream>

namespace sim
{

// Tree node; guarded by the owning Registry's lock.
class RegistryKey
{
public:
    explicit RegistryKey(std::u16string name) : m_Name(std::move(name)) {}

    std::u16string m_Name;
    std::map<std::u16string, RegistryKeyPtr> m_Children; // by folded name, so enumeration is ordered
    std::vector<RegistryValue> m_Values;                 // in creation order
    // Set when the key leaves the tree and not cleared again; a key created later under the same
    // name is a new node, so old pointers stay dead.
    bool m_Deleted = false;
};

namespace
{

constexpr std::size_t kMaxKeyNameChars = 255;
constexpr std::size_t kMaxValueNameChars = 16383;
constexpr std::u16string_view kWow32Node = u"Wow6432Node";

// The name must not exist yet: emplace would keep the old child and the node returned here would
// hang outside the tree.
RegistryKeyPtr AddChild(const RegistryKeyPtr& parent, std::u16string_view name)
{
    auto child = std::make_shared<RegistryKey>(std::u16string(name));
    parent->m_Children.emplace(FoldCase(name), child);
    return child;
}

// The pointer leads into the key's vector, so it holds only until a value is added or erased; use
// it under the same lock.
RegistryValue* FindValue(RegistryKey& key, std::u16string_view name)
{
    for (auto& value : key.m_Values)
    {
        if (EqualsNoCase(value.name, name))
        {
            return &value;
        }
    }
    return nullptr;
}

// Marks the whole subtree, so that a key held open at any depth below a deleted one answers
// KeyDeleted as well.
void MarkDeleted(RegistryKey& key)
{
    key.m_Deleted = true;
    for (auto& child : key.m_Children)
    {
        MarkDeleted(*child.second);
    }
}

} // namespace

Registry::Registry()
{
    MakeRoots();
}

Registry::~Registry() = default;

// Builds a fresh tree and replaces every root pointer. Keys obtained earlier still belong to the
// old tree, which is why Clear marks that one first.
void Registry::MakeRoots()
{
    m_Root = std::make_shared<RegistryKey>(u"REGISTRY");
    m_Machine = AddChild(m_Root, u"MACHINE");
    m_MachineSoftware = AddChild(m_Machine, u"SOFTWARE");
    m_Wow32Software = AddChild(m_MachineSoftware, kWow32Node);
    AddChild(m_MachineSoftware, u"Classes");
    const RegistryKeyPtr controlSet = AddChild(AddChild(m_Machine, u"SYSTEM"), u"CurrentControlSet");
    AddChild(AddChild(controlSet, u"Control"), u"MediaCategories");
    AddChild(controlSet, u"Services");
    m_Users = AddChild(m_Root, u"USER");
    m_CurrentUser = AddChild(m_Users, u"CurrentUser");
}

// Compares nodes, not names. The parent of each key listed is listed too, so a recursive delete
// cannot take one away from above.
bool Registry::IsFixed(const RegistryKeyPtr& key) const
{
    return key == m_Root || key == m_Machine || key == m_MachineSoftware || key == m_Wow32Software ||
           key == m_Users || key == m_CurrentUser;
}

RegistryKeyPtr Registry::Root() const
{
    // Even this plain read needs the lock, because Clear replaces the pointer and another thread
    // may be copying it.
    std::lock_guard lock(m_Lock);
    return m_Root;
}

RegistryKeyPtr Registry::Machine() const
{
    std::lock_guard lock(m_Lock);
    return m_Machine;
}

RegistryKeyPtr Registry::Users() const
{
    std::lock_guard lock(m_Lock);
    return m_Users;
}

RegistryKeyPtr Registry::CurrentUser() const
{
    std::lock_guard lock(m_Lock);
    return m_CurrentUser;
}

// Takes one component at a time: node is the key reached so far and up the key it was found in. It
// is const yet can add nodes, since only the pointers are members. The key is set on success
// alone, and keys created before a later component fails stay in the tree.
RegistryResult Registry::Walk(const RegistryKeyPtr& base, std::u16string_view path, RegistryView view,
                              bool create, bool createParents, RegistryKeyPtr& key, RegistryKeyPtr* parent,
                              bool* created) const
{
    RegistryKeyPtr node = base ? base : m_Root;
    RegistryKeyPtr up;
    // Checking the base is enough: deletion unlinks a key and marks all below it, so a live key
    // has only live children.
    if (node->m_Deleted)
    {
        return RegistryResult::KeyDeleted;
    }
    if (created != nullptr)
    {
        *created = false;
    }
    std::size_t pos = 0;
    if (!base)
    {
        // From the root, the path may name the root itself first ("\Registry\Machine\...").
        constexpr std::u16string_view kRootName = u"Registry";
        std::size_t start = path.find_first_not_of(u'\\');
        // A path that is empty or all separators gives npos; using the size instead yields an
        // empty component, which does not match the root's name.
        start = start == std::u16string_view::npos ? path.size() : start;
        const std::size_t end = std::min(path.find(u'\\', start), path.size());
        if (EqualsNoCase(path.substr(start, end - start), kRootName))
        {
            // For "\Registry\Machine" the name spans 1 to 9, so the walk goes on at 9 and looks up
            // "Machine" next.
            pos = end;
        }
    }
    while (true)
    {
        while (pos < path.size() && path[pos] == u'\\')
        {
            ++pos;
        }
        if (pos == path.size())
        {
            break;
        }
        const std::size_t end = std::min(path.find(u'\\', pos), path.size());
        const std::u16string_view name = path.substr(pos, end - pos);
        pos = end;
        if (name.size() > kMaxKeyNameChars)
        {
            return RegistryResult::InvalidArgument;
        }
        // The 32-bit view sees HKLM\Software through Wow6432Node, unless the path names it itself.
        if (view == RegistryView::Wow32 && node == m_MachineSoftware && !EqualsNoCase(name, kWow32Node))
        {
            node = m_Wow32Software;
        }
        auto it = node->m_Children.find(FoldCase(name));
        // Taken after the redirection, so up is the key that really holds the child; Delete erases
        // from it.
        up = node;
        if (it != node->m_Children.end())
        {
            node = it->second;
            continue;
        }
        // Trailing separators do not count as a component: in "A\B\" the last one is still B, so
        // it may be created without createParents.
        const bool last = path.find_first_not_of(u'\\', pos) == std::u16string_view::npos;
        if (!create || (!last && !createParents))
        {
            return RegistryResult::NotFound;
        }
        node = AddChild(node, name);
        if (created != nullptr && last)
        {
            *created = true;
        }
    }
    // A path that ends at HKLM\Software has no further step to redirect it, so the result itself
    // is swapped here.
    if (view == RegistryView::Wow32 && node == m_MachineSoftware)
    {
        up = node;
        node = m_Wow32Software;
    }
    key = node;
    if (parent != nullptr)
    {
        *parent = up;
    }
    return RegistryResult::Ok;
}

RegistryResult Registry::Open(const RegistryKeyPtr& base, std::u16string_view path, RegistryView view,
                              RegistryKeyPtr& key) const
{
    std::lock_guard lock(m_Lock);
    return Walk(base, path, view, false, false, key, nullptr, nullptr);
}

RegistryResult Registry::Create(const RegistryKeyPtr& base, std::u16string_view path, RegistryView view,
                                bool createParents, RegistryKeyPtr& key, bool* created)
{
    std::lock_guard lock(m_Lock);
    return Walk(base, path, view, true, createParents, key, nullptr, created);
}

RegistryResult Registry::Delete(const RegistryKeyPtr& base, std::u16string_view path, RegistryView view,
                                bool recursive)
{
    std::lock_guard lock(m_Lock);
    RegistryKeyPtr key;
    RegistryKeyPtr parent;
    const RegistryResult result = Walk(base, path, view, false, false, key, &parent, nullptr);
    if (result != RegistryResult::Ok)
    {
        return result;
    }
    // An empty path stays on the base and finds no parent to unlink it from, so a key cannot be
    // deleted through itself; it has to be named from a key above.
    if (IsFixed(key) || !parent)
    {
        return RegistryResult::InvalidArgument;
    }
    if (!recursive && !key->m_Children.empty())
    {
        return RegistryResult::HasSubKeys;
    }
    // The map is keyed by folded name, so the key's own spelling must be folded as in AddChild.
    // The local pointer keeps the node alive for the marking that follows.
    parent->m_Children.erase(FoldCase(key->m_Name));
    MarkDeleted(*key);
    return RegistryResult::Ok;
}

RegistryResult Registry::GetValue(const RegistryKeyPtr& key, std::u16string_view name,
                                  RegistryValue& value) const
{
    std::lock_guard lock(m_Lock);
    if (key->m_Deleted)
    {
        return RegistryResult::KeyDeleted;
    }
    const RegistryValue* found = FindValue(*key, name);
    if (found == nullptr)
    {
        return RegistryResult::NotFound;
    }
    // Copied under the lock, so a later SetValue does not change what the caller holds.
    value = *found;
    return RegistryResult::Ok;
}

RegistryResult Registry::SetValue(const RegistryKeyPtr& key, std::u16string_view name, DWORD type,
                                  const void* data, std::size_t bytes)
{
    // Null data is accepted with a size of 0 and stores an empty value.
    if (name.size() > kMaxValueNameChars || (data == nullptr && bytes != 0))
    {
        return RegistryResult::InvalidArgument;
    }
    const auto* begin = static_cast<const BYTE*>(data);
    std::lock_guard lock(m_Lock);
    if (key->m_Deleted)
    {
        return RegistryResult::KeyDeleted;
    }
    // Overwriting keeps the value's first spelling and its place in the enumeration; only a new
    // name is appended.
    RegistryValue* value = FindValue(*key, name);
    if (value == nullptr)
    {
        value = &key->m_Values.emplace_back();
        value->name = name;
    }
    value->type = type;
    value->data.assign(begin, begin + bytes);
    return RegistryResult::Ok;
}

RegistryResult Registry::DeleteValue(const RegistryKeyPtr& key, std::u16string_view name)
{
    std::lock_guard lock(m_Lock);
    if (key->m_Deleted)
    {
        return RegistryResult::KeyDeleted;
    }
    for (auto it = key->m_Values.begin(); it != key->m_Values.end(); ++it)
    {
        if (EqualsNoCase(it->name, name))
        {
            // Later values move down one index, so a caller that deletes while enumerating must
            // ask for the same index again.
            key->m_Values.erase(it);
            return RegistryResult::Ok;
        }
    }
    return RegistryResult::NotFound;
}

RegistryResult Registry::EnumKey(const RegistryKeyPtr& key, DWORD index, std::u16string& name) const
{
    std::lock_guard lock(m_Lock);
    if (key->m_Deleted)
    {
        return RegistryResult::KeyDeleted;
    }
    if (index >= key->m_Children.size())
    {
        return RegistryResult::NoMoreItems;
    }
    // The map's own key is folded, so the name as created comes from the node. Each call steps
    // from the first child, so the cost grows with the index.
    name = std::next(key->m_Children.begin(), index)->second->m_Name;
    return RegistryResult::Ok;
}

RegistryResult Registry::EnumValue(const RegistryKeyPtr& key, DWORD index, RegistryValue& value) const
{
    std::lock_guard lock(m_Lock);
    if (key->m_Deleted)
    {
        return RegistryResult::KeyDeleted;
    }
    if (index >= key->m_Values.size())
    {
        return RegistryResult::NoMoreItems;
    }
    value = key->m_Values[index];
    return RegistryResult::Ok;
}

RegistryResult Registry::QueryInfo(const RegistryKeyPtr& key, RegistryKeyInfo& info) const
{
    std::lock_guard lock(m_Lock);
    if (key->m_Deleted)
    {
        return RegistryResult::KeyDeleted;
    }
    // The maxima below grow from what info holds, so it must start at zero; an empty key therefore
    // reports zeros.
    info = {};
    info.subKeys = static_cast<DWORD>(key->m_Children.size());
    for (const auto& child : key->m_Children)
    {
        info.maxSubKeyChars = std::max(info.maxSubKeyChars, static_cast<DWORD>(child.second->m_Name.size()));
    }
    info.values = static_cast<DWORD>(key->m_Values.size());
    for (const auto& value : key->m_Values)
    {
        info.maxValueNameChars = std::max(info.maxValueNameChars, static_cast<DWORD>(value.name.size()));
        info.maxValueBytes = std::max(info.maxValueBytes, static_cast<DWORD>(value.data.size()));
    }
    return RegistryResult::Ok;
}

std::u16string Registry::Name(const RegistryKeyPtr& key) const
{
    // There is no check of the deleted mark: a deleted key still tells its name.
    std::lock_guard lock(m_Lock);
    return key->m_Name;
}

void Registry::Clear()
{
    std::lock_guard lock(m_Lock);
    // Must come before the roots are replaced. Otherwise keys still open would go on accepting
    // writes in a tree that can no longer be reached.
    MarkDeleted(*m_Root);
    MakeRoots();
}

bool Registry::LoadText(std::string_view text, std::string* error)
{
    std::vector<RegistryTextKey> keys;
    // Parsing finishes before anything is cleared, so text with a syntax error leaves the hive as
    // it was. A path refused by Create comes later, when the old content is already gone.
    if (!ParseRegistryText(text, keys, error))
    {
        return false;
    }
    Clear();
    for (const auto& entry : keys)
    {
        RegistryKeyPtr key;
        // Create opens a key that exists already, so a path listed twice is merged and later
        // values replace earlier ones of the same name.
        if (Create(nullptr, entry.path, RegistryView::Native, true, key) != RegistryResult::Ok)
        {
            if (error != nullptr)
            {
                *error = "bad key path: " + Utf16ToUtf8(entry.path);
            }
            return false;
        }
        for (const auto& value : entry.values)
        {
            SetValue(key, value.name, value.type, value.data.data(), value.data.size());
        }
    }
    return true;
}

std::string Registry::SaveText() const
{
    std::vector<RegistryTextKey> keys;
    // Depth-first from the root, each key followed by its sub-keys in enumeration order.
    std::vector<std::pair<RegistryKeyPtr, std::u16string>> pending{{Root(), u"\\REGISTRY"}};
    while (!pending.empty())
    {
        // This copies the pair, which pop_back then destroys in the vector.
        auto [key, path] = pending.back();
        pending.pop_back();
        RegistryTextKey entry{path, {}};
        RegistryValue value;
        for (DWORD i = 0; EnumValue(key, i, value) == RegistryResult::Ok; ++i)
        {
            entry.values.push_back(value);
        }
        keys.push_back(std::move(entry));
        std::vector<std::pair<RegistryKeyPtr, std::u16string>> children;
        std::u16string name;
        for (DWORD i = 0; EnumKey(key, i, name) == RegistryResult::Ok; ++i)
        {
            RegistryKeyPtr child;
            // Another thread may delete the child between the two calls; it is then left out. The
            // native view writes Wow6432Node as an ordinary child, where the 32-bit view would
            // redirect into it.
            if (Open(key, name, RegistryView::Native, child) == RegistryResult::Ok)
            {
                children.emplace_back(child, path + u"\\" + name);
            }
        }
        // The vector is used as a stack, so children go in backwards: for A and B, B is pushed
        // first, and A with its whole subtree is written before B.
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    return FormatRegistryText(keys);
}

bool Registry::LoadFile(const std::string& file, std::string* error)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
    {
        if (error != nullptr)
        {
            *error = "cannot open " + file;
        }
        return false;
    }
    // An empty file gives empty text, which parses without error and leaves just the keys
    // MakeRoots creates.
    std::stringstream text;
    text << in.rdbuf();
    return LoadText(text.str(), error);
}

bool Registry::SaveFile(const std::string& file) const
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << SaveText();
    return static_cast<bool>(out);
}

} // namespace sim
