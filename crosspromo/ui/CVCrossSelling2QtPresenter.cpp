#include "crosspromo/ui/CVCrossSelling2QtPresenter.h"
#include "crosspromo/ui/CVCrossSelling2Windows.h"

#include "crosspromo/CVCrossSelling2Log.h"
#include "crosspromo/ui/CVCrossSelling2ImageLayout.h"
#include "crosspromo/ui/CVCrossSelling2ImageLookup.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Url.h"
#include "platform/qt/UrlOpener.h"

#include <QBuffer>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QImageReader>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

#include <map>

namespace {

// A picture that reports a click; the image and the close button of the image window.
class CVCrossSelling2ClickableImageView : public QLabel {
public:
    CVCrossSelling2ClickableImageView(QWidget* parent, std::function<void()> action)
        : QLabel(parent), m_action(std::move(action)) {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_action) {
            auto action = m_action;
            action();
            return;
        }
        QLabel::mouseReleaseEvent(event);
    }

private:
    std::function<void()> m_action;
};

// The full-screen image window. Closed by the window manager (its close key or a close request),
// it answers like its close button, so the action is not left showing for the rest of the run.
class CVCrossSelling2Window : public QWidget {
public:
    CVCrossSelling2Window(std::function<void()> onWindowManagerClose)
        : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
          m_onWindowManagerClose(std::move(onWindowManagerClose)) {}

    // Closes the window with the answer of one of its views; the first answer is the only one.
    void answer(const std::function<void()>& report) {
        if (m_answered) return;
        m_answered = true;
        close();
        report();
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        QWidget::closeEvent(event);
        if (m_answered) return;
        m_answered = true;
        if (m_onWindowManagerClose) m_onWindowManagerClose();
    }

private:
    std::function<void()> m_onWindowManagerClose;
    bool m_answered = false;
};

QString qtText(const std::optional<std::string>& text) { return QString::fromStdString(text.value_or(std::string())); }

}  // namespace

std::shared_ptr<CVCrossSelling2QtPresenter> CVCrossSelling2QtPresenter::create(
    std::shared_ptr<platform::SerialQueue> libraryQueue, Options options) {
    return std::make_shared<CVCrossSelling2QtPresenter>(std::move(libraryQueue), options);
}

CVCrossSelling2QtPresenter::CVCrossSelling2QtPresenter(std::shared_ptr<platform::SerialQueue> libraryQueue,
                                                       Options options)
    : m_libraryQueue(std::move(libraryQueue)),
      m_imageQueue(platform::SerialQueue::create("com.corvanta.cs2.image")),
      m_options(options) {
    cvcs2::gateQueue(m_imageQueue);
    platform::HttpEngine::Options engineOptions;
    engineOptions.queue = m_imageQueue;
    engineOptions.bodyCap = m_options.imageSizeCap;
    engineOptions.connectTimeout = m_options.imageTimeout;
    engineOptions.lowSpeedLimit = 1;
    engineOptions.lowSpeedTime = std::chrono::duration_cast<std::chrono::seconds>(m_options.imageTimeout);
    if (engineOptions.lowSpeedTime.count() < 1) engineOptions.lowSpeedTime = std::chrono::seconds(1);
    m_imageEngine = platform::HttpEngine::create("", engineOptions);
}

void CVCrossSelling2QtPresenter::present(const std::shared_ptr<CVCrossSelling2Action>& action) {
    if (auto alert = std::dynamic_pointer_cast<CVCrossSelling2ActionSystem>(action)) presentAlert(alert);
    if (auto image = std::dynamic_pointer_cast<CVCrossSelling2ActionImage>(action)) presentImage(image);
}

void CVCrossSelling2QtPresenter::presentAlert(const std::shared_ptr<CVCrossSelling2ActionSystem>& action) {
    // Everything the box shows is read here, on the library queue that owns the action.
    const QString title = qtText(action->title());
    const QString message = qtText(action->message());
    std::vector<std::pair<QString, std::size_t>> buttons;
    for (std::size_t index : action->alertButtonIndices()) {
        buttons.emplace_back(QString::fromStdString(CVCrossSelling2ActionSystem::messageForButton(action->buttons()[index])),
                             index);
    }
    auto queue = m_libraryQueue;
    // A tray program has no moment when its main window becomes key: the alert shows at once.
    cvcs2::onMainQueue([action, title, message, buttons, queue] {
        auto* box = new QMessageBox(QMessageBox::Warning, title, title);
        box->setObjectName(kAlertName);
        box->setTextFormat(Qt::PlainText);
        box->setInformativeText(message);
        if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
            informative->setTextFormat(Qt::PlainText);
        }
        // One role for every button keeps them in the order given on every desktop style; the
        // pressed one is mapped back to its entry.
        auto mapping = std::make_shared<std::map<QAbstractButton*, std::size_t>>();
        for (const auto& [text, index] : buttons) (*mapping)[box->addButton(text, QMessageBox::AcceptRole)] = index;
        box->setWindowModality(Qt::ApplicationModal);
        box->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(box, &QMessageBox::buttonClicked, box, [action, mapping, queue](QAbstractButton* button) {
            auto found = mapping->find(button);
            if (found == mapping->end()) return;
            const std::size_t index = found->second;
            queue->async([action, index] { action->clickedButtonAtIndex(index); });
        });
        box->show();
        box->raise();
        box->activateWindow();
    });
}

