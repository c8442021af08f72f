#pragma once

// Object manager of the machine: reference-counted objects and one handle table shared by kernel
// and user mode, so a user-mode event handle handed to the driver is referenced by the kernel.
// Handles are small Windows-like values (multiples of 4, fitting 32 bits). Thread-safe.

#include "common/WinTypes.h"

#include <atomic>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace sim
{

using AccessMask = ULONG;

// Identity of an object type is its address. The hooks run at PASSIVE_LEVEL on the closing thread.
struct ObjectType
{
    const char* Name;
    void (*OnLastHandleClosed)(void* body); // optional (files send their cleanup request)
    void (*OnDelete)(void* body);           // optional, before the body is destroyed
};

extern ObjectType g_EventObjectType;
extern ObjectType g_MutantObjectType;
extern ObjectType g_SemaphoreObjectType;
extern ObjectType g_ThreadObjectType;
extern ObjectType g_FileObjectType;
extern ObjectType g_DeviceObjectType;
extern ObjectType g_DriverObjectType;
extern ObjectType g_KeyObjectType; // kernel registry keys (Zw*)

enum class ObResult
{
    Ok,
    InvalidHandle,
    TypeMismatch,
    AccessDenied,
};

class ObjectManager
{
public:
    ObjectManager() = default;
    ~ObjectManager();
    ObjectManager(const ObjectManager&) = delete;
    ObjectManager& operator=(const ObjectManager&) = delete;

    // A new object with one reference for the caller; body constructed from args.
    template <class T, class... Args> T* Create(const ObjectType& type, Args&&... args)
    {
        void* memory = Allocate(type, sizeof(T), &Destroy<T>);
        T* body = new (memory) T(std::forward<Args>(args)...);
        return body;
    }

    void Reference(void* body);
    void Dereference(void* body);
    bool IsObject(const void* body) const;
    const ObjectType* TypeOf(const void* body) const;

    // Adds a handle (taking a reference). Kernel handles are not usable from user mode.
    HANDLE Insert(void* body, AccessMask granted, bool kernelHandle);
    // Referenced body behind a handle; type may be null (any type).
    ObResult Reference(HANDLE handle, AccessMask desired, const ObjectType* type, bool userMode, void** body);
    // Closes a handle (dropping its reference).
    ObResult Close(HANDLE handle, bool userMode);
    size_t HandleCount() const;

    // Named objects (one namespace): Name sets it; Find returns a referenced body or null.
    void Name(void* body, std::u16string_view name);
    void* Find(std::u16string_view name, const ObjectType* type);

    // Objects still alive, by type name ("Event: 2, File: 1"); empty when none.
    std::string Outstanding() const;
    // User-mode handles still open, by type name, in the same form.
    std::string UserHandles() const;

private:
    struct Header;
    struct Entry
    {
        void* Body;
        AccessMask Granted;
        bool Kernel;
    };

    template <class T> static void Destroy(void* body) { static_cast<T*>(body)->~T(); }
    void* Allocate(const ObjectType& type, size_t size, void (*destroy)(void*));
    static Header* HeaderOf(const void* body);
    bool CheckedHandle(HANDLE handle, size_t& index) const;
    static std::string CountText(const std::map<std::string, int>& counts);

    mutable std::mutex m_Lock;
    std::unordered_set<const void*> m_Live;
    std::vector<Entry> m_Handles;
    std::vector<size_t> m_Free;
};

} // namespace sim
