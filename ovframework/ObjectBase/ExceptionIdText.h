#pragma once

// The text of a numbered start-up error. The application, while it has a framework string
// table, supplies that table's "EXCEPTION_ID" format through the source below; without one
// the built-in format is used.

#include "ovframework/Utilities/Storage/StringT.h"

namespace OV
{
// Answers false when there is no application or no framework string table; otherwise true
// and the table's format text (empty when the table has none).
using ExceptionIdFormatSource = bool (*)(StringT<WCHAR, char>& format);

// Null removes the source. Set and cleared by the application object on its own thread.
void SetExceptionIdFormatSource(ExceptionIdFormatSource source);

// The format applied to code. A supplied format with anything but at most one integer
// conversion cannot take the code safely, so the built-in format is used instead.
StringT<WCHAR, char> GetExceptionIdText(int code);
} // namespace OV
