// The halves of files.h that both targets share.
#include "files.h"

std::string TsReadResultText(TsReadResult result) {
    switch (result) {
        case TS_READ_OK:
            return std::string();
        case TS_READ_MISSING:
            return "no such file";
        case TS_READ_NOT_PLAIN:
            return "is not a plain file (a folder, FIFO, device or socket is never read)";
        case TS_READ_TOO_LARGE:
            // Derived from the cap so the message follows it: 16777216 / 1048576 gives "16 MiB".
            return "is larger than the " + std::to_string(kTsMaxFileBytes / (1024u * 1024u)) +
                   " MiB the library reads of a file, so it is taken for damaged";
        case TS_READ_FAILED:
            break;
    }
    // A value outside the enum lands here too. The reason is looked up only now, so call this
    // before anything else changes the thread's last error.
    return "could not be read: " + TsSystemReason();
}

// Zero means no error was recorded; the system's own text for it would read like success.
std::string TsSystemReason(DWORD error) {
    return error == 0 ? std::string("the system gave no reason") : TsSystemErrorText(error);
}
