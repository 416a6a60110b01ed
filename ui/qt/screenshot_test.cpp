/*
 * Compares a fresh rendering of the dialog with the picture kept in the documentation, pixel by
 * pixel, and skips the comparison where Arial does not resolve to the font that picture was drawn
 * with.
 */
#include "ui/qt/screenshot.h"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QImage>

#include "ui/qt/testing/qt_test_app.h"

namespace {

// The picture in docs/ must show the dialog as it looks now.
TEST(DialogScreenshot, DocsPictureMatchesTheDialog) {
    TestApplication();
    QFont arial;
    arial.setFamily(QStringLiteral("Arial"));
    if (QFontInfo(arial).family() != QStringLiteral("Liberation Sans")) {
        GTEST_SKIP() << "the picture is drawn with the Liberation fonts (scripts/deps)";
    }
    const QImage now = RenderDialogScreenshot();
    const QImage docs = QImage(QStringLiteral(VELQUIN_SOURCE_DIR "/docs/dialog.png"))
                            .convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(docs.isNull()) << "docs/dialog.png is missing";
    const char* hint =
        "the dialog's look changed: cmake --build <build dir> --target docs_screenshot";
    // Equal sizes are required first, because the loop uses one set of coordinates for both
    // pictures.
    ASSERT_EQ(now.size(), docs.size()) << hint;
    int differing = 0;
    for (int y = 0; y < now.height(); ++y) {
        for (int x = 0; x < now.width(); ++x) {
            // Each mismatch adds 1, so a failure reports how many pixels differ.
            differing += now.pixel(x, y) != docs.pixel(x, y);
        }
    }
    EXPECT_EQ(differing, 0) << hint;
}

}  // namespace
