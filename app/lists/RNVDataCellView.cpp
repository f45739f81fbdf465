/*
 * Turns a row's data into a painted cell. configureCellWithData copies the texts, the star and the
 * store link out of the row, the owner hands over the loaded picture through setImage, and paint
 * works from these stored fields without going back to the row. One cell serves many rows, so
 * prepareForReuse has to run before the next configureCellWithData, which switches the store
 * button and the music mark on but not off. The number is set separately through setNumber, as
 * configuring leaves it alone.
 */
#include "app/lists/RNVDataCellView.h"

#include "app/look/RNVColors.h"
#include "app/look/RNVConstants.h"
#include "app/look/RNVImages.h"
#include "crosspromo/CVCrossSelling2.h"
#include "platform/qt/UrlOpener.h"
#include "services/reports/RNVFeedbackManager.h"

#include <QFontMetrics>
#include <QPainter>
#include <QUrl>

#include <algorithm>

namespace {
QString cellText(const std::optional<std::string>& text) {
    return text ? QString::fromStdString(*text) : QString();
}

// A named picture, rendered once per size.
const QImage& cellPicture(const char* name, QSize size) {
    // Shared by every cell and kept until the program ends, with no lock, hence the main thread
    // only. Returning a reference works because a std::map does not move its entries when others
    // are added.
    static std::map<std::pair<std::string, std::pair<int, int>>, QImage> cache;
    auto key = std::make_pair(std::string(name), std::make_pair(size.width(), size.height()));
    auto it = cache.find(key);
    if (it == cache.end()) it = cache.emplace(key, RNVImages::named(QString::fromLatin1(name), size)).first;
    return it->second;
}

// The text is measured with the painter's current font, so the caller must set the font before
// calling this.
void drawElided(QPainter& painter, const QRect& frame, const QString& text, int flags) {
    const QString shown = painter.fontMetrics().elidedText(text, Qt::ElideRight, frame.width());
    painter.drawText(frame, flags | Qt::TextSingleLine, shown);
}
}  // namespace

RNVDataCellView::RNVDataCellView() { setFavorite(false); }

void RNVDataCellView::configureCellWithData(RNVDataCellProtocol& row, bool placeholderRefresh) {
    m_placeholderRefresh = placeholderRefresh;
    m_lastImageURL = cellText(row.displayImageURL());
    setFavorite(row.isFavorite());
    // A missing text clears the field: the previous row's text must not show under this one.
    m_country = cellText(row.displaySubName());
    m_name = cellText(row.displayName());

    // A store link takes precedence over the music mark. The widths keep the name, which starts at
    // x = 75, clear of what stands to its right: 75 + 265 = 340 before the store button at 352, 75
    // + 305 = 380 before the music mark at 382, and 75 + 340 = 415 before the star at 422.
    auto store = row.storeURL();
    if (store) {
        m_nameFrame.setWidth(kNarrowWidth);
        m_countryFrame.setWidth(kNarrowWidth);
        m_downloadOnItunesURL = QString::fromStdString(*store);
        m_downloadVisible = true;
    } else {
        m_countryFrame.setWidth(kNarrowWidth);
        if (row.hasMetadata()) {
            m_musicIDVisible = true;
            m_nameFrame.setWidth(kNameWidthWithMusicID);
        } else {
            m_nameFrame.setWidth(kNameWidth);
        }
    }
}

void RNVDataCellView::setNumber(int number) {
    m_topNumber = QString::number(number);
    m_topNumberVisible = true;
}

void RNVDataCellView::setFavorite(bool favorite) { m_favorite = favorite; }

// Texts and star are left, since configureCellWithData overwrites them. The picture must go,
// because the new row's picture may arrive later and the old one would be painted until then. The
// opacity can stay, as setImage sets it along with the picture.
void RNVDataCellView::prepareForReuse() {
    m_image = QImage();
    m_topNumberVisible = false;
    m_downloadVisible = false;
    m_musicIDVisible = false;
    m_downloadOnItunesURL.clear();
}

bool RNVDataCellView::downloadOnItunes(platform::UrlOpener& opener) {
    if (m_downloadOnItunesURL.isEmpty()) return false;
    const QUrl url(m_downloadOnItunesURL, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // The link comes from the charts answer: only web addresses are handed to the desktop.
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return false;
    if (!opener.open(url)) return false;
    CVCrossSelling2::reachedGoal(CVCrossSelling2GoalStoreLinkFollowed);
    RNVFeedbackManager::sendReportFollowedItunesLink();
    return true;
}

void RNVDataCellView::paint(QPainter& painter) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);

    const QRect picture = imageFrame();
    auto drawPicture = [&](const QImage& image) {
        const QSize fitted = image.size().scaled(picture.size(), Qt::KeepAspectRatio);
        // QRect::center rounds down for even sizes, which the - 1 makes up for: in the 50 x 50
        // frame at (20, 5) the centre is (44, 29), and a 50 x 50 picture moves back by 24 to start
        // at exactly (20, 5).
        painter.drawImage(QRect(picture.center() - QPoint(fitted.width() / 2 - 1, fitted.height() / 2 - 1), fitted),
                          image);
    };
    if (m_placeholderRefresh) {
        // The default picture lies underneath only during the fade; at full opacity it is skipped,
        // so it cannot show through transparent parts of the row's picture.
        if (m_image.isNull() || m_imageOpacity < 1.0) drawPicture(cellPicture("DefaultRadioIcon", picture.size()));
        if (!m_image.isNull()) {
            painter.setOpacity(std::clamp(m_imageOpacity, 0.0, 1.0));
            drawPicture(m_image);
            // The number, texts and buttons use the same painter and would otherwise be drawn as
            // faded as the picture.
            painter.setOpacity(1.0);
        }
    } else if (!m_image.isNull()) {
        drawPicture(m_image);
    }

    if (m_topNumberVisible) {
        QFont font = RNVConstants::defaultFont(14);
        font.setBold(true);
        painter.setFont(font);
        // A soft dark halo keeps the white number readable over any picture.
        QColor shadow(0, 0, 0, 70);
        painter.setPen(shadow);
        // Draws 24 faint copies, one for each offset of up to two pixels except the centre, which
        // is left for the white text. Where copies overlap, the shade gets darker.
        for (int dx = -2; dx <= 2; ++dx)
            for (int dy = -2; dy <= 2; ++dy)
                if (dx || dy) painter.drawText(topNumberFrame().translated(dx, dy), Qt::AlignCenter, m_topNumber);
        painter.setPen(Qt::white);
        painter.drawText(topNumberFrame(), Qt::AlignCenter, m_topNumber);
    }

    painter.setFont(RNVConstants::defaultFont(14));
    painter.setPen(RNVColors::unselectedGray());
    drawElided(painter, m_nameFrame, m_name, Qt::AlignLeft | Qt::AlignVCenter);
    painter.setFont(RNVConstants::defaultFont(11));
    painter.setPen(RNVColors::primaryGray());
    drawElided(painter, m_countryFrame, m_country, Qt::AlignLeft | Qt::AlignTop);

    const QRect star = favButtonFrame();
    const QImage& starImage = cellPicture(m_favorite ? "FavIconAdded" : "FavIconNotAdded", {20, 20});
    painter.drawImage(QRect(star.center() - QPoint(9, 9), QSize(20, 20)), starImage);
    if (m_downloadVisible) {
        const QRect store = downloadOnItunesFrame();
        painter.drawImage(store, cellPicture("downloadOnItunes", store.size()));
    }
    if (m_musicIDVisible) painter.drawImage(musicIDFrame(), cellPicture("musicID", musicIDFrame().size()));
    painter.restore();
}
