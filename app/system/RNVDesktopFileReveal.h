#pragma once

#include "platform/qt/FileRevealer.h"
#include "services/playback/RNVFileReveal.h"

#include <memory>

// The program's file reveal for the stream manager: the recorded files' URLs as local paths, all
// shown in one file-manager call.
//
// Threads: the main thread.
class RNVDesktopFileReveal : public RNVFileReveal {
public:
    RNVDesktopFileReveal();
    // Over another revealer (tests record what would be shown).
    explicit RNVDesktopFileReveal(std::shared_ptr<platform::FileRevealer> revealer);

    void activateFileViewerSelectingURLs(const std::vector<platform::Url>& urls) override;

private:
    std::shared_ptr<platform::FileRevealer> m_revealer;
};
