#pragma once

#include <cstdint>

#include "reader/qdcrlib.h"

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

  private:
    QDHANDLE m_hDevice = 0;
};

// The one device object; null before start-up creates it and after its release.
extern CReaderDevice* g_pReaderDevice;

// Frees the device object without calling the library and clears the pointer; a second
// call does nothing.
void ReleaseReaderDevice();
