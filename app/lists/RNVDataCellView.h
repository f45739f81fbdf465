#pragma once

#include "services/RNVDataCellProtocol.h"

#include <QImage>
#include <QRect>
#include <QString>

class QPainter;
namespace platform {
class UrlOpener;
}

// What one list row shows: the cell of a station or chart row, painted by the list's delegate.
// The delegate keeps one cell and configures it for each row it paints, the way a reused cell is
// configured for a new row. Frames are in the row's coordinates (y down, row 60 high).
//
// Threads: the main thread only.
class RNVDataCellView {
public:
    static constexpr int kRowHeight = 60;
    static constexpr int kHeaderHeight = 23;
    static constexpr int kNameWidth = 340;
    static constexpr int kNameWidthWithMusicID = 305;
    static constexpr int kNarrowWidth = 265;

    static QRect imageFrame() { return {20, 5, 50, 50}; }
    static QRect favButtonFrame() { return {422, 16, 30, 30}; }
    static QRect downloadOnItunesFrame() { return {favButtonFrame().x() - 70, 21, 60, 20}; }
    static QRect musicIDFrame() { return {favButtonFrame().x() - 40, 15, 30, 30}; }
    static QRect topNumberFrame() { return {20, 10, 50, 20}; }
    // The almost invisible play button for assistive technologies.
    static QRect voiceoverPlayButtonFrame() { return {454, 30, 1, 1}; }
    // The text frame of a section header row.
    static QRect headerTextFrame() { return {20, 3, 415, 17}; }

    RNVDataCellView();

    // Texts, star, store link and widths of the row; the picture URL is kept in lastImageURL for
    // the owner to load. With the placeholder flag the default picture shows until the row's
    // picture has faded in over it; without it (while a search is typed) nothing shows until the
    // picture is there, and it comes without a fade. A row without a second line (or name) shows none: nothing of the row
    // painted before stays.
    void configureCellWithData(RNVDataCellProtocol& row, bool placeholderRefresh);
    void setNumber(int number);
    void setFavorite(bool favorite);
    bool isFavorite() const { return m_favorite; }
    // Before the cell shows another row.
    void prepareForReuse();
    // The row's picture once loaded, and how far it has faded in (0 to 1).
    void setImage(const QImage& image, double opacity = 1.0) {
        m_image = image;
        m_imageOpacity = opacity;
    }

    // Opens the store link when there is one and it is http or https; the goal and the analytics
    // report go out only when the link was actually opened.
    bool downloadOnItunes(platform::UrlOpener& opener);

    // The cell's content, with its top-left at the painter's origin.
    void paint(QPainter& painter) const;

    const QString& name() const { return m_name; }
    const QString& countryText() const { return m_country; }
    const QRect& nameFrame() const { return m_nameFrame; }
    const QRect& countryFrame() const { return m_countryFrame; }
    bool isTopNumberVisible() const { return m_topNumberVisible; }
    const QString& topNumberText() const { return m_topNumber; }
    bool isDownloadOnItunesVisible() const { return m_downloadVisible; }
    const QString& downloadOnItunesURL() const { return m_downloadOnItunesURL; }
    bool isMusicIDVisible() const { return m_musicIDVisible; }
    const QString& lastImageURL() const { return m_lastImageURL; }
    bool placeholderRefresh() const { return m_placeholderRefresh; }

private:
    QString m_name;
    QString m_country;
    QRect m_nameFrame{75, 12, kNameWidth, 22};
    QRect m_countryFrame{75, 30, kNameWidth, 22};
    bool m_favorite = false;
    bool m_topNumberVisible = false;
    QString m_topNumber;
    bool m_downloadVisible = false;
    QString m_downloadOnItunesURL;
    bool m_musicIDVisible = false;
    QString m_lastImageURL;
    bool m_placeholderRefresh = true;
    QImage m_image;
    double m_imageOpacity = 1.0;
};
