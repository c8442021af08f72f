// The Zw* registry routines over the machine's hive (native view; kernel paths name Wow6432Node
// themselves). Key handles are object-manager handles to a referenced hive key.

#include "kernel/Kernel.h"
#include "kernel/Verifier.h"
#include "kernel/ntddk.h"
#include "machine/Machine.h"
#include "machine/ObjectManager.h"
#include "machine/Registry.h"

#include <cstring>

namespace
{

// An empty value has no storage behind it; memcpy must not see its null pointer.
void CopyBytes(UCHAR* to, const void* from, size_t bytes)
{
    if (bytes != 0)
    {
        std::memcpy(to, from, bytes);
    }
}

// The body of a key object. It holds the hive key's pointer, so the key stays referenced for as
// long as the object exists.
struct KeyStorage
{
    sim::RegistryKeyPtr Key;
};

constexpr std::u16string_view kRegistryPrefix = u"\\Registry";

// Length counts bytes, so a Length of 10 gives a view of 5 characters. A null string or buffer
// gives an empty view. The view borrows the caller's buffer and must not outlive it.
std::u16string_view View(const UNICODE_STRING* text)
{
    if (text == nullptr || text->Buffer == nullptr)
    {
        return {};
    }
    return std::u16string_view(text->Buffer, text->Length / sizeof(WCHAR));
}

// Compares without regard to ASCII case and cuts the prefix off: \REGISTRY\Machine\System becomes
// \Machine\System. On a mismatch the path is left as it was.
bool StripRegistryPrefix(std::u16string_view& path)
{
    if (path.size() < kRegistryPrefix.size())
    {
        return false;
    }
    for (size_t i = 0; i < kRegistryPrefix.size(); ++i)
    {
        char16_t a = path[i] >= u'a' && path[i] <= u'z' ? static_cast<char16_t>(path[i] - 32) : path[i];
        char16_t b = kRegistryPrefix[i] >= u'a' && kRegistryPrefix[i] <= u'z'
                         ? static_cast<char16_t>(kRegistryPrefix[i] - 32)
                         : kRegistryPrefix[i];
        if (a != b)
        {
            return false;
        }
    }
    // The prefix must end at a component boundary, so \RegistryX is refused, while \Registry alone
    // is accepted and leaves an empty path.
    if (path.size() > kRegistryPrefix.size() && path[kRegistryPrefix.size()] != u'\\')
    {
        return false;
    }
    path.remove_prefix(kRegistryPrefix.size());
    return true;
}

// Translates hive results to the status codes that the routines below return. A key with subkeys
// answers STATUS_ACCESS_DENIED, and a result without a case of its own counts as a bad name.
NTSTATUS ToStatus(sim::RegistryResult result)
{
    switch (result)
    {
    case sim::RegistryResult::Ok:
        return STATUS_SUCCESS;
    case sim::RegistryResult::NotFound:
        return STATUS_OBJECT_NAME_NOT_FOUND;
    case sim::RegistryResult::NoMoreItems:
        return STATUS_NO_MORE_ENTRIES;
    case sim::RegistryResult::KeyDeleted:
        return STATUS_KEY_DELETED;
    case sim::RegistryResult::HasSubKeys:
        return STATUS_ACCESS_DENIED;
    default:
        return STATUS_OBJECT_NAME_INVALID;
    }
}

// Turns a handle into its hive key. A null result means that status holds the error, which callers
// return as it is; a handle that is not a key's fails the same way as an unknown one.
sim::RegistryKeyPtr KeyOf(HANDLE handle, NTSTATUS& status)
{
    void* body = nullptr;
    if (sim::Machine::Current().GetObjects().Reference(handle, 0, &sim::g_KeyObjectType, false, &body) !=
        sim::ObResult::Ok)
    {
        status = STATUS_INVALID_HANDLE;
        return nullptr;
    }
    // The pointer is copied out before the dereference, because the body may go away with its last
    // reference. The copy then holds the key by itself.
    sim::RegistryKeyPtr key = static_cast<KeyStorage*>(body)->Key;
    sim::Machine::Current().GetObjects().Dereference(body);
    status = STATUS_SUCCESS;
    return key;
}

// Resolves the attributes to a base key and a path below it.
NTSTATUS Resolve(POBJECT_ATTRIBUTES attributes, sim::RegistryKeyPtr& base, std::u16string_view& path)
{
    if (attributes == nullptr)
    {
        return STATUS_INVALID_PARAMETER;
    }
    path = View(attributes->ObjectName);
    // With a root directory the name is relative to that key and is passed on unchanged, with no
    // \Registry prefix expected.
    if (attributes->RootDirectory != nullptr)
    {
        NTSTATUS status;
        base = KeyOf(attributes->RootDirectory, status);
        return status;
    }
    // Without a root the name must be absolute. A null base tells the hive that the path starts at
    // its top.
    base = nullptr;
    return StripRegistryPrefix(path) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_INVALID;
}

// Wraps a hive key in a new key object and returns a handle to it. The attributes must not be
// null, which Resolve has checked by the time the callers get here.
HANDLE InsertKey(const sim::RegistryKeyPtr& key, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes)
{
    sim::ObjectManager& objects = sim::Machine::Current().GetObjects();
    auto* storage = objects.Create<KeyStorage>(sim::g_KeyObjectType, KeyStorage{key});
    HANDLE handle = objects.Insert(storage, access, (attributes->Attributes & OBJ_KERNEL_HANDLE) != 0);
    // Gives up the reference held since Create, leaving the handle to keep the object alive.
    objects.Dereference(storage);
    return handle;
}

// Rounds up to a multiple of alignment, which must not be zero: AlignUp(28, 8) is 35 / 8 * 8 = 32,
// and 32 stays 32.
ULONG AlignUp(ULONG value, ULONG alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}

} // namespace

