#include "ui/qt/message_box.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QMessageBox>

#include "ui/qt/testing/qt_test_app.h"

namespace {

struct BoxCase {
    const char* text;
    const char* caption;
    unsigned type;
    QMessageBox::Icon icon;
};

// Each box of the dialog, the error box of a failed start, and one with a long caption.
TEST(MessageBox, IsWideEnoughForItsWholeCaptionAndCanOnlyBeMovedAndClosed) {
    TestApplication();
    const BoxCase cases[] = {
        {"Do you Want to Update?", "Kestavon FW Upgrade", MB_OKCANCEL, QMessageBox::NoIcon},
        {"Update Success!\n", "Kestavon FW Upgrade", MB_OK, QMessageBox::NoIcon},
        {"\tFail\n", "velquin", MB_OK, QMessageBox::NoIcon},
        {"Cannot load the reader library /opt/velquin/libQdCRLib.so: No such file.", "velquin",
         MB_OK | MB_ICONERROR, QMessageBox::Critical},
        {"x", "A caption much longer than any text the box holds", MB_OK, QMessageBox::NoIcon},
    };
    for (const BoxCase& c : cases) {
        const std::unique_ptr<QMessageBox> box =
            CreateMessageBox(nullptr, c.text, c.caption, c.type);
        box->show();
        QApplication::processEvents();

        // At least the caption in a bold title font, with an icon and three buttons beside it
        // that are as wide as a line of that font.
        QFont titleFont = QApplication::font("QMdiSubWindowTitleBar");
        titleFont.setBold(true);
        const QFontMetrics metrics(titleFont);
        EXPECT_GE(CaptionRoom(c.caption),
                  metrics.horizontalAdvance(c.caption) + 4 * metrics.height())
            << c.caption;
        EXPECT_GE(box->width(), CaptionRoom(c.caption)) << c.caption;

        EXPECT_EQ(box->windowTitle(), c.caption);
        EXPECT_EQ(box->text(), c.text);
        EXPECT_EQ(box->minimumSize(), box->maximumSize()) << "fixed size";
        EXPECT_FALSE(box->windowFlags() & Qt::WindowMinimizeButtonHint);
        EXPECT_FALSE(box->windowFlags() & Qt::WindowMaximizeButtonHint);
        EXPECT_TRUE(box->windowFlags() & Qt::WindowCloseButtonHint);
        EXPECT_EQ(box->buttons().size(), (c.type & 0x0F) == MB_OKCANCEL ? 2 : 1);
        EXPECT_EQ(box->icon(), c.icon) << c.text;
        box->hide();
    }
}

}  // namespace
