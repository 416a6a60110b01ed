#pragma once

#include <QByteArray>
#include <QImage>

// A Windows icon file (.ico) with one picture of `image`'s size at 8 bits per pixel: a
// 256-entry colour table, the pixels as indices into it and a 1-bit mask. Pixels of at
// least half opacity are drawn in their own colour (without the alpha); the others are
// transparent, with index 0, which is black, as the mask's XOR step needs. Empty when the
// picture is not between 1 and 256 pixels on a side or its opaque pixels use more than the
// 255 colours that remain beside black.
QByteArray EncodeIcon8(const QImage& image);
