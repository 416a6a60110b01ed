/*
 * Takes one snapshot of the attached reader, opening and closing the device around it. Without a
 * device object, or when the open fails, the defaults stand and report no reader.
 */
#include "app/ctl/reader_state.h"

#include "reader/process_globals.h"
#include "reader/reader_device.h"
#include "reader/reader_library.h"

namespace ctl {

ReaderState LookAtReader() {
    ReaderState state;
    if (g_pReaderDevice == nullptr) {
        return state;
    }
    state.present = g_pReaderDevice->Open() != 0;
    if (state.present) {
        READER_STATUS status;
        READER_STATUS_EX extended;
        state.statusRead = g_pReaderDevice->ReadStatus(status, extended);
        // High byte first: 0x12 and 0x34 give 0x1234.
        std::uint32_t productId =
            static_cast<std::uint32_t>(status.bytes[2] << 8 | status.bytes[3]);
        // As the switch into ROM code learns it: without a valid ID in the status, from the
        // Dm call.
        if ((status.bytes[14] & 0x01) == 0) {
            Library().QDDmGetPID(g_pReaderDevice->Handle(), &productId);
        }
        state.productId = static_cast<std::uint16_t>(productId);
        state.version = static_cast<std::uint16_t>(status.bytes[7] << 8 | status.bytes[8]);
        // Judged only after the Dm call may have replaced the ID.
        state.romCode = state.productId == kRomCodeProductId;
        state.scheme = ChooseFlashScheme(status, extended);
    }
    // Reached after a failed open too.
    g_pReaderDevice->Close();
    return state;
}

}  // namespace ctl
