/*
 * Sets the Qt flags of a move-and-close dialog and, on X11, replaces the window's Motif hints
 * through Qt's own xcb connection. The flags go on first, then the native window is created, and
 * the hints are written last so that they overwrite Qt's.
 */
#include "ui/qt/window_hints.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWidget>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// _MOTIF_WM_HINTS: which fields count, the functions allowed, the decorations drawn.
constexpr std::uint32_t kMwmHintsFunctions = 1u << 0;
constexpr std::uint32_t kMwmHintsDecorations = 1u << 1;
constexpr std::uint32_t kMwmFuncMove = 1u << 2;
constexpr std::uint32_t kMwmFuncClose = 1u << 5;
constexpr std::uint32_t kMwmDecorBorder = 1u << 1;
constexpr std::uint32_t kMwmDecorTitle = 1u << 3;
constexpr std::uint32_t kMwmDecorMenu = 1u << 4;

void WriteMotifHints(xcb_connection_t* connection, xcb_window_t window) {
    static constexpr char kName[] = "_MOTIF_WM_HINTS";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, std::strlen(kName), kName), nullptr);
    // No reply means no atom to write under, so the hints stay as Qt left them.
    if (atom == nullptr) {
        return;
    }
    // The words come to 3 (1 | 2), 36 (4 | 32) and 26 (2 | 8 | 16); the last two are not flagged
    // as valid.
    const std::uint32_t hints[5] = {kMwmHintsFunctions | kMwmHintsDecorations,
                                    kMwmFuncMove | kMwmFuncClose,
                                    kMwmDecorBorder | kMwmDecorTitle | kMwmDecorMenu, 0, 0};
    // The atom is both property name and type; 5 counts 32-bit items, not bytes.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, atom->atom, atom->atom, 32, 5,
                        hints);
    // xcb only queues the request; the flush sends it now.
    xcb_flush(connection);
    std::free(atom);
}

}  // namespace

Qt::WindowFlags MoveAndCloseWindowFlags() {
    return Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
           Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint;
}

void RestrictToMoveAndClose(QWidget* window) {
    window->setWindowFlags(MoveAndCloseWindowFlags());
    // Another window system (offscreen too) has no connection: Qt's flags are all there is.
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->connection() == nullptr) {
        return;
    }
    WriteMotifHints(x11->connection(), static_cast<xcb_window_t>(window->winId()));
}
