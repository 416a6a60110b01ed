// Identifiers of the upgrade dialog's resources and controls, shared by the resource script
// and the code (the resource compiler reads only its #define lines).
#pragma once

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_UPGRADE_DIALOG 102
#define IDR_MAINFRAME 128

#define IDC_START 1000
#define IDC_PROGRESS 1001

// The About entry of the system menu; system commands keep the low four bits free.
#define IDM_ABOUTBOX 0x0010

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
