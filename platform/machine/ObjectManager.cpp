/*
 * Manages reference-counted objects and the handles that refer to them. Each object is one block
 * with a hidden header in front of the body, and callers see only the body pointer. m_Live lists
 * the existing bodies, so that a stray pointer is caught before its supposed header is read. A
 * handle owns one reference; Close gives it back through Dereference, which destroys the object at
 * zero. m_Lock guards the live set, the handle table and the names, and type hooks are called
 * without it.
 */
#include "machine/ObjectManager.h"

#include "machine/BugCheck.h"

#include <map>
#include <sstream>

namespace sim
{

// Types are compared by address, not by name, so each must remain a single global instance.
ObjectType g_EventObjectType = {"Event", nullptr, nullptr};
ObjectType g_MutantObjectType = {"Mutant", nullptr, nullptr};
ObjectType g_SemaphoreObjectType = {"Semaphore", nullptr, nullptr};
ObjectType g_ThreadObjectType = {"Thread", nullptr, nullptr};
ObjectType g_FileObjectType = {"File", nullptr, nullptr};
ObjectType g_DeviceObjectType = {"Device", nullptr, nullptr};
ObjectType g_DriverObjectType = {"Driver", nullptr, nullptr};
ObjectType g_KeyObjectType = {"Key", nullptr, nullptr};

namespace
{

// A multiple of 16, so the body is aligned to 16 bytes like the block itself.
constexpr size_t kHeaderSize = 64;

// Ignores case for ASCII letters only: 'a' (97) becomes 'A' (65), while any other character must
// match exactly.
bool SameName(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size())
    {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i)
    {
        char16_t x = a[i] >= u'a' && a[i] <= u'z' ? static_cast<char16_t>(a[i] - 32) : a[i];
        char16_t y = b[i] >= u'a' && b[i] <= u'z' ? static_cast<char16_t>(b[i] - 32) : b[i];
        if (x != y)
        {
            return false;
        }
    }
    return true;
}

} // namespace

struct ObjectManager::Header
{
    const ObjectType* Type;
    // Atomic because Reference and Dereference change it without holding m_Lock. The handle count
    // is a plain number, since it changes only under the lock.
    std::atomic<LONG> References;
    LONG Handles;
    // Ends the body's lifetime but must not free its memory; the manager releases the whole block
    // afterwards.
    void (*Destroy)(void*);
    std::u16string* Name;
};

ObjectManager::~ObjectManager()
{
    // Machine teardown: whatever is still referenced goes now, without hooks.
    std::vector<const void*> live(m_Live.begin(), m_Live.end());
    // Walks a copy, so a destructor that changes m_Live cannot invalidate the iteration. Reference
    // counts play no part here.
    for (const void* body : live)
    {
        Header* header = HeaderOf(body);
        header->Destroy(const_cast<void*>(body));
        delete header->Name;
        header->~Header();
        ::operator delete(header, std::align_val_t(16));
    }
}

// Works only for bodies that came from Allocate: a body at 0x1040 has its header at 0x1000.
ObjectManager::Header* ObjectManager::HeaderOf(const void* body)
{
    static_assert(sizeof(Header) <= kHeaderSize);
    return reinterpret_cast<Header*>(const_cast<char*>(static_cast<const char*>(body)) - kHeaderSize);
}

// The object starts with one reference, which belongs to the caller, and no handle. The body is
// raw memory that the caller has to construct, although it is listed as live from here on.
void* ObjectManager::Allocate(const ObjectType& type, size_t size, void (*destroy)(void*))
{
    void* memory = ::operator new(kHeaderSize + size, std::align_val_t(16));
    auto* header = new (memory) Header{&type, {1}, 0, destroy, nullptr};
    void* body = static_cast<char*>(memory) + kHeaderSize;
    std::lock_guard lock(m_Lock);
    m_Live.insert(body);
    (void)header;
    return body;
}

bool ObjectManager::IsObject(const void* body) const
{
    std::lock_guard lock(m_Lock);
    return m_Live.count(body) != 0;
}

const ObjectType* ObjectManager::TypeOf(const void* body) const
{
    std::lock_guard lock(m_Lock);
    // The live check has to come first, because the bytes before a foreign pointer are no header.
    return m_Live.count(body) != 0 ? HeaderOf(body)->Type : nullptr;
}

void ObjectManager::Reference(void* body)
{
    if (!IsObject(body))
    {
        RaiseBugCheck(kBugCheckInvalidObject, reinterpret_cast<ULONG_PTR>(body), 0, 0, 0,
                      "ObReferenceObject on a pointer that is no object");
    }
    HeaderOf(body)->References.fetch_add(1);
}

void ObjectManager::Dereference(void* body)
{
    if (!IsObject(body))
    {
        RaiseBugCheck(kBugCheckInvalidObject, reinterpret_cast<ULONG_PTR>(body), 0, 0, 0,
                      "ObDereferenceObject on a pointer that is no object");
    }
    Header* header = HeaderOf(body);
    // fetch_sub returns the old value, so exactly one caller sees the count reach zero and goes on
    // to destroy the object.
    LONG left = header->References.fetch_sub(1) - 1;
    if (left > 0)
    {
        return;
    }
    if (left < 0)
    {
        // Parameter 2 is 1 here and 0 for a pointer that is no object, which tells the two cases
        // apart.
        RaiseBugCheck(kBugCheckInvalidObject, reinterpret_cast<ULONG_PTR>(body), 1, 0, 0,
                      "object dereferenced more often than referenced");
    }
    if (header->Type->OnDelete != nullptr)
    {
        // The hook still gets an intact body that is listed as live, and may call the manager
        // because the lock is not held.
        header->Type->OnDelete(body);
    }
    {
        std::lock_guard lock(m_Lock);
        m_Live.erase(body);
    }
    header->Destroy(body);
    delete header->Name;
    header->~Header();
    ::operator delete(header, std::align_val_t(16));
}

