/*
 * Formats a numbered error with a replaceable format, falling back to the built-in one when the
 * supplied text could misread the single int argument.
 */
#include "ovframework/ObjectBase/ExceptionIdText.h"

#include <atomic>
#include <cstring>

namespace OV
{
namespace
{
using Text = StringT<WCHAR, char>;

std::atomic<ExceptionIdFormatSource> g_Source{nullptr};

const char16_t kBuiltInFormat[] =
    u"The application encountered problems during startup and will now close.  (Error code = %d)";

// Whether format converts at most one argument, and that one an integer.
bool TakesOneInteger(const WCHAR* format)
{
    int conversions = 0;
    for (const WCHAR* p = format; *p != 0; ++p)
    {
        if (*p != u'%')
        {
            continue;
        }
        ++p;
        // A doubled percent sign prints itself and takes no argument.
        if (*p == u'%')
        {
            continue;
        }
        while (*p == u'-' || *p == u'+' || *p == u' ' || *p == u'0' || *p == u'#')
        {
            ++p;
        }
        while (*p >= u'0' && *p <= u'9')
        {
            ++p;
        }
        if (*p == u'.')
        {
            ++p;
            while (*p >= u'0' && *p <= u'9')
            {
                ++p;
            }
        }
        if (*p == u'l')
        {
            ++p;
        }
        // The terminator is tested apart because strchr would find it in the set, and larger code
        // units must not reach the narrow search. A lone trailing percent sign or a star width
        // ends here as false.
        if (*p == 0 || *p > 0x7F || std::strchr("diuxXo", static_cast<int>(*p)) == nullptr)
        {
            return false;
        }
        ++conversions;
    }
    return conversions <= 1;
}
} // namespace

void SetExceptionIdFormatSource(ExceptionIdFormatSource source)
{
    g_Source.store(source);
}

Text GetExceptionIdText(int code)
{
    Text format;
    // Loaded once, so clearing the source between the null test and the call cannot leave a null
    // pointer to call.
    ExceptionIdFormatSource source = g_Source.load();
    if (source == nullptr || !source(format))
    {
        format = Text(kBuiltInFormat);
    }
    else if (!TakesOneInteger(format.GetString()))
    {
        format = Text(kBuiltInFormat);
    }
    return Text::Format(format.GetString(), code);
}
} // namespace OV
