/*
 * Implements the WGL and pixel format calls on Mesa's off-screen renderer, which draws into a
 * memory buffer kept for each window. The calls build on each other: a window gets a pixel format,
 * then a context is created and made current, and a swap copies the buffer to the window's surface
 * and presents it. Formats, buffers and contexts sit in one state under `g_Lock`, while the
 * current context is kept per thread. That state and the offered pixel formats are both rebuilt
 * when the machine's generation changes.
 */
#include "gl/wgl.h"

#include "machine/Machine.h"
#include "win32/UserHarness.h"

#include <GL/osmesa.h>
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace
{

struct Buffer
{
    // Rows are packed without padding, so row y starts at y * width. Mesa draws straight into this
    // memory, so after a reallocation the context has to be bound again.
    std::vector<std::uint32_t> pixels; // BGRA, top row first
    LONG width = 0;
    LONG height = 0;
};

struct Context
{
    OSMesaContext mesa = nullptr;
    // Null until the first bind. The swap compares it with its own window to decide whether this
    // context drew there.
    HWND window = nullptr; // where it is current
};

struct GlState
{
    ULONG generation = 0;
    // The first format set on a window stays for the life of the machine.
    std::map<HWND, int> formats;
    std::map<HWND, Buffer> buffers;
    std::map<HGLRC, std::unique_ptr<Context>> contexts;
    ULONG_PTR nextContext = 0x00080010;
};

std::recursive_mutex g_Lock;
// Each thread has its own current context, as WGL requires.
thread_local HGLRC t_Current = nullptr;

// Returns the state for the present machine, clearing it first if the generation has moved on.
// Call it with `g_Lock` held, as it may replace the maps and the reference is used after it
// returns.
GlState& State()
{
    static GlState state;
    sim::Machine::Current();
    if (state.generation != sim::Machine::Generation())
    {
        // Contexts of an old machine are dropped with it; Mesa's objects go too.
        for (auto& [handle, context] : state.contexts)
        {
            // Context holds a raw Mesa pointer and has no destructor, so clearing the map alone
            // would leak these objects.
            OSMesaDestroyContext(context->mesa);
        }
        state = GlState();
        state.generation = sim::Machine::Generation();
    }
    return state;
}

const PIXELFORMATDESCRIPTOR* FindFormat(int index)
{
    for (const auto& entry : sim::PixelFormats::Current().formats)
    {
        if (entry.index == index)
        {
            return &entry.descriptor;
        }
    }
    return nullptr;
}

// Binds the context to the window's buffer, resized to the client area (content kept at equal size).
bool Bind(GlState& state, Context& context, HWND window)
{
    const sim::SurfaceView surface = sim::WindowSurface(window);
    Buffer& buffer = state.buffers[window];
    // A window with an empty client area still gets a 1 by 1 buffer, so there is memory to bind.
    const LONG width = std::max<LONG>(surface.width, 1);
    const LONG height = std::max<LONG>(surface.height, 1);
    if (buffer.width != width || buffer.height != height)
    {
        // A new size clears the picture to zero and may move the memory, which is why Mesa is
        // given the pointer again below.
        buffer.pixels.assign(static_cast<size_t>(width) * height, 0);
        buffer.width = width;
        buffer.height = height;
    }
    if (!OSMesaMakeCurrent(context.mesa, buffer.pixels.data(), GL_UNSIGNED_BYTE, width, height))
    {
        return false;
    }
    // Applies to the current context, so it must follow OSMesaMakeCurrent. It makes row 0 the top
    // one, the order the swap copies in.
    OSMesaPixelStore(OSMESA_Y_UP, 0);
    context.window = window;
    return true;
}

const char* WINAPI GetExtensionsString(HDC)
{
    // Static so that the returned pointer outlives the call. The next call rewrites the text.
    static std::string text;
    text = sim::PixelFormats::Current().extensionString;
    return text.c_str();
}

BOOL WINAPI ChooseFormatArb(HDC, const int*, const FLOAT*, UINT maxFormats, int* formats, UINT* count)
{
    if (formats == nullptr || count == nullptr)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The requested attributes are ignored and the configured list is the answer. With three
    // entries and maxFormats 1, one is copied and the count is 1.
    const std::vector<int>& answers = sim::PixelFormats::Current().arbFormats;
    const UINT n = std::min<UINT>(maxFormats, static_cast<UINT>(answers.size()));
    std::copy_n(answers.begin(), n, formats);
    *count = n;
    return TRUE;
}

} // namespace

