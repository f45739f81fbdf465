/*
 * Adapts a KolmTop to the row interface by asking the song afresh for its id, texts and links at
 * every call, so setTop changes what the row answers without a separate refresh.
 */
#pragma once

#include "data/wrappers/KolmTop.h"
#include "services/RNVDataCellProtocol.h"

#include <memory>

// A chart-song row; it plays the song's preview.
//
// Threads: the main thread only.
class RNVDataCellTop : public RNVDataCellProtocol {
public:
    static std::shared_ptr<RNVDataCellTop> cellWithKolmTop(std::shared_ptr<KolmTop> top);
    explicit RNVDataCellTop(std::shared_ptr<KolmTop> top) : m_top(std::move(top)) {}

    const std::shared_ptr<KolmTop>& top() const { return m_top; }
    void setTop(std::shared_ptr<KolmTop> top) { m_top = std::move(top); }
    bool isRegisterable() const { return m_isRegisterable; }
    void setIsRegisterable(bool isRegisterable) { m_isRegisterable = isRegisterable; }

    // The song's objectID as a 32-bit integer; 0 without one.
    int32_t cellID() override;
    std::optional<std::string> displayName() override;
    std::optional<std::string> displaySubName() override;
    std::optional<std::string> displayImageURL() override;
    std::optional<std::string> streamURL() override;
    std::optional<std::string> storeURL() override;
    // A fixed value, as a chart row holds no stream list to take an id from; a station row answers
    // 0 while its streams are unread.
    int32_t streamIdentifier() override { return -1; }
    bool isFavorite() override;
    bool isRegistarable() override { return m_isRegisterable; }
    bool hasMetadata() override { return false; }
    bool canComplete() override { return true; }

private:
    std::shared_ptr<KolmTop> m_top;
    // Not derived from the song: it stays false until setIsRegisterable is called, whereas a
    // station row asks its radio each time.
    bool m_isRegisterable = false;
};
