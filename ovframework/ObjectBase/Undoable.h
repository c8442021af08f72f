#pragma once

// The two interfaces at the head of every reference-counted object: a text form and an undo
// hook. IStringable is also implemented by a few value types that are not counted.

#include "common/WinTypes.h"

namespace OV
{
template <class C, class O> class StringT;

// Neither interface owns its implementers, so their destructors are not virtual: the
// counted object's destructor is its last virtual operation, after CreateCopy.
class IStringable
{
public:
    virtual StringT<WCHAR, char> ToString() const = 0;

protected:
    ~IStringable() = default;
};

class IUndoable : public IStringable
{
public:
    virtual void Undo() = 0;

protected:
    ~IUndoable() = default;
};
} // namespace OV
