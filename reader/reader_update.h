#pragma once

// Where an update of the reader ended.
enum class ReaderUpdateEnd { kUpdated, kOpenFailed, kRomCodeFailed, kFlashFailed };

// The update proper, for a caller that holds the update lock and the termination hold: opens
// the reader, brings it into its ROM code and programs g_pImageData by Flash_Update. The
// caller closes the reader afterwards, whatever the end.
ReaderUpdateEnd UpdateReader();
