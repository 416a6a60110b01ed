/*
 * Draws the label into an off-screen image and judges it by its pixels: exact text colour,
 * background colour and the rows that hold ink. Other checks read the font and colour state back
 * through the label's accessors. Every test gets a fresh 270 by 35 label from the fixture, but the
 * application object and its palette are shared by the whole binary, so the palette is put back
 * after each test.
 */
#include "ui/qt/tb_static.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPalette>
#include <memory>

#include "ui/qt/testing/qt_test_app.h"

namespace {

class TbStaticTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The application object must exist before its palette is read or a widget is made.
        TestApplication();
        savedPalette_ = QApplication::palette();
        labelOwner_ = std::make_unique<CTbStatic>();
        label_ = labelOwner_.get();
        label_->setGeometry(0, 0, 270, 35);
        label_->setText(QStringLiteral("Kestavon Firmware Upgrade"));
    }
    void TearDown() override { QApplication::setPalette(savedPalette_); }

    // grab() paints the widget although it was never shown, so no test here has to open a window.
    QImage Render() { return label_->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    // Pixels exactly of this colour.
    static int Count(const QImage& image, QColor colour) {
        int count = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                count += image.pixelColor(x, y).rgb() == colour.rgb();
            }
        }
        return count;
    }

    // Rows that hold a pixel other than the background.
    static int InkRows(const QImage& image, QColor background) {
        int first = -1;
        int last = -1;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (image.pixelColor(x, y).rgb() != background.rgb()) {
                    first = first < 0 ? y : first;
                    last = y;
                    break;
                }
            }
        }
        // Both end rows count: ink from row 10 to row 21 gives 12, blank rows between them
        // included. An image without ink gives 0.
        return first < 0 ? 0 : last - first + 1;
    }

    QPalette savedPalette_;
    std::unique_ptr<CTbStatic> labelOwner_;
    CTbStatic* label_ = nullptr;
};

TEST_F(TbStaticTest, NeverColouredDrawsBlackTextOnButtonFace) {
    const QColor face = QApplication::palette().color(QPalette::Button);
    EXPECT_EQ(label_->TextColor(), 0u);
    const QImage image = Render();
    EXPECT_EQ(image.pixelColor(0, 0).rgb(), face.rgb());
    EXPECT_EQ(image.pixelColor(269, 34).rgb(), face.rgb());
    EXPECT_GT(Count(image, Qt::black), 0);
    // The image has 270 * 35 = 9450 pixels, so more than 4725 of them must be plain background.
    EXPECT_GT(Count(image, face), image.width() * image.height() / 2);
}

TEST_F(TbStaticTest, TextColourIsTheColorRefWithRedInTheLowByte) {
    // Read from the low byte up, 0xAD5FAF is AF = 175 red, 5F = 95 green and AD = 173 blue.
    EXPECT_EQ(ColorFromColorRef(0xAD5FAF), QColor(175, 95, 173));
    EXPECT_EQ(ColorFromColorRef(0xC88D2B), QColor(43, 141, 200));

    label_->SetLabelFont(-17, 0, 600);
    label_->SetLabelColor(0xAD5FAF);
    const QImage image = Render();
    // Only pixels that a glyph covers in full carry the exact colour; blended edge pixels are not
    // counted.
    EXPECT_GT(Count(image, QColor(175, 95, 173)), 0);
    EXPECT_EQ(Count(image, Qt::black), 0);
}

TEST_F(TbStaticTest, OwnFontTakesHeightAndWeightInTheDefaultFace) {
    EXPECT_FALSE(label_->LabelFont().has_value());
    label_->SetLabelFont(-17, 0, 600);
    ASSERT_TRUE(label_->LabelFont().has_value());
    EXPECT_EQ(label_->LabelFont()->pixelSize(), 17);
    EXPECT_EQ(label_->LabelFont()->weight(), QFont::DemiBold);
    EXPECT_EQ(label_->LabelFont()->family(), QString(kMappedFace)) << "the mapper's pick";
    EXPECT_EQ(label_->LogFont().lfHeight, -17);
    EXPECT_EQ(label_->LogFont().lfWeight, 600);

    // Height 0 keeps the default size of the face.
    label_->SetLabelFont(0, 0, 400);
    EXPECT_EQ(label_->LabelFont()->pointSizeF(), QFont().pointSizeF());
    EXPECT_EQ(label_->LabelFont()->weight(), QFont::Normal);
}

TEST_F(TbStaticTest, SecondSetLabelFontReplacesTheFirstAndChangesTheDrawing) {
    // The A rises above the line and the g hangs below it, so the ink spans most of the font's
    // height.
    label_->setText(QStringLiteral("Ag"));
    const QColor face = QApplication::palette().color(QPalette::Button);
    label_->SetLabelFont(-10, 0, 400);
    const int smallRows = InkRows(Render(), face);
    label_->SetLabelFont(-17, 0, 600);
    const int bigRows = InkRows(Render(), face);
    EXPECT_EQ(label_->DrawingFont().pixelSize(), 17);
    EXPECT_GT(smallRows, 0);
    EXPECT_GT(bigRows, smallRows);
    // The glyphs of a 17-pixel font reach at most its full height.
    EXPECT_LE(bigRows, QFontMetrics(label_->DrawingFont()).height());
}

TEST_F(TbStaticTest, WithoutOwnFontTheAssignedFontDraws) {
    QFont assigned;
    assigned.setFamily(QStringLiteral("Arial"));
    assigned.setPixelSize(23);
    label_->setFont(assigned);
    EXPECT_EQ(label_->DrawingFont().pixelSize(), 23);
    // Once built, the label's own font wins over the assigned one: 10 pixels, no longer 23.
    label_->SetLabelFont(-10, 0, 400);
    EXPECT_EQ(label_->DrawingFont().pixelSize(), 10);
}

TEST_F(TbStaticTest, BackgroundFollowsAChangeOfTheSystemColours) {
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Button, QColor(12, 200, 34));
    // Only the application's palette changes and the label itself is told nothing, so a match
    // shows that it looks the colour up anew.
    QApplication::setPalette(palette);
    EXPECT_EQ(label_->BackgroundColor(), QColor(12, 200, 34));
    EXPECT_EQ(Render().pixelColor(1, 1), QColor(12, 200, 34));
}

}  // namespace
