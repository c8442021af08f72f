# q6m_add_panel_resources(<target>)
# Embeds the control panel's skin, string tables, images, icon, cursors and version record into
# <target>. Attach it to every executable that reads them: the registrar is a static object that a
# linker may drop from a static library. Panel/res/make_resources.py writes the files.

set(Q6M_PANEL_RES ${CMAKE_CURRENT_LIST_DIR}/res)

function(q6m_add_panel_resources target)
    set(entries
        OVXML APP_SKINS ${Q6M_PANEL_RES}/Skins.xml
        OVXML APP_STRINGS ${Q6M_PANEL_RES}/StringTables.xml
        OVXML FRAMEWORK_STRINGS ${Q6M_PANEL_RES}/FrameworkStrings.xml
        GROUP_ICON "#128" ${Q6M_PANEL_RES}/PexloQ6M.ico
        GROUP_CURSOR "#102" ${Q6M_PANEL_RES}/DropMove.cur
        GROUP_CURSOR "#103" ${Q6M_PANEL_RES}/DropCopy.cur)
    # Images are named as the skin's loader names them: upper case, "." and " " as "_".
    file(GLOB images CONFIGURE_DEPENDS ${Q6M_PANEL_RES}/images/*.png)
    list(SORT images)
    foreach(image IN LISTS images)
        get_filename_component(file_name ${image} NAME)
        string(TOUPPER "${file_name}" name)
        string(REPLACE "." "_" name "${name}")
        string(REPLACE " " "_" name "${name}")
        list(APPEND entries GDIPLUS ${name} ${image})
    endforeach()
    q6m_add_resources(${target} ENTRIES ${entries}
        VERSION "Translation=0409 04b0" "CompanyName=Orvane" "ProductName=Pexlo Q6M" "ProductVersion=1.0.0")
endfunction()
