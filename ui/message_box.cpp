/*
 * Shows message boxes and answers with IDOK or IDCANCEL. ShowMessageBox settles the caption, then
 * passes the call to the function stored by SetMessageBoxFunction or, when that is empty, to a
 * real QMessageBox.
 */
#include "ui/message_box.h"

#include <QMessageBox>
#include <QPushButton>

#include "platform/executable_path.h"

namespace {

MessageBoxFunction& Override() {
    static MessageBoxFunction function;
    return function;
}

int ShowRealMessageBox(QWidget* owner, const QString& text, const QString& caption, unsigned type) {
    QMessageBox box(owner);
    box.setWindowTitle(caption);
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setIcon(QMessageBox::NoIcon);
    QPushButton* ok = box.addButton(QMessageBox::Ok);
    // The low four bits choose the buttons: 0x41 leaves 1, hence OK and Cancel.
    if ((type & 0x0F) == MB_OKCANCEL) {
        box.addButton(QMessageBox::Cancel);
        box.setEscapeButton(QMessageBox::Cancel);
    } else {
        // Dismissing a box that has OK alone thus answers IDOK.
        box.setEscapeButton(ok);
    }
    box.setDefaultButton(ok);
    box.exec();
    return box.clickedButton() == ok ? IDOK : IDCANCEL;
}

}  // namespace

int ShowMessageBox(QWidget* owner, const QString& text, const QString& caption, unsigned type) {
    const QString shown =
        caption.isEmpty() ? QString::fromStdString(platform::ApplicationName()) : caption;
    if (Override()) {
        return Override()(owner, text, shown, type);
    }
    return ShowRealMessageBox(owner, text, shown, type);
}

void SetMessageBoxFunction(MessageBoxFunction function) {
    Override() = std::move(function);
}
