#pragma once

// The window and device-context handles a render context keeps, declared the way the
// platform declares its handles.

struct HWND__;
using HWND = HWND__*;
struct HDC__;
using HDC = HDC__*;
