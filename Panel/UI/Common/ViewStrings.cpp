/*
 * Looks up a view's text by id, first in the control's own string table and then in the
 * application's.
 */
#include "Panel/UI/Common/ViewStrings.h"

#include "ovframework/Application/FrameworkApp.h"
#include "ovframework/Utilities/Storage/StringTable.h"

namespace OV
{
LControl::Text GetViewString(const LControl& control, const LControl::Text& id)
{
    LControl::Text text;
    if (const ConstRCPtr<LStringTable>& own = control.GetStringTable())
    {
        if (own->GetString(id, text))
        {
            return text;
        }
    }
    LFrameworkApp* app = LFrameworkApp::GetApp();
    // Either may be null, in which case the text stays empty.
    if (app != nullptr && app->GetApplicationStringTable())
    {
        app->GetApplicationStringTable()->GetString(id, text);
    }
    return text;
}
} // namespace OV
