#include "app/ctl/help.h"

namespace ctl {

const char* HelpText(Command command) {
    switch (command) {
        case Command::kStatus:
            return "Usage: velquinctl status [--json]\n"
                   "Show whether a reader is there, its mode, product ID, firmware version and\n"
                   "the scheme an update would use, the embedded image, and whether an update\n"
                   "is needed.\n"
                   "\n"
                   "      --json     print one JSON object\n"
                   "  -h, --help     show this help and exit\n"
                   "      --version  show the version and exit\n"
                   "\n"
                   "Exit status: 0 a reader is there, 2 no reader, 3 another update runs,\n"
                   "4 the device library cannot serve, 64 usage.\n";
        case Command::kUpdate:
            return "Usage: velquinctl update [--yes] [--json] [--force] [--allow-older]\n"
                   "                         [--wait SECONDS]\n"
                   "Write the embedded firmware into the reader. A reader in ROM code (0000) is\n"
                   "updated, which repairs it. On a terminal it asks first; elsewhere it needs\n"
                   "--yes.\n"
                   "\n"
                   "  -y, --yes             update without asking\n"
                   "      --json            print one JSON object\n"
                   "      --force           write the image also over the same version\n"
                   "      --allow-older     write the image also over newer firmware\n"
                   "      --wait SECONDS    wait up to SECONDS for another update to end\n"
                   "  -h, --help            show this help and exit\n"
                   "      --version         show the version and exit\n"
                   "\n"
                   "Exit status: 0 updated or already up to date, 1 the update failed, 2 no\n"
                   "reader, 3 another update holds the lock, 4 the device library cannot serve,\n"
                   "5 refused: the reader's firmware is newer than the image, 64 usage.\n";
        case Command::kImage:
            return "Usage: velquinctl image [--json]\n"
                   "Show the embedded firmware image's version, size and SHA-256.\n"
                   "\n"
                   "      --json     print one JSON object\n"
                   "  -h, --help     show this help and exit\n"
                   "      --version  show the version and exit\n";
        case Command::kNone:
            break;
    }
    return "Usage: velquinctl COMMAND [OPTION]...\n"
           "Update the card reader's firmware without a dialog, for scripts, remote shells\n"
           "and fleets of machines.\n"
           "\n"
           "Commands:\n"
           "  status   show the reader, the embedded image and whether an update is needed\n"
           "  update   write the embedded firmware into the reader\n"
           "  image    show the embedded image's version, size and SHA-256\n"
           "\n"
           "  -h, --help     show this help (or a command's) and exit\n"
           "      --version  show the version and exit\n"
           "\n"
           "Exit status: 0 updated or already up to date, 1 the update failed, 2 no reader,\n"
           "3 another update holds the lock, 4 the device library cannot serve, 5 refused:\n"
           "the reader's firmware is newer than the image, 64 usage.\n"
           "See velquinctl(1) for the JSON fields.\n";
}

}  // namespace ctl
