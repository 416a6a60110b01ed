#pragma once

#include <cstdint>

#include "reader/message_target.h"

// The firmware image copied from the executable's resource at start-up; read by the flash
// routines, never changed, freed at exit.
extern std::uint8_t* g_pImageData;
extern std::int32_t g_nImageLength;

// The running main dialog in interactive mode (progress goes there); null otherwise.
extern IMessageTarget* g_pMainDlg;
