#include "app/velquin_app.h"

#ifdef VELQUIN_WITH_DIALOG
#include "ui/upgrade_dialog_runner.h"
#endif

int main(int argc, char** argv) {
#ifdef VELQUIN_WITH_DIALOG
    return VelquinMain(argc, argv, &RunUpgradeDialog);
#else
    return VelquinMain(argc, argv, nullptr);
#endif
}
