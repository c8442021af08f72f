/*
 * Exercises the kernel registry calls with full kernel paths and checks statuses, reported sizes
 * and stored data. The tests prepare or inspect keys directly through the machine's registry
 * object, whose paths carry no \Registry prefix, and use the Zw and Rtl calls for the behaviour
 * under test. A key handle that the Create or Open helper returns belongs to the test, which
 * closes it with ZwClose.
 */
#include "kernel/ntddk.h"
#include "machine/Registry.h"
#include "tests/support/MachineFixture.h"

#include <cstring>
#include <string>
#include <vector>

namespace
{

constexpr const WCHAR* kDriversKey = u"\\Registry\\Machine\\Software\\Wow6432Node\\Vendor\\Audio\\Drivers";

class ZwRegistry : public sim::MachineFixture
{
protected:
    // No root handle is passed, so the path must be absolute. The UNICODE_STRING only points at
    // the caller's text, and it and the attributes need to live just for the call.
    NTSTATUS Create(const WCHAR* path, HANDLE* key, ULONG* disposition = nullptr)
    {
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, path);
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                                   nullptr);
        return ZwCreateKey(key, KEY_SET_VALUE, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE, disposition);
    }
    // Takes the same kind of path as Create, but a missing key is an error and is not made.
    NTSTATUS Open(const WCHAR* path, HANDLE* key)
    {
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, path);
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                                   nullptr);
        return ZwOpenKey(key, KEY_READ, &attributes);
    }
};

