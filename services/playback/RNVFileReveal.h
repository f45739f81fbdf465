#pragma once

#include "platform/foundation/Url.h"

#include <vector>

// Shows files in the desktop's file manager. The application supplies it (the services layer has
// no desktop access of its own); tests use a recording one.
// Threads: the main thread.
class RNVFileReveal {
public:
    virtual ~RNVFileReveal() = default;
    virtual void activateFileViewerSelectingURLs(const std::vector<platform::Url>& urls) = 0;
};
