/*
 * Builds and runs the dialog's modal boxes. ShowMessageBox settles the caption, then either hands
 * the call to a replacement function, if one is set, or runs a box from CreateMessageBox and turns
 * the clicked button into IDOK or IDCANCEL.
 */
#include "ui/qt/message_box.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>

#include "platform/executable_path.h"
#include "ui/qt/window_hints.h"

namespace {

MessageBoxFunction& Override() {
    static MessageBoxFunction function;
    return function;
}

}  // namespace

// With a font 16 pixels high the title bar counts as 24, so the caption gets 4 * 24 + 16 = 112
// pixels beside its own width.
int CaptionRoom(const QString& caption) {
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    font.setBold(true);
    const QFontMetrics metrics(font);
    const int titleBarHeight = metrics.height() + 8;
    return metrics.horizontalAdvance(caption) + 4 * titleBarHeight + 2 * 8;
}

std::unique_ptr<QMessageBox> CreateMessageBox(QWidget* owner, const QString& text,
                                              const QString& caption, unsigned type) {
    auto box = std::make_unique<QMessageBox>(owner);
    box->setWindowTitle(caption);
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    // The low four bits of the type choose the buttons and the next four the icon, so the two
    // combine freely.
    box->setIcon((type & 0xF0) == MB_ICONERROR ? QMessageBox::Critical : QMessageBox::NoIcon);
    QPushButton* ok = box->addButton(QMessageBox::Ok);
    if ((type & 0x0F) == MB_OKCANCEL) {
        box->addButton(QMessageBox::Cancel);
        box->setEscapeButton(QMessageBox::Cancel);
    } else {
        box->setEscapeButton(ok);
    }
    box->setDefaultButton(ok);
    // The box takes the width of its widest row; this row holds nothing but that width.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
        // The new row goes below the last one and spans every column; the layout takes ownership
        // of the spacer.
        grid->addItem(new QSpacerItem(CaptionRoom(caption), 0, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
    RestrictToMoveAndClose(box.get());
    return box;
}

int ShowMessageBox(QWidget* owner, const QString& text, const QString& caption, unsigned type) {
    const QString shown =
        caption.isEmpty() ? QString::fromStdString(platform::ApplicationName()) : caption;
    if (Override()) {
        return Override()(owner, text, shown, type);
    }
    const std::unique_ptr<QMessageBox> box = CreateMessageBox(owner, text, shown, type);
    box->exec();
    // Closing the box or pressing Esc counts as a click on the escape button, so a box with OK
    // alone returns IDOK.
    return box->clickedButton() == box->button(QMessageBox::Ok) ? IDOK : IDCANCEL;
}

void SetMessageBoxFunction(MessageBoxFunction function) {
    Override() = std::move(function);
}
