#pragma once

#include <QString>
#include <functional>

class QWidget;

// Message box types and answers, with the system's values.
inline constexpr unsigned MB_OK = 0x0000;
inline constexpr unsigned MB_OKCANCEL = 0x0001;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

// Shows a modal message box owned by `owner` and returns the button chosen. An empty
// caption gives the box the application's name, the executable's file name without its
// extension. No icon is shown.
int ShowMessageBox(QWidget* owner, const QString& text, const QString& caption, unsigned type);

// Replaces the real boxes, for tests: the function receives the owner, the text, the
// caption as the box would show it and the type, and returns the answer. An empty
// function puts the real boxes back.
using MessageBoxFunction =
    std::function<int(QWidget* owner, const QString& text, const QString& caption, unsigned type)>;
void SetMessageBoxFunction(MessageBoxFunction function);