namespace sim
{

PIXELFORMATDESCRIPTOR PixelFormats::Descriptor(DWORD flags)
{
    // Fields not set here stay zero, among them the depth and stencil bits, in line with the
    // contexts created below. The shifts put red at bit 16 and blue at bit 0, so 0x00FF0000 is
    // pure red.
    PIXELFORMATDESCRIPTOR descriptor = {};
    descriptor.nSize = sizeof descriptor;
    descriptor.nVersion = 1;
    descriptor.dwFlags = flags;
    descriptor.iPixelType = PFD_TYPE_RGBA;
    descriptor.cColorBits = 32;
    descriptor.cRedBits = 8;
    descriptor.cRedShift = 16;
    descriptor.cGreenBits = 8;
    descriptor.cGreenShift = 8;
    descriptor.cBlueBits = 8;
    descriptor.cBlueShift = 0;
    descriptor.iLayerType = PFD_MAIN_PLANE;
    return descriptor;
}

int LiveGLContextCount()
{
    std::lock_guard guard(g_Lock);
    // Going through State drops the contexts of an earlier machine first, so they are not counted.
    return static_cast<int>(State().contexts.size());
}

PixelFormats& PixelFormats::Current()
{
    static std::mutex lock;
    static std::unique_ptr<PixelFormats> formats;
    static ULONG generation = 0;
    Machine::Current();
    std::lock_guard guard(lock);
    // Changes made through the returned reference last until the generation changes. The object is
    // then replaced, so fetch it again rather than keep the reference.
    if (!formats || generation != Machine::Generation())
    {
        formats = std::make_unique<PixelFormats>();
        formats->formats = {
            {1, Descriptor(PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_SWAP_COPY | PFD_DOUBLEBUFFER)}};
        generation = Machine::Generation();
    }
    return *formats;
}

} // namespace sim

