/*
 * Shows one banner at a time: loadBanner drops the previous picture and starts fetching the new
 * one, and a click opens the banner's link and then reports it. A generation counter shared with
 * the fetch callbacks decides whether an arriving picture still belongs to the current banner.
 */
#include "app/panel/RNVBannerAdView.h"

#include "app/look/RNVImageView.h"
#include "platform/foundation/Log.h"
#include "platform/qt/ImageViewFetch.h"
#include "platform/qt/UrlOpener.h"
#include "services/remote/RNMPubManager.h"

#include <QPointer>
#include <QUrl>
#include <QVBoxLayout>

namespace {
// Banner links come from the ad settings: only web pages are opened for them.
bool bannerLinkIsWebPage(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}
}  // namespace

RNVBannerAdView::RNVBannerAdView(std::shared_ptr<platform::UrlOpener> opener, QWidget* parent)
    : RNVCustomViewBase(parent), m_opener(std::move(opener)) {
    setObjectName(QStringLiteral("bannerAdView"));
    auto* layout = new QVBoxLayout(view());
    layout->setContentsMargins(0, 0, 0, 0);
    m_imageView = new RNVImageView(view());
    m_imageView->setCursor(Qt::PointingHandCursor);
    layout->addWidget(m_imageView);
    connect(m_imageView, &RNVImageView::clicked, this, [this] { bannerPressed(); });
    setIsVisible(false);
}

RNVBannerAdView::~RNVBannerAdView() {
    cancelImageLoad();
    m_imageView->setImage(QImage());
}

// The flag holds what was last asked for, so isVisible() can answer true while the enclosing
// window is hidden.
void RNVBannerAdView::setIsVisible(bool visible) {
    m_isVisible = visible;
    view()->setVisible(visible);
}

void RNVBannerAdView::cancelImageLoad() {
    // Raising the generation first makes a callback that still arrives after the cancel fail its
    // comparison.
    ++*m_generation;
    if (m_imageLoadingOperation) m_imageLoadingOperation->cancel();
    m_imageLoadingOperation.reset();
}

// A null banner is accepted: the view is shown empty and clicks do nothing.
void RNVBannerAdView::loadBanner(const std::shared_ptr<KolmBanner>& banner) {
    cancelImageLoad();
    setIsVisible(true);
    m_banner = banner;
    m_imageView->setImage(QImage());
    const QString url = banner && banner->imageURL() ? QString::fromStdString(*banner->imageURL()) : QString();
    QPointer<RNVBannerAdView> self(this);
    const int generation = *m_generation;
    // The callback holds the counter weakly, so it cannot outlive the view through it; a failed
    // lock means the view is gone.
    std::weak_ptr<int> generations = m_generation;
    m_imageLoadingOperation = platform::ImageViewFetch::fetch(
        url,
        [self, generation, generations](const QImage& image) {
            auto current = generations.lock();
            if (!self || !current || *current != generation) return;
            self->m_imageLoadingOperation.reset();
            // A failed load leaves the banner empty.
            if (!image.isNull()) self->m_imageView->setImage(image);
        },
        m_engine);
    // A request with an empty URL counts as no load, so isLoadingImage() does not stay true for
    // it.
    if (m_imageLoadingOperation && m_imageLoadingOperation->url().empty()) m_imageLoadingOperation.reset();
}

bool RNVBannerAdView::bannerPressed() {
    if (!m_banner || !m_banner->link()) return false;
    const QUrl url(QString::fromStdString(*m_banner->link()), QUrl::StrictMode);
    if (!bannerLinkIsWebPage(url)) {
        // Only the scheme is logged, cut to 16 characters because the link is outside input.
        platform::Log::info("RNVBannerAdView: not opening a banner link with scheme \"%s\"",
                            url.scheme().left(16).toUtf8().constData());
        return false;
    }
    // Opening comes before reporting, so a link that failed to open is never counted. The result
    // stays true even when the manager is gone and nothing is reported.
    if (!m_opener || !m_opener->open(url)) return false;
    if (auto manager = m_pubManager.lock()) manager->reportBannerClick(m_banner);
    return true;
}