HANDLE ObjectManager::Insert(void* body, AccessMask granted, bool kernelHandle)
{
    // This reference belongs to the handle. It is taken before the lock below because Reference
    // locks m_Lock itself.
    Reference(body);
    std::lock_guard lock(m_Lock);
    size_t index;
    if (!m_Free.empty())
    {
        index = m_Free.back();
        m_Free.pop_back();
        m_Handles[index] = Entry{body, granted, kernelHandle};
    }
    else
    {
        index = m_Handles.size();
        m_Handles.push_back(Entry{body, granted, kernelHandle});
    }
    ++HeaderOf(body)->Handles;
    // Index 0 becomes handle 4 and index 1 becomes 8, so a valid handle is never null and is
    // always a multiple of 4.
    return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>((index + 1) * 4));
}

// The caller must hold m_Lock. With 3 slots, handle 12 is the last accepted (12 / 4 = 3) and 16 is
// out of range; a slot that was closed fails on its null body.
bool ObjectManager::CheckedHandle(HANDLE handle, size_t& index) const
{
    auto value = reinterpret_cast<ULONG_PTR>(handle);
    if (value == 0 || value % 4 != 0 || value / 4 > m_Handles.size())
    {
        return false;
    }
    index = value / 4 - 1;
    return m_Handles[index].Body != nullptr;
}

ObResult ObjectManager::Reference(HANDLE handle, AccessMask desired, const ObjectType* type, bool userMode,
                                  void** body)
{
    *body = nullptr;
    void* found;
    {
        std::lock_guard lock(m_Lock);
        size_t index;
        // To a user-mode caller a kernel handle looks like no handle at all.
        if (!CheckedHandle(handle, index) || (userMode && m_Handles[index].Kernel))
        {
            return ObResult::InvalidHandle;
        }
        const Entry& entry = m_Handles[index];
        if (type != nullptr && HeaderOf(entry.Body)->Type != type)
        {
            return ObResult::TypeMismatch;
        }
        // Only user mode is held to the granted rights: desired 0x3 against granted 0x1 leaves 0x2
        // and is denied.
        if (userMode && (desired & ~entry.Granted) != 0)
        {
            return ObResult::AccessDenied;
        }
        found = entry.Body;
        // Counted while still under the lock, so a Close on another thread cannot drop the
        // handle's reference between lookup and count.
        HeaderOf(found)->References.fetch_add(1);
    }
    *body = found;
    return ObResult::Ok;
}

ObResult ObjectManager::Close(HANDLE handle, bool userMode)
{
    void* body;
    bool last;
    {
        std::lock_guard lock(m_Lock);
        size_t index;
        if (!CheckedHandle(handle, index) || (userMode && m_Handles[index].Kernel))
        {
            return ObResult::InvalidHandle;
        }
        body = m_Handles[index].Body;
        // From here the handle is invalid and its slot may be reused. The body stays valid because
        // the handle's reference is given back only at the end, after the hook has run.
        m_Handles[index] = Entry{};
        m_Free.push_back(index);
        last = --HeaderOf(body)->Handles == 0;
    }
    const ObjectType* type = HeaderOf(body)->Type;
    if (last && type->OnLastHandleClosed != nullptr)
    {
        type->OnLastHandleClosed(body);
    }
    Dereference(body);
    return ObResult::Ok;
}

size_t ObjectManager::HandleCount() const
{
    std::lock_guard lock(m_Lock);
    // Closed slots stay in the table: 5 slots with 2 free make 3 handles.
    return m_Handles.size() - m_Free.size();
}

void ObjectManager::Name(void* body, std::u16string_view name)
{
    std::lock_guard lock(m_Lock);
    Header* header = HeaderOf(body);
    delete header->Name;
    header->Name = new std::u16string(name);
}

void* ObjectManager::Find(std::u16string_view name, const ObjectType* type)
{
    std::lock_guard lock(m_Lock);
    for (const void* body : m_Live)
    {
        Header* header = HeaderOf(body);
        if (header->Name != nullptr && SameName(*header->Name, name) &&
            (type == nullptr || header->Type == type))
        {
            // The caller receives a reference of its own and must give it back with Dereference.
            header->References.fetch_add(1);
            return const_cast<void*>(body);
        }
    }
    return nullptr;
}

std::string ObjectManager::Outstanding() const
{
    std::lock_guard lock(m_Lock);
    // The map sorts by type name, so the report's order does not depend on addresses.
    std::map<std::string, int> counts;
    for (const void* body : m_Live)
    {
        ++counts[HeaderOf(body)->Type->Name];
    }
    return CountText(counts);
}

std::string ObjectManager::UserHandles() const
{
    std::lock_guard lock(m_Lock);
    std::map<std::string, int> counts;
    for (const Entry& entry : m_Handles)
    {
        if (entry.Body != nullptr && !entry.Kernel)
        {
            ++counts[HeaderOf(entry.Body)->Type->Name];
        }
    }
    return CountText(counts);
}

std::string ObjectManager::CountText(const std::map<std::string, int>& counts)
{
    std::ostringstream out;
    for (const auto& [name, count] : counts)
    {
        // The position is 0 only before the first entry, giving text such as "Event: 2, File: 1";
        // with no counts the text is empty.
        out << (out.tellp() > 0 ? ", " : "") << name << ": " << count;
    }
    return out.str();
}

} // namespace sim
