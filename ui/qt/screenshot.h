#pragma once

#include <QImage>

// The upgrade dialog as a person sees it once a reader of version 1140 was found, drawn
// without a reader or a worker. Needs a running application object.
QImage RenderDialogScreenshot();