TEST_F(ZwRegistry, CreateMakesOnlyTheLastComponent)
{
    HANDLE key = nullptr;
    // Fails because the parent key Audio does not exist yet, and the call does not create parents.
    EXPECT_EQ(Create(kDriversKey, &key), STATUS_OBJECT_NAME_NOT_FOUND);
    sim::RegistryKeyPtr made;
    // Builds the path down to Audio, which leaves only Drivers for the next call to create.
    TheMachine().GetRegistry().Create(nullptr, u"Machine\\Software\\Wow6432Node\\Vendor\\Audio",
                                      sim::RegistryView::Native, true, made);
    ULONG disposition = 0;
    ASSERT_EQ(Create(kDriversKey, &key, &disposition), STATUS_SUCCESS);
    EXPECT_EQ(disposition, static_cast<ULONG>(REG_CREATED_NEW_KEY));
    ZwClose(key);
    // The same call on an existing key succeeds too; only the disposition tells the two outcomes
    // apart.
    ASSERT_EQ(Create(kDriversKey, &key, &disposition), STATUS_SUCCESS);
    EXPECT_EQ(disposition, static_cast<ULONG>(REG_OPENED_EXISTING_KEY));
    ZwClose(key);
    EXPECT_EQ(Open(u"\\Registry\\Machine\\Software\\Missing", &key), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(Open(u"Machine\\Software", &key), STATUS_OBJECT_NAME_INVALID)
        << "kernel paths start at \\Registry";
}

TEST_F(ZwRegistry, QueryValueAnswersProbesAndPartialBuffers)
{
    sim::RegistryKeyPtr made;
    TheMachine().GetRegistry().Create(nullptr, u"Machine\\Software\\Wow6432Node\\Vendor\\Audio\\Drivers",
                                      sim::RegistryView::Native, true, made);
    HANDLE key = nullptr;
    ASSERT_EQ(Create(kDriversKey, &key), STATUS_SUCCESS);
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"CallbackDelay");
    ULONG delay = 3;
    ASSERT_EQ(ZwSetValueKey(key, &name, 0, REG_DWORD, &delay, sizeof delay), STATUS_SUCCESS);
    const ULONG header = FIELD_OFFSET(KEY_VALUE_FULL_INFORMATION, Name);
    const ULONG nameBytes = 13 * sizeof(WCHAR);
    // The data follows the name, rounded up to a multiple of 8. The header is 20 bytes and the
    // name 13 * 2 = 26 without a NUL, so 46 becomes 48, and the 4-byte DWORD brings the total to
    // 52.
    const ULONG full = (header + nameBytes + 7) / 8 * 8 + 4;
    struct Case
    {
        const char* name;
        ULONG length;
        NTSTATUS status;
    };
    // The cases sit on both sides of each limit: 19 bytes cannot hold the fixed part, 20 and 51
    // hold only part of the answer, and 52 holds all of it.
    const Case cases[] = {
        {"zero-length probe", 0, STATUS_BUFFER_TOO_SMALL},
        {"shorter than the fixed part", header - 1, STATUS_BUFFER_TOO_SMALL},
        {"fixed part only", header, STATUS_BUFFER_OVERFLOW},
        {"one byte short", full - 1, STATUS_BUFFER_OVERFLOW},
        {"exact", full, STATUS_SUCCESS},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The 8 extra bytes are a guard area filled with 0xEE. They also keep buffer[c.length] a
        // valid element when the length is 0.
        std::vector<BYTE> buffer(c.length + 8, 0xEE);
        ULONG result = 0;
        EXPECT_EQ(ZwQueryValueKey(key, &name, KeyValueFullInformation, c.length > 0 ? buffer.data() : nullptr,
                                  c.length, &result),
                  c.status);
        // The needed size is reported on failure as well, so a caller can probe with length 0 and
        // then allocate.
        EXPECT_EQ(result, full);
        EXPECT_EQ(buffer[c.length], 0xEE) << "nothing written past the buffer";
        if (c.status == STATUS_SUCCESS)
        {
            auto* info = reinterpret_cast<PKEY_VALUE_FULL_INFORMATION>(buffer.data());
            EXPECT_EQ(info->Type, static_cast<ULONG>(REG_DWORD));
            EXPECT_EQ(info->DataLength, 4u);
            ULONG value = 0;
            // DataOffset counts from the start of the structure, not from the Name field.
            std::memcpy(&value, buffer.data() + info->DataOffset, 4);
            EXPECT_EQ(value, 3u);
        }
    }
    EXPECT_EQ(ZwDeleteValueKey(key, &name), STATUS_SUCCESS);
    ULONG result = 0;
    // A missing value takes precedence over the buffer size: the same zero-length probe no longer
    // answers STATUS_BUFFER_TOO_SMALL.
    EXPECT_EQ(ZwQueryValueKey(key, &name, KeyValueFullInformation, nullptr, 0, &result),
              STATUS_OBJECT_NAME_NOT_FOUND);
    ZwClose(key);
}

TEST_F(ZwRegistry, WriteRegistryValueBelowControl)
{
    WCHAR text[] = u"Line In";
    // The path is relative to the Control key, as the lookup below shows. The size includes the
    // NUL: 8 characters, 16 bytes.
    ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_CONTROL, u"\\MediaCategories\\{guid}", u"Name", REG_SZ, text,
                                    sizeof text),
              STATUS_SUCCESS);
    sim::RegistryKeyPtr key;
    ASSERT_EQ(TheMachine().GetRegistry().Open(
                  nullptr, u"Machine\\System\\CurrentControlSet\\Control\\MediaCategories\\{guid}",
                  sim::RegistryView::Native, key),
              sim::RegistryResult::Ok);
    sim::RegistryValue value;
    ASSERT_EQ(TheMachine().GetRegistry().GetValue(key, u"Name", value), sim::RegistryResult::Ok);
    EXPECT_EQ(value.type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(value.data.size(), sizeof text);
    // The {guid} key has no parent here, and the write does not create the missing level above it.
    EXPECT_EQ(
        RtlWriteRegistryValue(RTL_REGISTRY_CONTROL, u"\\Missing\\{guid}", u"Name", REG_SZ, text, sizeof text),
        STATUS_OBJECT_NAME_NOT_FOUND);
}

} // namespace
