#pragma once

// Base of the driver's kernel-streaming records (factory records, filter contexts, pin objects):
// each lives in nonpaged pool, zero-filled, and is handed to the object bag of its factory, filter
// or pin, whose free routine deletes it through the virtual destructor.

#include "ks/ks.h"

class KsObject
{
public:
    static void* operator new(SIZE_T bytes) noexcept;
    static void operator delete(void* memory);

    virtual ~KsObject() = default;
    KsObject(const KsObject&) = delete;
    KsObject& operator=(const KsObject&) = delete;

    // The object-bag free routine of every record.
    static void FreeFromBag(PVOID item);
    // Hands the record to the bag; on failure the caller still owns it.
    NTSTATUS AddToBag(KSOBJECT_BAG bag) { return KsAddItemToObjectBag(bag, this, &KsObject::FreeFromBag); }

protected:
    KsObject() = default;
};
