#pragma once

#include "crosspromo/CVCrossSelling2Action.h"
#include "platform/dispatch/SerialQueue.h"

#include <memory>
#include <string>

// The Qt-free face of the library's windows, for the start request.

// The library's "close_dialog" image can be found (the library cannot show its image window
// without it). Threads: any.
bool CVCrossSelling2HasNeededImages();
// The alert and image presenter on the program's Qt application, answering on the library queue.
std::shared_ptr<CVCrossSelling2ActionPresenter> CVCrossSelling2MakeWindowPresenter(
    std::shared_ptr<platform::SerialQueue> libraryQueue);
// The version the program declared for its Qt application; empty when it declared none.
// Threads: the main thread.
std::string CVCrossSelling2HostVersion();
// Opens web addresses with the desktop's handler.
std::shared_ptr<CVCrossSelling2URLOpener> CVCrossSelling2MakeDesktopURLOpener();
// When the program installed no main-queue run loop, installs one on the Qt event loop of the
// calling thread (the thread of the program's Qt application object). Threads: the main thread.
void CVCrossSelling2InstallMainThreadHopIfNeeded();
