#pragma once

// One drawing target of a renderer: a window's own context, or an off-screen context that
// controls keep as drawing caches. Holds the rectangles redrawn in the current frame, the
// viewport, the current render state and the saved states.

#include "common/WinTypes.h"
#include "ovframework/ObjectBase/RCPtr.h"
#include "ovframework/Renderer/RenderState.h"
#include "ovframework/Utilities/Graphics/Point.h"
#include "ovframework/Utilities/Graphics/RectRegion.h"
#include "win32/windows.h"

#include <vector>

namespace OV
{
class LRenderContextInfo : public LRefCountedObject
{
public:
    LRenderContextInfo(const RectT<LONG>& viewport, HWND window, bool offscreen);
    ~LRenderContextInfo() override;

    LRenderContextInfo(const LRenderContextInfo&) = delete;
    LRenderContextInfo& operator=(const LRenderContextInfo&) = delete;

    // The largest drawable size the back end supports.
    virtual PointT<LONG> GetMaxViewportSize() const = 0;

    HWND GetWindow() const { return m_Window; }
    bool IsOffscreen() const { return m_Offscreen; }
    HDC GetDeviceContext() const { return m_DeviceContext; }

    RectRegion& GetUpdateRegion() { return m_UpdateRegion; }
    const RectRegion& GetUpdateRegion() const { return m_UpdateRegion; }
    const RectT<LONG>& GetViewport() const { return m_Viewport; }
    void SetViewport(const RectT<LONG>& viewport) { m_Viewport = viewport; }

    RenderState& GetState() { return m_State; }
    const RenderState& GetState() const { return m_State; }
    std::vector<RenderState>& GetSavedStates() { return m_SavedStates; }
    int GetSavedStateCount() const { return static_cast<int>(m_SavedStates.size()); }

private:
    HWND m_Window;
    bool m_Offscreen;
    RectRegion m_UpdateRegion;
    RectT<LONG> m_Viewport;
    RenderState m_State;
    std::vector<RenderState> m_SavedStates;
    HDC m_DeviceContext = nullptr;
};
} // namespace OV