void CVCrossSelling2QtPresenter::presentImage(const std::shared_ptr<CVCrossSelling2ActionImage>& action) {
    const std::string url = action->landscapeImageURL().value_or(std::string());
    // Only web images; anything else shows nothing and the action stays executing.
    auto parsed = platform::Url::parse(url);
    if (!parsed || !parsed->isHttp()) return;
    {
        std::lock_guard lock(m_cacheMutex);
        if (m_cachedUrl == url && !m_cachedImage.isNull()) {
            QImage image = m_cachedImage;
            auto self = shared_from_this();
            cvcs2::onMainQueue([self, action, image] { self->showImageInMainThread(action, image); });
            return;
        }
    }
    std::weak_ptr<CVCrossSelling2QtPresenter> weakSelf = weak_from_this();
    m_imageEngine->getUrl(
        url,
        [weakSelf, action, url](const platform::HttpResponse& response) {
            if (auto self = weakSelf.lock()) self->imageArrived(action, url, response.body);
        },
        [url](const platform::Error& error, const platform::HttpResponse&) {
            if (cvcs2::isLogEnabled()) {
                platform::Log::info("%s [%s:%d] Image %s failed: %s", __func__, __FILE_NAME__, __LINE__, url.c_str(),
                                    error.fullDescription().c_str());
            }
        });
}

void CVCrossSelling2QtPresenter::imageArrived(const std::shared_ptr<CVCrossSelling2ActionImage>& action,
                                              const std::string& url, const std::string& bytes) {
    QByteArray data(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAllocationLimit(m_options.decoderAllocationLimitMiB);
    QImage image = reader.read();
    if (image.isNull()) return;  // not shown; the next start tries again
    {
        std::lock_guard lock(m_cacheMutex);
        m_cachedUrl = url;
        m_cachedImage = image;
    }
    auto self = shared_from_this();
    cvcs2::onMainQueue([self, action, image] { self->showImageInMainThread(action, image); });
}

void CVCrossSelling2QtPresenter::showImageInMainThread(const std::shared_ptr<CVCrossSelling2ActionImage>& action,
                                                       const QImage& image) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect screenFrame = screen->geometry();
    const QImage closeImage = CVCrossSelling2BundleImageNamed(QStringLiteral("close_dialog"));
    const auto layout = CVCrossSelling2ImageLayout::compute(screenFrame.size(), image.size(), closeImage.size());

    auto queue = m_libraryQueue;
    auto* window = new CVCrossSelling2Window([action, queue] { queue->async([action] { action->didDismissModalWindow(); }); });
    window->setObjectName(kImageWindowName);
    window->setAttribute(Qt::WA_TranslucentBackground);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowModality(Qt::ApplicationModal);
    window->setGeometry(screenFrame);

    auto* imageView = new CVCrossSelling2ClickableImageView(window, [window, action, queue] {
        window->answer([action, queue] { queue->async([action] { action->didClickImage(); }); });
    });
    imageView->setObjectName(kImageViewName);
    imageView->setGeometry(layout.imageFrame.toRect());
    imageView->setPixmap(QPixmap::fromImage(
        image.scaled(layout.imageFrame.size().toSize(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));

    auto* closeView = new CVCrossSelling2ClickableImageView(window, [window, action, queue] {
        window->answer([action, queue] { queue->async([action] { action->didDismissModalWindow(); }); });
    });
    closeView->setObjectName(kCloseButtonName);
    closeView->setGeometry(layout.closeFrame.toRect());
    closeView->setPixmap(QPixmap::fromImage(closeImage));

    window->show();
    window->raise();
    window->activateWindow();
}

void CVCrossSelling2DesktopURLOpener::openURL(const std::string& url) {
    cvcs2::onMainQueue([url] {
        platform::DesktopUrlOpener opener;
        opener.open(QUrl(QString::fromStdString(url)));
    });
}

bool CVCrossSelling2HasNeededImages() { return CVCrossSelling2BundleImageReadable(QStringLiteral("close_dialog")); }

std::shared_ptr<CVCrossSelling2ActionPresenter> CVCrossSelling2MakeWindowPresenter(
    std::shared_ptr<platform::SerialQueue> libraryQueue) {
    return CVCrossSelling2QtPresenter::create(std::move(libraryQueue));
}

std::string CVCrossSelling2HostVersion() { return QCoreApplication::applicationVersion().toStdString(); }

std::shared_ptr<CVCrossSelling2URLOpener> CVCrossSelling2MakeDesktopURLOpener() {
    return std::make_shared<CVCrossSelling2DesktopURLOpener>();
}
