#pragma once

// I/O manager: drivers and their device objects, device stacks, named device paths, and the
// user-mode side of file handles (open, device control, close) that the Win32 stand-in calls.

#include "kernel/NtEx.h"

#include <string>
#include <string_view>
#include <vector>

namespace sim
{

class Machine;

// Stand-in data hung off every DEVICE_OBJECT.
struct DeviceNode
{
    std::u16string Name;
    PDEVICE_OBJECT AttachedTo = nullptr; // the device below
    std::vector<std::u16string> HardwareIds;
};

class IoManager
{
public:
    explicit IoManager(Machine& machine);
    ~IoManager();
    IoManager(const IoManager&) = delete;
    IoManager& operator=(const IoManager&) = delete;

    // A driver object, its DriverEntry called on the calling thread at PASSIVE_LEVEL. Stand-ins
    // that supply lower devices (the USB host controller) pass a null entry and fill the
    // MajorFunction table themselves. Null result when DriverEntry fails (status reported).
    PDRIVER_OBJECT LoadDriver(std::u16string_view name, PDRIVER_INITIALIZE entry, NTSTATUS* status = nullptr);
    // Calls DriverUnload, deletes the driver's remaining devices and frees the driver object.
    // With verify, runs the verifier's unload checks (bug check on the first finding).
    void UnloadDriver(PDRIVER_OBJECT driver, bool verify = true);

    // Hardware ids answered by IoGetDeviceProperty(DevicePropertyHardwareID).
    void SetHardwareIds(PDEVICE_OBJECT device, std::vector<std::u16string> ids);

    // A path user mode can open (CreateFile); what follows it becomes the FILE_OBJECT's name
    // ("\reference"). Case-insensitive. A later registration of the same path replaces it.
    void RegisterPath(std::u16string_view path, PDEVICE_OBJECT device, std::u16string_view reference = {});
    void UnregisterPath(std::u16string_view path);
    void UnregisterDevice(PDEVICE_OBJECT device);
    bool HasPath(std::u16string_view path) const;

    // User mode: opens a registered path (IRP_MJ_CREATE to the top of its stack) and answers a
    // user handle; the caller's word size goes with every request on the handle.
    // With a related handle, path is the name relative to that open file (a pin below its filter).
    NTSTATUS OpenFile(std::u16string_view path, ACCESS_MASK access, bool caller32Bit, HANDLE* handle,
                      HANDLE related = nullptr);
    // Synchronous IRP_MJ_DEVICE_CONTROL on an open handle; waits while it pends. Buffered codes
    // copy through a system buffer; METHOD_NEITHER passes the caller's pointers.
    NTSTATUS DeviceControl(HANDLE file, ULONG code, PVOID input, ULONG inputLength, PVOID output,
                           ULONG outputLength, ULONG* returned);
    // The file object behind a user handle (referenced), or null.
    PFILE_OBJECT ReferenceFile(HANDLE file);

    // Calls the cancel routine of every request still pending on the file (those DeviceControl sent
    // and not yet completed), as the I/O manager does for a file's requests when its last handle
    // closes; a request without a cancel routine stays marked cancelled. Up to DISPATCH_LEVEL.
    void CancelFileRequests(PFILE_OBJECT file);
    // Unlinks a completing request from its file's pending list (IRP completion calls this).
    void ForgetRequest(PIRP irp);

    // Sends an IRP to the top of the device's stack and waits at PASSIVE_LEVEL for completion.
    NTSTATUS SendAndWait(PDEVICE_OBJECT device, PIRP irp);

    // The top of the stack the device belongs to.
    static PDEVICE_OBJECT AttachedTop(PDEVICE_OBJECT device);

private:
    static void OnFileLastHandle(void* body);
    static void OnFileDelete(void* body);

    struct PathEntry
    {
        std::u16string Path;
        PDEVICE_OBJECT Device;
        std::u16string Reference;
    };
    NTSTATUS SendFileRequest(PFILE_OBJECT file, UCHAR major);

    Machine& m_Machine;
    // Guards every file's list of pending requests (linked through the IRP's ThreadListEntry).
    KSPIN_LOCK m_RequestLock = 0;
    std::vector<PathEntry> m_Paths;
    std::vector<PDRIVER_OBJECT> m_Drivers;
    ULONG_PTR m_LastInformation = 0; // of the request SendAndWait finished last
};

// The running machine's I/O manager.
IoManager& CurrentIo();

} // namespace sim
