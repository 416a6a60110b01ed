#include "app/velquin_app.h"

#if defined(VELQUIN_WITH_DIALOG)
#include "ui/upgrade_dialog_runner.h"
#elif defined(VELQUIN_WITH_WIN32_DIALOG)
#include "ui/win32/win32_dialog.h"
#endif

int main(int argc, char** argv) {
#if defined(VELQUIN_WITH_DIALOG)
    return VelquinMain(argc, argv, &RunUpgradeDialog);
#elif defined(VELQUIN_WITH_WIN32_DIALOG)
    return VelquinMain(argc, argv, &RunWin32Dialog);
#else
    return VelquinMain(argc, argv, nullptr);
#endif
}
