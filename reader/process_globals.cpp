/*
 * Defines the shared image and dialog pointers, null until assigned.
 */
#include "reader/process_globals.h"

std::uint8_t* g_pImageData = nullptr;
std::int32_t g_nImageLength = 0;
IMessageTarget* g_pMainDlg = nullptr;
