#pragma once

#include <QString>
#include <functional>
#include <memory>

class QMessageBox;
class QWidget;

// Message box types and answers, with the system's values.
inline constexpr unsigned MB_OK = 0x0000;
inline constexpr unsigned MB_OKCANCEL = 0x0001;
inline constexpr unsigned MB_ICONERROR = 0x0010;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

// Shows a modal message box owned by `owner` and returns the button chosen. An empty
// caption gives the box the application's name, the executable's file name without its
// extension. No icon is shown unless the type asks for the error icon.
int ShowMessageBox(QWidget* owner, const QString& text, const QString& caption, unsigned type);

// The box ShowMessageBox shows, with the caption as given, before it is shown. It is
// wide enough for a window manager to show the whole caption (CaptionRoom), can be moved
// and closed only, and answers Esc with Cancel where it has that button, else with OK.
std::unique_ptr<QMessageBox> CreateMessageBox(QWidget* owner, const QString& text,
                                              const QString& caption, unsigned type);

// The width a window manager needs to show the caption in full in a title bar. Its font
// is not known here: the caption is measured in bold in the font Qt takes for title bars,
// with room for the window's icon and three title-bar buttons (close, and often minimise and
// maximise, whatever the hints ask), each as wide as the title bar is high (a line of that
// font and 8 pixels), and 8 pixels of frame on either side.
int CaptionRoom(const QString& caption);

// Replaces the real boxes, for tests: the function receives the owner, the text, the
// caption as the box would show it and the type, and returns the answer. An empty
// function puts the real boxes back.
using MessageBoxFunction =
    std::function<int(QWidget* owner, const QString& text, const QString& caption, unsigned type)>;
void SetMessageBoxFunction(MessageBoxFunction function);
