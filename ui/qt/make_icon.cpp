// Writes the application icon: make_icon <size in pixels> <output.png | output.ico>. A .ico
// file holds it at 8 bits per pixel, as the Windows build's resources carry it.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <cstdlib>

#include "ui/qt/app_icon.h"
#include "ui/qt/icon_file.h"

namespace {

bool WriteIconFile(int size, const QString& path) {
    const QByteArray bytes = EncodeIcon8(DrawApplicationIcon(size));
    QFile file(path);
    return !bytes.isEmpty() && file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size() && file.flush();
}

}  // namespace

int main(int argc, char** argv) {
    const int size = argc == 3 ? std::atoi(argv[1]) : 0;
    if (size < 1 || size > 1024) {
        std::fprintf(stderr, "usage: %s <size 1..1024> <output.png | output.ico>\n",
                     argc > 0 ? argv[0] : "make_icon");
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[2]);
    if (!QDir().mkpath(QFileInfo(output).path())) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    const bool written = output.endsWith(QStringLiteral(".ico"), Qt::CaseInsensitive)
                             ? WriteIconFile(size, output)
                             : DrawApplicationIcon(size).save(output, "PNG");
    if (!written) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
