#pragma once

#include "crosspromo/CVCrossSelling2Action.h"

#include <memory>
#include <optional>
#include <string>

// The full-screen image action: the landscape image is shown; a click on it opens "action_url".
// Threads: the library queue only.
class CVCrossSelling2ActionImage : public CVCrossSelling2Action {
public:
    static std::shared_ptr<CVCrossSelling2ActionImage> imageActionWithSettings(
        const platform::PlistDictionary& settings, std::weak_ptr<CVCrossSelling2ActionDelegate> delegate);
    explicit CVCrossSelling2ActionImage(const platform::PlistDictionary& settings);

    const std::optional<std::string>& portraitImageURL() const { return m_portraitImageURL; }
    const std::optional<std::string>& landscapeImageURL() const { return m_landscapeImageURL; }
    const std::optional<std::string>& actionURL() const { return m_actionURL; }
    const std::optional<std::string>& actionClickedIdentifier() const { return m_actionClickedIdentifier; }
    const std::optional<std::string>& dismissClickedIdentifier() const { return m_dismissClickedIdentifier; }

    // The window was closed by a click on the image / on the close button.
    void didClickImage();
    void didDismissModalWindow();

protected:
    bool canShow() const override { return m_landscapeImageURL.has_value(); }

private:
    std::optional<std::string> m_portraitImageURL;
    std::optional<std::string> m_landscapeImageURL;
    std::optional<std::string> m_actionURL;
    std::optional<std::string> m_actionClickedIdentifier;
    std::optional<std::string> m_dismissClickedIdentifier;
};
