#include "app/dialog_loader.h"
#include "app/velquin_app.h"
#include "platform/file_size_limit.h"
#include "platform/termination_hold.h"

int main(int argc, char** argv) {
    platform::FailWritesPastTheFileSizeLimit();
    const int exitCode = VelquinMain(argc, argv, {&RunDialogModule, &ShowStartupFailure});
    // A request to end the process that an update held back is carried out now, after the
    // exit processing, as it would have been without the update.
    platform::EndIfTerminationPending();
    return exitCode;
}
