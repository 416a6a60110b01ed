#include "app/velquin_app.h"
#include "platform/termination_hold.h"

#ifdef VELQUIN_WITH_DIALOG
#include "ui/upgrade_dialog_runner.h"
#endif

int main(int argc, char** argv) {
#ifdef VELQUIN_WITH_DIALOG
    const int exitCode = VelquinMain(argc, argv, &RunUpgradeDialog);
#else
    const int exitCode = VelquinMain(argc, argv, nullptr);
#endif
    // A request to end the process that an update held back is carried out now, after the
    // exit processing, as it would have been without the update.
    platform::EndIfTerminationPending();
    return exitCode;
}
