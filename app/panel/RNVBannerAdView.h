#pragma once

#include "data/wrappers/KolmBanner.h"
#include "platform/net/HttpEngine.h"

#include "app/look/RNVCustomViewBase.h"

#include <memory>

class RNVImageView;
class RNMPubManager;
namespace platform {
class UrlOpener;
}

// The banner under the player bar: the banner's picture, and a click that opens its link. The
// picture and the link come from the ad settings, so the picture goes through the image fetch (http
// and https only, capped) and only an http or https link is opened; a click is counted only when
// the link was opened.
//
// Threads: the main (GUI) thread only.
class RNVBannerAdView : public RNVCustomViewBase {
    Q_OBJECT
public:
    RNVBannerAdView(std::shared_ptr<platform::UrlOpener> opener, QWidget* parent = nullptr);
    ~RNVBannerAdView() override;

    // The engine the picture is fetched through; the image fetcher's default engine when unset.
    void setImageEngine(std::shared_ptr<platform::HttpEngine> engine) { m_engine = std::move(engine); }
    void setPubManager(std::weak_ptr<RNMPubManager> manager) { m_pubManager = std::move(manager); }

    void setIsVisible(bool visible);
    bool isVisible() const { return m_isVisible; }

    void loadBanner(const std::shared_ptr<KolmBanner>& banner);
    const std::shared_ptr<KolmBanner>& banner() const { return m_banner; }
    // The image view's click. Answers whether the link was opened (and the click counted).
    bool bannerPressed();

    RNVImageView* imageView() const { return m_imageView; }
    bool isLoadingImage() const { return m_imageLoadingOperation.has_value(); }

private:
    void cancelImageLoad();

    std::shared_ptr<platform::UrlOpener> m_opener;
    std::weak_ptr<RNMPubManager> m_pubManager;
    std::shared_ptr<platform::HttpEngine> m_engine;
    RNVImageView* m_imageView;
    std::optional<platform::HttpRequest> m_imageLoadingOperation;
    std::shared_ptr<KolmBanner> m_banner;
    // Tells a late picture that it belongs to a banner no longer shown.
    std::shared_ptr<int> m_generation = std::make_shared<int>(0);
    bool m_isVisible = false;
};