extern "C"
{

    int WINAPI ChoosePixelFormat(HDC dc, const PIXELFORMATDESCRIPTOR* wanted)
    {
        if (sim::DcWindow(dc) == nullptr || wanted == nullptr ||
            wanted->nSize != sizeof(PIXELFORMATDESCRIPTOR))
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        // Only the size field of the request is checked. The configured choice is returned
        // whatever the other fields ask for.
        return sim::PixelFormats::Current().chosen;
    }

    BOOL WINAPI SetPixelFormat(HDC dc, int format, const PIXELFORMATDESCRIPTOR*)
    {
        HWND window = sim::DcWindow(dc);
        if (window == nullptr || FindFormat(format) == nullptr)
        {
            SetLastError(ERROR_INVALID_PIXEL_FORMAT);
            return FALSE;
        }
        std::lock_guard guard(g_Lock);
        GlState& state = State();
        // The emplace leaves an existing entry alone, so setting the same format again succeeds
        // and a different one is refused.
        auto [it, added] = state.formats.emplace(window, format);
        if (!added && it->second != format)
        {
            SetLastError(ERROR_INVALID_PIXEL_FORMAT);
            return FALSE;
        }
        return TRUE;
    }

    int WINAPI DescribePixelFormat(HDC dc, int format, UINT bytes, LPPIXELFORMATDESCRIPTOR descriptor)
    {
        if (sim::DcWindow(dc) == nullptr)
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        int highest = 0;
        for (const auto& entry : sim::PixelFormats::Current().formats)
        {
            highest = std::max(highest, entry.index);
        }
        // Without a descriptor the call only asks for the highest index, so `format` and `bytes`
        // are not checked.
        if (descriptor == nullptr)
        {
            return highest;
        }
        const PIXELFORMATDESCRIPTOR* found = FindFormat(format);
        if (found == nullptr || bytes < sizeof(PIXELFORMATDESCRIPTOR))
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        *descriptor = *found;
        return highest;
    }

    HGLRC WINAPI wglCreateContext(HDC dc)
    {
        HWND window = sim::DcWindow(dc);
        std::lock_guard guard(g_Lock);
        GlState& state = State();
        if (window == nullptr || state.formats.count(window) == 0)
        {
            SetLastError(ERROR_INVALID_PIXEL_FORMAT);
            return nullptr;
        }
        // The three zeros ask for no depth, stencil or accumulation buffer, and the null means no
        // sharing with another context.
        OSMesaContext mesa = OSMesaCreateContextExt(OSMESA_BGRA, 0, 0, 0, nullptr);
        if (mesa == nullptr)
        {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        // Handles are counter values, not addresses, and must be looked up in the map. The first
        // one is 0x00080010 + 4 = 0x00080014.
        auto handle = reinterpret_cast<HGLRC>(state.nextContext += 4);
        auto context = std::make_unique<Context>();
        context->mesa = mesa;
        state.contexts[handle] = std::move(context);
        return handle;
    }

    BOOL WINAPI wglDeleteContext(HGLRC handle)
    {
        std::lock_guard guard(g_Lock);
        GlState& state = State();
        auto it = state.contexts.find(handle);
        if (it == state.contexts.end())
        {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        // A context current on this thread is released first, so that Mesa does not keep a
        // destroyed context as current. The window's format and buffer stay.
        if (t_Current == handle)
        {
            OSMesaMakeCurrent(nullptr, nullptr, 0, 0, 0);
            t_Current = nullptr;
        }
        OSMesaDestroyContext(it->second->mesa);
        state.contexts.erase(it);
        return TRUE;
    }

    BOOL WINAPI wglMakeCurrent(HDC dc, HGLRC handle)
    {
        std::lock_guard guard(g_Lock);
        GlState& state = State();
        // A null handle releases this thread's context. `dc` is not looked at, and the call
        // succeeds even if nothing was current.
        if (handle == nullptr)
        {
            if (t_Current != nullptr)
            {
                OSMesaMakeCurrent(nullptr, nullptr, 0, 0, 0);
                t_Current = nullptr;
            }
            return TRUE;
        }
        auto it = state.contexts.find(handle);
        HWND window = sim::DcWindow(dc);
        if (it == state.contexts.end() || window == nullptr || state.formats.count(window) == 0)
        {
            // An unknown handle is reported before a problem with the window or its format.
            SetLastError(it == state.contexts.end() ? ERROR_INVALID_HANDLE : ERROR_INVALID_PIXEL_FORMAT);
            return FALSE;
        }
        if (!Bind(state, *it->second, window))
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        // Set only after the bind succeeded, so a failed call leaves the recorded handle as it
        // was.
        t_Current = handle;
        return TRUE;
    }

    PROC WINAPI wglGetProcAddress(LPCSTR name)
    {
        // Extension functions are found only while this thread has a current context and the
        // configuration enables extensions.
        if (name == nullptr || t_Current == nullptr || !sim::PixelFormats::Current().extensions)
        {
            return nullptr;
        }
        if (std::strcmp(name, "wglGetExtensionsStringARB") == 0)
        {
            return reinterpret_cast<PROC>(&GetExtensionsString);
        }
        if (std::strcmp(name, "wglChoosePixelFormatARB") == 0)
        {
            return reinterpret_cast<PROC>(&ChooseFormatArb);
        }
        return nullptr;
    }

    BOOL WINAPI wglSwapLayerBuffers(HDC dc, UINT planes)
    {
        HWND window = sim::DcWindow(dc);
        if (window == nullptr || (planes & WGL_SWAP_MAIN_PLANE) == 0)
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        {
            std::lock_guard guard(g_Lock);
            GlState& state = State();
            auto buffer = state.buffers.find(window);
            // A window gets its buffer on the first bind, so a swap before any wglMakeCurrent on
            // it fails here.
            if (buffer == state.buffers.end())
            {
                SetLastError(ERROR_INVALID_PARAMETER);
                return FALSE;
            }
            // Finishes pending drawing before the pixels are read, but only if this thread's
            // context draws to this window.
            if (t_Current != nullptr && state.contexts[t_Current]->window == window)
            {
                glFinish();
            }
            const sim::SurfaceView surface = sim::WindowSurface(window);
            // Copies only the area both sizes share. A 640 by 480 surface with an 800 by 600
            // buffer takes 480 rows of 640 pixels, stepping 640 pixels in the surface and 800 in
            // the buffer.
            const LONG rows = std::min(surface.height, buffer->second.height);
            const LONG columns = std::min(surface.width, buffer->second.width);
            for (LONG y = 0; y < rows; ++y)
            {
                std::memcpy(surface.pixels + static_cast<size_t>(y) * surface.width,
                            buffer->second.pixels.data() + static_cast<size_t>(y) * buffer->second.width,
                            static_cast<size_t>(columns) * sizeof(std::uint32_t));
            }
            // A window resized since the context was bound gets a buffer of its new size.
            if (t_Current != nullptr &&
                (surface.width != buffer->second.width || surface.height != buffer->second.height))
            {
                Context& context = *state.contexts[t_Current];
                if (context.window == window)
                {
                    // Done after the copy, because the bind clears a buffer whose size changes.
                    // Drawing at the new size starts with the next frame.
                    Bind(state, context, window);
                }
            }
        }
        // Called after the block above has ended, so this function no longer holds `g_Lock` while
        // the window is presented.
        sim::PresentWindow(window);
        return TRUE;
    }

} // extern "C"
