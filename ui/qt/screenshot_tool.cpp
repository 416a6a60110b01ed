// Renders the upgrade dialog offscreen into a PNG: screenshot <output.png>
#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "ui/qt/screenshot.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output.png>\n", argc > 0 ? argv[0] : "screenshot");
        return 2;
    }
    // Replaces any platform already set, and must come before the QApplication, which loads its
    // platform plugin on construction.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt sees only the program name; it keeps a reference to this count.
    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    if (!RenderDialogScreenshot().save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
