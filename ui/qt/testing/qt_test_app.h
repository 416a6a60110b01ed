#pragma once

#include <QApplication>
#include <cstdlib>

// The one application object of a test binary, created on first use on the offscreen
// platform (no display needed). It is never destroyed: at exit Qt's own globals may already
// be gone.
inline QApplication& TestApplication() {
    static int argc = 1;
    static char name[] = "velquin_ui_test";
    static char* argv[] = {name, nullptr};
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    static QApplication* application = new QApplication(argc, argv);
    return *application;
}