extern "C"
{

    // Opens an existing key. The handle is cleared before anything can fail, so a caller sees null
    // unless the status is a success.
    NTSTATUS ZwOpenKey(PHANDLE keyHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes)
    {
        sim::RequireIrql(PASSIVE_LEVEL, "ZwOpenKey");
        *keyHandle = nullptr;
        sim::RegistryKeyPtr base;
        std::u16string_view path;
        NTSTATUS status = Resolve(objectAttributes, base, path);
        if (!NT_SUCCESS(status))
        {
            return status;
        }
        sim::RegistryKeyPtr key;
        status =
            ToStatus(sim::Machine::Current().GetRegistry().Open(base, path, sim::RegistryView::Native, key));
        if (NT_SUCCESS(status))
        {
            *keyHandle = InsertKey(key, desiredAccess, objectAttributes);
        }
        return status;
    }

    // Opens the key or creates it if absent. The title index, class and options are ignored, and
    // disposition is optional and written only on success.
    NTSTATUS ZwCreateKey(PHANDLE keyHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes,
                         ULONG, PUNICODE_STRING, ULONG, PULONG disposition)
    {
        sim::RequireIrql(PASSIVE_LEVEL, "ZwCreateKey");
        *keyHandle = nullptr;
        sim::RegistryKeyPtr base;
        std::u16string_view path;
        NTSTATUS status = Resolve(objectAttributes, base, path);
        if (!NT_SUCCESS(status))
        {
            return status;
        }
        sim::RegistryKeyPtr key;
        bool created = false;
        status = ToStatus(sim::Machine::Current().GetRegistry().Create(base, path, sim::RegistryView::Native,
                                                                       false, key, &created));
        if (NT_SUCCESS(status))
        {
            *keyHandle = InsertKey(key, desiredAccess, objectAttributes);
            if (disposition != nullptr)
            {
                *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
            }
        }
        return status;
    }

    // Copies one value out in the layout the class asks for. A buffer shorter than the fixed
    // header gets nothing; one that holds the header but not the rest gets the header alone;
    // otherwise all is copied. In these three cases resultLength holds the full size needed, so a
    // caller can ask once for the size and again with a large enough buffer.
    NTSTATUS ZwQueryValueKey(HANDLE keyHandle, PUNICODE_STRING valueName,
                             KEY_VALUE_INFORMATION_CLASS keyValueInformationClass, PVOID keyValueInformation,
                             ULONG length, PULONG resultLength)
    {
        sim::RequireIrql(PASSIVE_LEVEL, "ZwQueryValueKey");
        *resultLength = 0;
        NTSTATUS status;
        sim::RegistryKeyPtr key = KeyOf(keyHandle, status);
        if (!key)
        {
            return status;
        }
        sim::RegistryValue value;
        status = ToStatus(sim::Machine::Current().GetRegistry().GetValue(key, View(valueName), value));
        if (!NT_SUCCESS(status))
        {
            return status;
        }
        auto nameBytes = static_cast<ULONG>(value.name.size() * sizeof(WCHAR));
        auto dataBytes = static_cast<ULONG>(value.data.size());
        ULONG fixed;
        ULONG needed;
        ULONG dataOffset = 0;
        switch (keyValueInformationClass)
        {
        case KeyValueBasicInformation:
            fixed = FIELD_OFFSET(KEY_VALUE_BASIC_INFORMATION, Name);
            needed = fixed + nameBytes;
            break;
        case KeyValueFullInformation:
            fixed = FIELD_OFFSET(KEY_VALUE_FULL_INFORMATION, Name);
            // The data starts on an 8-byte boundary after the name. With the header's 20 bytes and
            // a 4-character name, 20 + 8 = 28 rounds up to 32, and 4 data bytes make needed 36.
            dataOffset = AlignUp(fixed + nameBytes, 8);
            needed = dataOffset + dataBytes;
            break;
        case KeyValuePartialInformation:
            // This layout carries no name. With the header's 12 bytes, a 4-byte value needs 16: a
            // length of 8 is too small, 12 gets the header and 16 gets everything.
            fixed = FIELD_OFFSET(KEY_VALUE_PARTIAL_INFORMATION, Data);
            needed = fixed + dataBytes;
            break;
        default:
            return STATUS_INVALID_PARAMETER;
        }
        *resultLength = needed;
        if (length < fixed || keyValueInformation == nullptr)
        {
            return STATUS_BUFFER_TOO_SMALL;
        }
        auto* out = static_cast<BYTE*>(keyValueInformation);
        // Header fields that the branches below don't set read as zero, not as whatever the buffer
        // held.
        std::memset(out, 0, fixed);
        // The variable part is copied whole or not at all; a short buffer never receives a
        // truncated name or data.
        bool complete = length >= needed;
        switch (keyValueInformationClass)
        {
        case KeyValueBasicInformation: {
            auto* info = static_cast<PKEY_VALUE_BASIC_INFORMATION>(keyValueInformation);
            info->Type = value.type;
            info->NameLength = nameBytes;
            if (complete)
            {
                CopyBytes(out + fixed, value.name.data(), nameBytes);
            }
            break;
        }
        case KeyValueFullInformation: {
            auto* info = static_cast<PKEY_VALUE_FULL_INFORMATION>(keyValueInformation);
            info->Type = value.type;
            info->DataOffset = dataOffset;
            info->DataLength = dataBytes;
            info->NameLength = nameBytes;
            if (complete)
            {
                CopyBytes(out + fixed, value.name.data(), nameBytes);
                // Clears the padding between name and data, 4 bytes in the case of 28 rounded up
                // to 32, so that no old buffer contents remain there.
                std::memset(out + fixed + nameBytes, 0, dataOffset - fixed - nameBytes);
                CopyBytes(out + dataOffset, value.data.data(), dataBytes);
            }
            break;
        }
        // Only the partial class can arrive here, since the first switch returned for unknown
        // ones. A class added there needs its own case here too.
        default: {
            auto* info = static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(keyValueInformation);
            info->Type = value.type;
            info->DataLength = dataBytes;
            if (complete)
            {
                CopyBytes(out + fixed, value.data.data(), dataBytes);
            }
            break;
        }
        }
        // STATUS_BUFFER_OVERFLOW is a warning code, so NT_SUCCESS is false for it even though the
        // header has been filled in.
        return complete ? STATUS_SUCCESS : STATUS_BUFFER_OVERFLOW;
    }

    NTSTATUS ZwSetValueKey(HANDLE keyHandle, PUNICODE_STRING valueName, ULONG, ULONG type, PVOID data,
                           ULONG dataSize)
    {
        sim::RequireIrql(PASSIVE_LEVEL, "ZwSetValueKey");
        NTSTATUS status;
        sim::RegistryKeyPtr key = KeyOf(keyHandle, status);
        if (!key)
        {
            return status;
        }
        // Null data is accepted only together with a zero size, which sets an empty value.
        if (data == nullptr && dataSize != 0)
        {
            return STATUS_INVALID_PARAMETER;
        }
        return ToStatus(
            sim::Machine::Current().GetRegistry().SetValue(key, View(valueName), type, data, dataSize));
    }

    NTSTATUS ZwDeleteValueKey(HANDLE keyHandle, PUNICODE_STRING valueName)
    {
        sim::RequireIrql(PASSIVE_LEVEL, "ZwDeleteValueKey");
        NTSTATUS status;
        sim::RegistryKeyPtr key = KeyOf(keyHandle, status);
        if (!key)
        {
            return status;
        }
        // A null valueName reaches the hive as an empty name, through View.
        return ToStatus(sim::Machine::Current().GetRegistry().DeleteValue(key, View(valueName)));
    }

    // Joins a well-known root and the caller's path, opens or creates that key, writes one value
    // and closes the key again. A failure to get the key is returned before any value is written.
    NTSTATUS RtlWriteRegistryValue(ULONG relativeTo, PCWSTR path, PCWSTR valueName, ULONG valueType,
                                   PVOID valueData, ULONG valueLength)
    {
        sim::RequireIrql(PASSIVE_LEVEL, "RtlWriteRegistryValue");
        std::u16string full;
        switch (relativeTo)
        {
        case RTL_REGISTRY_ABSOLUTE:
            break;
        case RTL_REGISTRY_SERVICES:
            full = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services";
            break;
        case RTL_REGISTRY_CONTROL:
            full = u"\\Registry\\Machine\\System\\CurrentControlSet\\Control";
            break;
        case RTL_REGISTRY_DEVICEMAP:
            full = u"\\Registry\\Machine\\Hardware\\DeviceMap";
            break;
        case RTL_REGISTRY_USER:
            full = u"\\Registry\\User\\CurrentUser";
            break;
        default:
            return STATUS_INVALID_PARAMETER;
        }
        // Has to come before the test of the first character below, which reads through path.
        if (path == nullptr)
        {
            return STATUS_INVALID_PARAMETER;
        }
        // Exactly one separator joins root and path: both Foo and \Foo under the services root end
        // in \Services\Foo. An absolute path is used as given.
        if (relativeTo != RTL_REGISTRY_ABSOLUTE && path[0] != u'\\')
        {
            full += u'\\';
        }
        full += path;
        UNICODE_STRING name;
        // The name borrows the storage of full, which must stay alive and unchanged until
        // ZwCreateKey returns. Length leaves out the terminator.
        name.Buffer = full.data();
        name.Length = static_cast<USHORT>(full.size() * sizeof(WCHAR));
        name.MaximumLength = name.Length;
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                                   nullptr);
        HANDLE key = nullptr;
        NTSTATUS status =
            ZwCreateKey(&key, KEY_SET_VALUE, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE, nullptr);
        if (!NT_SUCCESS(status))
        {
            return status;
        }
        UNICODE_STRING value;
        RtlInitUnicodeString(&value, valueName);
        status = ZwSetValueKey(key, &value, 0, valueType, valueData, valueLength);
        // Closed whether or not the value was written; the status returned is that of the write.
        ZwClose(key);
        return status;
    }
}
