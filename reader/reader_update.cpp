/*
 * Takes the reader through open, switch and flash, stopping at the first step that returns 0;
 * `end` then tells which step that was.
 */
#include "reader/reader_update.h"

#include "reader/flash_update.h"
#include "reader/process_globals.h"
#include "reader/reader_device.h"

ReaderUpdate UpdateReader() {
    ReaderUpdate update;
    if (g_pReaderDevice == nullptr || g_pReaderDevice->Open() == 0) {
        return update;
    }
    g_pReaderDevice->BeginUpdate(g_pImageData, g_nImageLength);
    if (g_pReaderDevice->SwitchToRomCode() == 0) {
        update.end = ReaderUpdateEnd::kRomCodeFailed;
    } else {
        update.end = Flash_Update(g_nImageLength) != 0 ? ReaderUpdateEnd::kUpdated
                                                       : ReaderUpdateEnd::kFlashFailed;
    }
    // Runs after a failed switch or flash too, so BeginUpdate is matched on both paths.
    update.anotherReader = g_pReaderDevice->EndUpdate();
    return update;
}
