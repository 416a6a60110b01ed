/*
 * Supplies the usage texts that main prints to standard output for --help. One switch picks a
 * complete string by command, and the text for the program as a whole stands after the switch,
 * where kNone ends up. The texts are written by hand and not derived from the option table or the
 * exit code constants, so a new option, command or exit code has to be entered here as well as in
 * the parser.
 */
#include "app/ctl/help.h"

namespace ctl {

// Returns string literals: they last as long as the program, must not be freed, and are never
// null. Adjacent pieces are joined into one string, so each line carries its own "\n", the last
// one too, since main prints with fputs, which adds none.
const char* HelpText(Command command) {
    switch (command) {
        // The options listed per command must agree with the commands named in KnownOptions;
        // --help and --version fit each of them.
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
        // Exit code 0 covers two endings, so a script that must tell them apart reads "outcome"
        // from the JSON: "updated" or "up_to_date". A missing --yes without a terminal counts as a
        // usage error and gives 64.
        case Command::kUpdate:
            return "Usage: velquinctl update [--yes] [--json] [--force] [--allow-older]\n"
                   "                         [--wait SECONDS] [--record FILE]\n"
                   "Write the embedded firmware into the reader. A reader in ROM code (0000) is\n"
                   "updated, which repairs it. On a terminal it asks first; elsewhere it needs\n"
                   "--yes. Every update that programs the reader leaves a record of its calls\n"
                   "into the device library; its path is printed (see 'velquinctl records').\n"
                   "\n"
                   "  -y, --yes             update without asking\n"
                   "      --json            print one JSON object\n"
                   "      --force           write the image also over the same version\n"
                   "      --allow-older     write the image also over newer firmware\n"
                   "      --wait SECONDS    wait up to SECONDS for another update to end\n"
                   "      --record FILE     also write the update's record to FILE, a new file\n"
                   "  -h, --help            show this help and exit\n"
                   "      --version         show the version and exit\n"
                   "\n"
                   "Exit status: 0 updated or already up to date, 1 the update failed, 2 no\n"
                   "reader, 3 another update holds the lock, 4 the device library cannot serve,\n"
                   "5 refused: the reader's firmware is newer than the image, 64 usage (also\n"
                   "when FILE of --record exists already or cannot be made).\n";
        // This command needs neither a reader nor the device library, so the codes 2 to 5 of the
        // other commands do not arise.
        case Command::kImage:
            return "Usage: velquinctl image [--json]\n"
                   "Show the embedded firmware image's version, size and SHA-256.\n"
                   "\n"
                   "      --json     print one JSON object\n"
                   "  -h, --help     show this help and exit\n"
                   "      --version  show the version and exit\n";
        // Code 1 has a meaning of its own here: the directory cannot be used, not that an update
        // failed. main runs this command before it loads the image or the library.
        case Command::kRecords:
            return "Usage: velquinctl records [--json]\n"
                   "List the saved records of updates, newest first: when each update started,\n"
                   "the tool that made it, its outcome and its result line. A file that is not a\n"
                   "record is listed as such.\n"
                   "\n"
                   "      --json     print one JSON object\n"
                   "  -h, --help     show this help and exit\n"
                   "      --version  show the version and exit\n"
                   "\n"
                   "Exit status: 0 listed (also when there are none), 1 the records' directory\n"
                   "cannot be used, 64 usage.\n";
        // Naming kNone instead of writing a default lets compilers warn when a new Command has no
        // case here.
        case Command::kNone:
            break;
    }
    // Shown for --help without a command. With one, its own text appears wherever --help stood, as
    // in "--help update", because main asks for the text after the whole line is parsed.
    return "Usage: velquinctl COMMAND [OPTION]...\n"
           "Update the card reader's firmware without a dialog, for scripts, remote shells\n"
           "and fleets of machines.\n"
           "\n"
           "Commands:\n"
           "  status   show the reader, the embedded image and whether an update is needed\n"
           "  update   write the embedded firmware into the reader\n"
           "  image    show the embedded image's version, size and SHA-256\n"
           "  records  list the saved records of updates\n"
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
