#pragma once

class CVelquinDlg;

// Qt ends the process with exit(1) when it loses its display: the X server or the Wayland
// compositor died, as at a log-out or a crash of the display server. An update may be under
// way on the dialog's worker then, and cutting it off would leave the reader without its
// firmware. While a dialog is set here, such an exit first lets the worker finish what it
// was asked to do (the update and any request queued before the exit), ends it, and carries
// out a request to end the process that the update held back; only then does the process
// end. Standard error says why it waits.
//
// Set the dialog once it exists (its widgets and the worker's library loaded), so that the
// exit handler runs before the destruction of everything the worker still uses; clear it
// (nullptr) before the dialog is destroyed.
void WaitForUpdateAtExit(CVelquinDlg* dialog);
