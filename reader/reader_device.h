#pragma once

#include <cstdint>
#include <optional>

#include "reader/qdcrlib.h"
#include "reader/reader_identity.h"

// Reset kinds and the library call each one makes.
inline constexpr std::uint8_t RESET_SW = 0x00;
inline constexpr std::uint8_t RESET_ROM = 0x01;
inline constexpr std::uint8_t RESET_DM_ROM = 0x11;
inline constexpr std::uint8_t RESET_DM_FLASH = 0x12;
inline constexpr std::uint8_t RESET_FLASH_CODE0 = 0x21;
inline constexpr std::uint8_t RESET_FLASH_CODE1 = 0x22;

inline constexpr std::uint16_t kRomCodeProductId = 0x0105;
inline constexpr std::uint16_t kUnreadableVersion = 0xFFFF;

// 16-byte status block (QDReadStatus).
struct READER_STATUS {
    std::uint8_t bytes[16];
};
// 32-byte extended status block (QDPpStatus).
struct READER_STATUS_EX {
    std::uint8_t bytes[32];
};

// The system's one view of the card reader; it holds the single library handle.
class CReaderDevice {
  public:
    CReaderDevice() = default;
    CReaderDevice(const CReaderDevice&) = delete;
    CReaderDevice& operator=(const CReaderDevice&) = delete;

    int Open();
    void Close();
    std::uint16_t ReadFirmwareVersion();
    int SwitchToRomCode();
    int Reset(std::uint8_t kind);
    int ResetAndReopen(std::uint8_t kind);

    // Zeroes both blocks, reads the status and, when announced, the extended block.
    // True when every call made succeeded.
    bool ReadStatus(READER_STATUS& status, READER_STATUS_EX& extended);

    QDHANDLE Handle() const { return m_hDevice; }

    // --- Only the reader an update began on (update_guard.cpp). ---
    // How many readers the library finds now: the USB disks that pass Open's reader test,
    // else 1 when QDOpenVktUsbStor finds one. Uses handles of its own; the open one stays.
    int CountReaders();
    // Learns the open reader as the one this update programs; `image` is what it writes.
    void BeginUpdate(const std::uint8_t* image, std::int32_t length);
    // The update has erased its reader's flash; from now on its old firmware cannot run.
    void NoteFlashErased();
    // The new image may be complete from now on, so its reader may run it.
    void NoteImageMayRun();
    // During an update: whether the open reader is the one it began on and the only one
    // attached. When it is another, the trace says "another reader was found" and why, and
    // every later check says so too: no reader is to be touched any more. A reader that does
    // not answer its status read cannot be told; outside an update: kUpdated.
    enum class ReaderCheck { kUpdated, kAnother, kUnanswered };
    ReaderCheck CheckReader();
    // Ends the update's watch; true when another reader was found during it.
    bool EndUpdate();

  private:
    ReaderIdentity ReadIdentity();

    QDHANDLE m_hDevice = 0;
    std::int64_t m_foundAt = kFoundByVktUsbStor;
    std::optional<UpdatedReader> m_update;
};

// The one device object; null before start-up creates it and after its release.
extern CReaderDevice* g_pReaderDevice;

// Frees the device object without calling the library and clears the pointer; a second
// call does nothing.
void ReleaseReaderDevice();
