/*
 * Tests the icon encoder from four sides: the exact bytes of a tiny picture worked out by hand, a
 * round trip through Qt's own ICO reader, pictures that must be refused, and the checked-in
 * Windows icon against a fresh encoding of the drawn one. The byte offsets used here hold only for
 * a file with a single picture.
 */
#include "ui/qt/icon_file.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QtEndian>
#include <cstdint>

#include "ui/qt/app_icon.h"
#include "ui/qt/testing/qt_test_app.h"

namespace {

std::uint16_t WordAt(const QByteArray& bytes, int offset) {
    return qFromLittleEndian<std::uint16_t>(bytes.constData() + offset);
}

std::uint32_t DwordAt(const QByteArray& bytes, int offset) {
    return qFromLittleEndian<std::uint32_t>(bytes.constData() + offset);
}

// Offsets in a one-picture icon file.
constexpr int kEntry = 6;
// The 6-byte directory and its one 16-byte entry come first, so the bitmap header starts at 6 + 16
// = 22.
constexpr int kHeader = 22;
constexpr int kColourTable = kHeader + 40;
// 22 + 40 + 1024 = 1086: the colour rows start here, and the mask rows follow them.
constexpr int kPixels = kColourTable + 256 * 4;

// 3 × 2: opaque red, opaque black, half-opaque blue / transparent, opaque red, barely
// transparent green.
QImage SmallPicture() {
    // QImage leaves its pixels uninitialised, so all six are set below.
    QImage image(3, 2, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgba(255, 0, 0, 255));
    image.setPixel(1, 0, qRgba(0, 0, 0, 255));
    // Alpha 128 here and 127 at (2, 1) lie on either side of the encoder's opacity threshold.
    image.setPixel(2, 0, qRgba(0, 0, 255, 128));
    image.setPixel(0, 1, qRgba(0, 0, 0, 0));
    image.setPixel(1, 1, qRgba(255, 0, 0, 255));
    image.setPixel(2, 1, qRgba(0, 255, 0, 127));
    return image;
}

TEST(IconFile, HeadersColourTablePixelsAndMaskOfAnEightBitPicture) {
    const QByteArray bytes = EncodeIcon8(SmallPicture());
    // Rows of 3 pixels take 4 bytes in the colour bitmap and 4 in the mask.
    ASSERT_EQ(bytes.size(), kPixels + 2 * 4 + 2 * 4);

    EXPECT_EQ(WordAt(bytes, 0), 0);                              // reserved
    EXPECT_EQ(WordAt(bytes, 2), 1);                              // icon
    EXPECT_EQ(WordAt(bytes, 4), 1);                              // one picture
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[kEntry + 0]), 3);  // width
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[kEntry + 1]), 2);  // height
    EXPECT_EQ(bytes[kEntry + 2], 0);                             // 256 colours
    EXPECT_EQ(WordAt(bytes, kEntry + 4), 1);                     // planes
    EXPECT_EQ(WordAt(bytes, kEntry + 6), 8);                     // bits per pixel
    // The entry's size covers everything after the directory: 40 + 1024 + 16 = 1080 of the 1102
    // bytes.
    EXPECT_EQ(DwordAt(bytes, kEntry + 8), static_cast<std::uint32_t>(bytes.size() - kHeader));
    EXPECT_EQ(DwordAt(bytes, kEntry + 12), static_cast<std::uint32_t>(kHeader));

    EXPECT_EQ(DwordAt(bytes, kHeader), 40u);
    EXPECT_EQ(DwordAt(bytes, kHeader + 4), 3u);
    EXPECT_EQ(DwordAt(bytes, kHeader + 8), 4u) << "colour bitmap and mask";
    EXPECT_EQ(WordAt(bytes, kHeader + 12), 1);
    EXPECT_EQ(WordAt(bytes, kHeader + 14), 8);
    EXPECT_EQ(DwordAt(bytes, kHeader + 16), 0u);  // BI_RGB

    // Black, then blue (half opaque counts as opaque), then red; the rest zero.
    EXPECT_EQ(DwordAt(bytes, kColourTable + 0), 0x00000000u);
    // The table stores blue first, so a little-endian read gives 0x00RRGGBB. Blue, 0x0000FF, sorts
    // before red, 0xFF0000, and so gets index 1.
    EXPECT_EQ(DwordAt(bytes, kColourTable + 4), 0x000000FFu);
    EXPECT_EQ(DwordAt(bytes, kColourTable + 8), 0x00FF0000u);
    for (int i = 3; i < 256; ++i) {
        ASSERT_EQ(DwordAt(bytes, kColourTable + 4 * i), 0u) << i;
    }

    // Bottom row first: transparent, red, transparent; then red, black, blue.
    const QByteArray pixels = bytes.mid(kPixels, 8);
    // The fourth byte of each row is padding. The length is passed because the literal contains
    // zero bytes, at which a plain C string would end.
    EXPECT_EQ(pixels, QByteArray("\x00\x02\x00\x00\x02\x00\x01\x00", 8));
    const QByteArray mask = bytes.mid(kPixels + 8, 8);
    // The leftmost pixel is the highest bit: columns 0 and 2 of the bottom row give 0x80 | 0x20 =
    // 0xA0. The top row is all opaque, so its bits stay 0.
    EXPECT_EQ(mask, QByteArray("\xA0\x00\x00\x00\x00\x00\x00\x00", 8));
}

TEST(IconFile, ReadsBackAsThePictureThroughQtsIconReader) {
    TestApplication();
    const QImage icon = DrawApplicationIcon().convertToFormat(QImage::Format_ARGB32);
    const QImage read =
        QImage::fromData(EncodeIcon8(icon), "ICO").convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(read.size(), QSize(32, 32));
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const QRgb pixel = icon.pixel(x, y);
            // The format has no partial opacity, so a pixel comes back either fully opaque in its
            // own colour or transparent. Transparent ones are compared as 0, whatever colour lies
            // beneath.
            const QRgb expected = qAlpha(pixel) >= 128 ? (pixel | 0xFF000000u) : 0u;
            const QRgb got = qAlpha(read.pixel(x, y)) == 0 ? 0u : read.pixel(x, y);
            ASSERT_EQ(got, expected) << x << "," << y;
        }
    }
}

TEST(IconFile, RefusesPicturesItCannotHold) {
    QImage colourful(16, 17, QImage::Format_ARGB32);
    for (int i = 0; i < 16 * 17; ++i) {
        // Red holds the low byte of i and green the rest, so all 272 colours differ. Blue is 1
        // throughout, so none of them is black and each needs an entry of its own.
        colourful.setPixel(i % 16, i / 16, qRgb(i & 0xFF, i >> 8, 1));
    }
    EXPECT_TRUE(EncodeIcon8(colourful).isEmpty()) << "272 colours";
    EXPECT_TRUE(EncodeIcon8(QImage(257, 1, QImage::Format_ARGB32)).isEmpty());
    EXPECT_TRUE(EncodeIcon8(QImage()).isEmpty());
}

// The Windows build's icon must be the one the Linux build draws.
TEST(IconFile, WindowsIconMatchesTheDrawnIcon) {
    QFile file(QStringLiteral(VELQUIN_SOURCE_DIR "/ui/win32/velquin.ico"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "ui/win32/velquin.ico is missing";
    EXPECT_EQ(file.readAll(), EncodeIcon8(DrawApplicationIcon()))
        << "the icon changed: cmake --build <build dir> --target win32_icon";
}

}  // namespace
