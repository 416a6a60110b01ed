#pragma once

// Copies the firmware image that the executable carries (resource "BIN" 136) into the
// process's image buffer, g_pImageData and g_nImageLength. False, with nothing copied, where
// the executable carries none: a missing resource reads as an empty one.
bool CopyEmbeddedImage();
