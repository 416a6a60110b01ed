#include "ui/qt/icon_file.h"

#include <QtEndian>
#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

constexpr int kIconDirSize = 6;
constexpr int kIconDirEntrySize = 16;
constexpr int kBitmapInfoHeaderSize = 40;
constexpr int kColourTableEntries = 256;

void AppendWord(QByteArray& bytes, std::uint16_t value) {
    char raw[2];
    qToLittleEndian(value, raw);
    bytes.append(raw, 2);
}

void AppendDword(QByteArray& bytes, std::uint32_t value) {
    char raw[4];
    qToLittleEndian(value, raw);
    bytes.append(raw, 4);
}

bool Opaque(QRgb pixel) {
    return qAlpha(pixel) >= 128;
}

// Rows of a bitmap are padded to whole 32-bit words.
int RowBytes(int width, int bitsPerPixel) {
    return (width * bitsPerPixel + 31) / 32 * 4;
}

// Black first: the transparent pixels' index. Then the other colours, in value order.
std::vector<QRgb> Palette(const QImage& image) {
    std::vector<QRgb> colours{0};
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (Opaque(pixel)) {
                colours.push_back(pixel & RGB_MASK);
            }
        }
    }
    std::sort(colours.begin() + 1, colours.end());
    colours.erase(std::unique(colours.begin() + 1, colours.end()), colours.end());
    colours.erase(std::remove(colours.begin() + 1, colours.end(), QRgb{0}), colours.end());
    return colours;
}

int IndexOf(const std::vector<QRgb>& palette, QRgb pixel) {
    const QRgb colour = pixel & RGB_MASK;
    if (!Opaque(pixel) || colour == 0) {
        return 0;
    }
    return static_cast<int>(std::lower_bound(palette.begin() + 1, palette.end(), colour) -
                            palette.begin());
}

// ICONDIR and its one ICONDIRENTRY.
void AppendDirectory(QByteArray& bytes, int width, int height, int imageBytes) {
    // ICONDIR: reserved, type 1 (icon), one picture.
    AppendWord(bytes, 0);
    AppendWord(bytes, 1);
    AppendWord(bytes, 1);
    // ICONDIRENTRY: 256 is written as 0, as is a full 256-colour table.
    bytes.append(static_cast<char>(width & 0xFF));
    bytes.append(static_cast<char>(height & 0xFF));
    bytes.append('\0');    // colour count
    bytes.append('\0');    // reserved
    AppendWord(bytes, 1);  // planes
    AppendWord(bytes, 8);  // bits per pixel
    AppendDword(bytes, static_cast<std::uint32_t>(imageBytes));
    AppendDword(bytes, kIconDirSize + kIconDirEntrySize);
}

// BITMAPINFOHEADER: the height counts the colour bitmap and the mask.
void AppendBitmapInfoHeader(QByteArray& bytes, int width, int height, int pixelBytes) {
    AppendDword(bytes, kBitmapInfoHeaderSize);
    AppendDword(bytes, static_cast<std::uint32_t>(width));
    AppendDword(bytes, static_cast<std::uint32_t>(2 * height));
    AppendWord(bytes, 1);   // planes
    AppendWord(bytes, 8);   // bits per pixel
    AppendDword(bytes, 0);  // BI_RGB
    AppendDword(bytes, static_cast<std::uint32_t>(pixelBytes));
    AppendDword(bytes, 0);  // horizontal resolution
    AppendDword(bytes, 0);  // vertical resolution
    AppendDword(bytes, 0);  // colours used: all 256
    AppendDword(bytes, 0);  // important colours: all
}

// The colour table as RGBQUAD (blue, green, red, 0); unused entries are 0.
void AppendColourTable(QByteArray& bytes, const std::vector<QRgb>& palette) {
    for (int i = 0; i < kColourTableEntries; ++i) {
        const QRgb colour = i < static_cast<int>(palette.size()) ? palette[i] : 0;
        bytes.append(static_cast<char>(qBlue(colour)));
        bytes.append(static_cast<char>(qGreen(colour)));
        bytes.append(static_cast<char>(qRed(colour)));
        bytes.append('\0');
    }
}

// Bottom-up rows: the indices, then the mask (1 = transparent).
void AppendPixels(QByteArray& bytes, const QImage& image, const std::vector<QRgb>& palette) {
    const int width = image.width();
    for (int y = image.height() - 1; y >= 0; --y) {
        QByteArray row(RowBytes(width, 8), '\0');
        for (int x = 0; x < width; ++x) {
            row[x] = static_cast<char>(IndexOf(palette, image.pixel(x, y)));
        }
        bytes.append(row);
    }
    for (int y = image.height() - 1; y >= 0; --y) {
        QByteArray row(RowBytes(width, 1), '\0');
        for (int x = 0; x < width; ++x) {
            if (!Opaque(image.pixel(x, y))) {
                row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
            }
        }
        bytes.append(row);
    }
}

}  // namespace

QByteArray EncodeIcon8(const QImage& source) {
    const int width = source.width();
    const int height = source.height();
    if (width < 1 || width > 256 || height < 1 || height > 256) {
        return {};
    }
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    const std::vector<QRgb> palette = Palette(image);
    if (palette.size() > kColourTableEntries) {
        return {};
    }
    const int pixelBytes = (RowBytes(width, 8) + RowBytes(width, 1)) * height;

    QByteArray bytes;
    AppendDirectory(bytes, width, height,
                    kBitmapInfoHeaderSize + kColourTableEntries * 4 + pixelBytes);
    AppendBitmapInfoHeader(bytes, width, height, pixelBytes);
    AppendColourTable(bytes, palette);
    AppendPixels(bytes, image, palette);
    return bytes;
}
