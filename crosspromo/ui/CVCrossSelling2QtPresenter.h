#pragma once

#include "crosspromo/CVCrossSelling2ActionImage.h"
#include "crosspromo/CVCrossSelling2ActionSystem.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/net/HttpEngine.h"

#include <QImage>

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

// Shows the server's actions with Qt Widgets of the program's application object: the alert as an
// application-modal message box, the image as a frameless full-screen window on top. Widgets are
// made and answered on the main thread (through the main queue); every answer hops back to the
// library queue. The image is fetched and decoded on a queue of its own, so pings go on meanwhile.
//
// Threads: present() on the library queue; the widgets on the main thread; the image fetch on the
// image queue. m_cachedUrl and m_cachedImage are guarded by m_cacheMutex; the rest is set once.
class CVCrossSelling2QtPresenter : public CVCrossSelling2ActionPresenter,
                                   public std::enable_shared_from_this<CVCrossSelling2QtPresenter> {
public:
    struct Options {
        std::size_t imageSizeCap = 10u << 20;
        std::chrono::milliseconds imageTimeout{20000};
        // Largest decoded image, in MiB of pixels.
        int decoderAllocationLimitMiB = 128;
    };

    static std::shared_ptr<CVCrossSelling2QtPresenter> create(std::shared_ptr<platform::SerialQueue> libraryQueue,
                                                              Options options);
    static std::shared_ptr<CVCrossSelling2QtPresenter> create(std::shared_ptr<platform::SerialQueue> libraryQueue) {
        return create(std::move(libraryQueue), Options());
    }

    void present(const std::shared_ptr<CVCrossSelling2Action>& action) override;

    // Object names the widgets carry (tests find them by these).
    static constexpr const char* kAlertName = "CVCrossSelling2AlertView";
    static constexpr const char* kImageWindowName = "CVCrossSelling2Window";
    static constexpr const char* kImageViewName = "CVCrossSelling2ClickableImageView";
    static constexpr const char* kCloseButtonName = "close_dialog";

    CVCrossSelling2QtPresenter(std::shared_ptr<platform::SerialQueue> libraryQueue, Options options);

private:
    void presentAlert(const std::shared_ptr<CVCrossSelling2ActionSystem>& action);
    void presentImage(const std::shared_ptr<CVCrossSelling2ActionImage>& action);
    void imageArrived(const std::shared_ptr<CVCrossSelling2ActionImage>& action, const std::string& url,
                      const std::string& bytes);
    void showImageInMainThread(const std::shared_ptr<CVCrossSelling2ActionImage>& action, const QImage& image);

    std::shared_ptr<platform::SerialQueue> m_libraryQueue;
    std::shared_ptr<platform::SerialQueue> m_imageQueue;
    std::shared_ptr<platform::HttpEngine> m_imageEngine;
    Options m_options;
    std::mutex m_cacheMutex;
    std::string m_cachedUrl;
    QImage m_cachedImage;
};

// Opens the actions' web addresses with the desktop's handler, on the main thread.
class CVCrossSelling2DesktopURLOpener : public CVCrossSelling2URLOpener {
public:
    void openURL(const std::string& url) override;
};
