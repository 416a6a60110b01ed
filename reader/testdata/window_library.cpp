// A device library that works only while the thread that calls it dispatches window
// messages, as one that keeps a hidden window or a COM object on that thread: its first open
// makes a hidden (message-only) window on the calling thread and posts it a message, and a
// reader is there only once that message has been handled, and only for that thread.
#include <windows.h>

#include "reader/qdcrlib.h"

namespace {

HWND g_window = nullptr;
DWORD g_thread = 0;
volatile LONG g_handled = 0;

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_APP) {
        ::InterlockedExchange(&g_handled, 1);
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

HINSTANCE ThisLibrary() {
    HMODULE module = nullptr;
    ::GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&WindowProcedure), &module);
    return module;
}

}  // namespace

extern "C" __declspec(dllexport) QDHANDLE QDAPI QDOpenVktUsbStor(uint32_t* index) {
    *index = 0;
    if (g_window == nullptr) {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = &WindowProcedure;
        windowClass.hInstance = ThisLibrary();
        windowClass.lpszClassName = L"VelquinTestLibraryWindow";
        ::RegisterClassW(&windowClass);
        g_window = ::CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                     nullptr, windowClass.hInstance, nullptr);
        g_thread = ::GetCurrentThreadId();
        ::PostMessageW(g_window, WM_APP, 0, 0);
        return 0;
    }
    return ::GetCurrentThreadId() == g_thread && g_handled != 0 ? 7 : 0;
}

extern "C" __declspec(dllexport) int32_t QDAPI QDClose(QDHANDLE handle) {
    return handle != 0 ? 1 : 0;
}
