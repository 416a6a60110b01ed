#include "reader/reader_update.h"

#include "reader/flash_update.h"
#include "reader/process_globals.h"
#include "reader/reader_device.h"

ReaderUpdateEnd UpdateReader() {
    if (g_pReaderDevice == nullptr || g_pReaderDevice->Open() == 0) {
        return ReaderUpdateEnd::kOpenFailed;
    }
    if (g_pReaderDevice->SwitchToRomCode() == 0) {
        return ReaderUpdateEnd::kRomCodeFailed;
    }
    return Flash_Update(g_nImageLength) != 0 ? ReaderUpdateEnd::kUpdated
                                             : ReaderUpdateEnd::kFlashFailed;
}
