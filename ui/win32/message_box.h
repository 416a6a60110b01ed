#pragma once

#include <functional>
#include <string>

#include "ui/win32/windows_api.h"

// Shows a modal message box (MessageBoxW) owned by `owner` and returns the button chosen.
// A null caption gives the box the application's name, the executable's file name without
// its extension, as the framework's boxes have it; MessageBoxW itself would say "Error".
int ShowMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type);

// Replaces the real boxes, for tests: the function receives the owner, the text, the caption
// as the box would show it and the type, and returns the answer. An empty function puts the
// real boxes back.
using MessageBoxFunction = std::function<int(HWND owner, const std::wstring& text,
                                             const std::wstring& caption, UINT type)>;
void SetMessageBoxFunction(MessageBoxFunction function);
