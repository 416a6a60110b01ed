// Writes the application icon as a PNG file: make_icon <size in pixels> <output.png>
#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <cstdlib>

#include "ui/app_icon.h"

int main(int argc, char** argv) {
    const int size = argc == 3 ? std::atoi(argv[1]) : 0;
    if (size < 1 || size > 1024) {
        std::fprintf(stderr, "usage: %s <size 1..1024> <output.png>\n",
                     argc > 0 ? argv[0] : "make_icon");
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[2]);
    if (!QDir().mkpath(QFileInfo(output).path()) ||
        !DrawApplicationIcon(size).save(output, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
