#pragma once

// Where an update of the reader ended.
enum class ReaderUpdateEnd { kUpdated, kOpenFailed, kRomCodeFailed, kFlashFailed };

struct ReaderUpdate {
    ReaderUpdateEnd end = ReaderUpdateEnd::kOpenFailed;
    // Another reader was found during the update: it was left alone, and the update failed
    // whatever `end` says.
    bool anotherReader = false;
};

// The update proper, for a caller that holds the update lock and the termination hold and has
// made sure that one reader is attached: opens the reader, learns it as the one this update
// programs, brings it into its ROM code and programs g_pImageData by Flash_Update. The caller
// closes the reader afterwards, whatever the end.
ReaderUpdate UpdateReader();
