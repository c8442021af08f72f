#pragma once

// Property and event requests on a filter or pin handle. The library captures the caller's
// identifier and data, finds the item in the object's automation tables (for node requests the
// node's table), enforces the item's minimum sizes and directions itself, calls the handler
// and copies a GET's data back, also when the handler left the request pending.

#include "ks/KsNode.h"

namespace sim
{

class KsAutomation
{
public:
    // IOCTL_KS_PROPERTY; completes the IRP unless the handler answered STATUS_PENDING.
    static NTSTATUS Property(PIRP irp, KsNode& node);
    // IOCTL_KS_ENABLE_EVENT / IOCTL_KS_DISABLE_EVENT; completes the IRP.
    static NTSTATUS EnableEvent(PIRP irp, KsNode& node);
    static NTSTATUS DisableEvent(PIRP irp, KsNode& node);

    // Completes a property request (copying its data back and releasing the capture); false
    // for an IRP that carries no captured property.
    static bool CompleteProperty(PIRP irp);

private:
    // raw: the caller's whole request of length bytes (a node request carries its node id there).
    static const KSAUTOMATION_TABLE* TableFor(KsNode& node, const KSIDENTIFIER& request, const void* raw,
                                              ULONG length);
};

} // namespace sim
