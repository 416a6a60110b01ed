#pragma once
// windows.h for the dialog's sources, which use the worker's headers as well. The worker's
// message header comes first: its WM_QUIT and WM_USER are constants, and windows.h's macros
// of the same names and values only apply below them. The API's PostMessage and
// PostThreadMessage switches (to their A or W function) are taken back, since here those are
// the names of the message target's and the worker's own operations; the dialog calls the API
// by its W names.
#include "reader/messages.h"

#include <windows.h>

#include <commctrl.h>

#undef PostMessage
#undef PostThreadMessage
