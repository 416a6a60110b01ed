// Writes the application icon: make_icon <output.png | output.ico>. A .ico file holds it at
// 8 bits per pixel, as the Windows build's resources carry it.
#include <QFile>
#include <cstdio>

#include "ui/app_icon.h"
#include "ui/icon_file.h"

namespace {

bool WriteIconFile(const QString& path) {
    const QByteArray bytes = EncodeIcon8(DrawApplicationIcon());
    QFile file(path);
    return !bytes.isEmpty() && file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size() && file.flush();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output.png | output.ico>\n",
                     argc > 0 ? argv[0] : "make_icon");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    const bool written = path.endsWith(QStringLiteral(".ico"), Qt::CaseInsensitive)
                             ? WriteIconFile(path)
                             : DrawApplicationIcon().save(path, "PNG");
    if (!written) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
