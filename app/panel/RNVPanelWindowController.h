#pragma once

#include "data/wrappers/KolmBanner.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QPropertyAnimation;
class QTimer;
class QWidget;
class RNMPubManager;
class RNVAdMessageView;
class RNVAnalyticsPage;
class RNVBannerAdView;
class RNVPanel;
class RNVStartupView;
namespace platform {
class HttpEngine;
class UrlOpener;
}

// What the panel controller provides to its window.
class RNVPanelWindowDelegate {
public:
    virtual ~RNVPanelWindowDelegate() = default;
    // The controller's content container: fills the window and takes the focus after opening.
    virtual QWidget* contentContainerView() = 0;
    // The status item's frame on the screen (y-down); nullopt when there is no status item.
    virtual std::optional<QRect> statusItemFrameOnScreen() = 0;
    virtual void setStatusItemHighlighted(bool highlighted) = 0;
    // The stream manager's currentPlayerStatus.
    virtual int currentPlayerStatus() = 0;
    // Selects the first row and plays it.
    virtual void playFirstRadio() = 0;
    // Turns start at login on or off.
    virtual void setStartAtLogin(bool start) = 0;
    // The feedback mail of the rating prompt.
    virtual void sendFeedback() {}
    // The available area of the screen the status item is on; the primary screen's when none.
    virtual QRect screenRectFor(const QRect& item);
};

// The views of the panel's content that the two layouts place; any may be missing.
struct RNVPanelLayoutViews {
    QWidget* rootBackgroundView = nullptr;
    QLabel* backgroundImage = nullptr;
    QWidget* topView = nullptr;
    QWidget* tableViewContent = nullptr;
    QWidget* playerView = nullptr;
};

// The window side of the panel controller: the drop-down panel window (opening under the status
// item, closing, the two layouts), the banner, the conversion pop-up, the first-run window and the
// rating prompt's handlers, and the analytics page (a page view each time the panel opens, and the
// feedback manager's events). The pop-up and the first-run window are overlays inside the panel, so
// the panel stays the one active window. The controller holds one, hands it its layout views, and
// passes on the ad manager's loadBanner and its own play and stop steps (startAdTimer,
// displayAdMessageFromPlay, stopAdTimer); the status item's click comes in as tooglePanelState.
//
// Threads: the main (GUI) thread only; the timers fire there.
class RNVPanelWindowController : public QObject {
    Q_OBJECT
public:
    static constexpr int kPanelWidth = 482;
    static constexpr int kSmallHeight = 509;
    static constexpr int kLargeHeight = 586;
    static constexpr int kAnimationMilliseconds = 200;
    // A status item click this soon after the panel closed on losing activation is the click that
    // took the activation away: it must not open the panel again.
    static constexpr int kToggleGuardMilliseconds = 400;
    static constexpr const char* kOpenPanelPage = "/open_panel";

    RNVPanelWindowController(RNVPanelWindowDelegate& delegate, std::weak_ptr<RNMPubManager> pubManager,
                             std::shared_ptr<platform::UrlOpener> opener, QObject* parent = nullptr);
    ~RNVPanelWindowController() override;

    // Tests: the process-wide first-call flag of setActivated and the play counter start afresh.
    static void resetProcessStateForTesting();
    static int playCounter();

    // Where the panel of that size goes for the status item: centred under it, or above it when the
    // item is in the lower half of the screen, and kept inside the screen.
    static QRect panelFrame(const QRect& item, int height, const QRect& screen);
    // The listening-time line for that many seconds of listening.
    static QString youHaveListenedMessage(double seconds);
    static QString youHaveListenedMessage();

    RNVPanel* window() const { return m_window.get(); }
    RNVBannerAdView* bannerAdView() const { return m_bannerAdView; }
    RNVAdMessageView* adMessagePanel() const { return m_adMessagePanel; }
    RNVStartupView* startupPanel() const { return m_startupPanel; }
    QWidget* appRaterPanel() const { return m_appRaterPanel; }
    QTimer* adTimer() const { return m_adTimer; }
    RNVAnalyticsPage* analyticsPage() const { return m_analyticsPage.get(); }
    void setImageEngine(std::shared_ptr<platform::HttpEngine> engine);
    void setLayoutViews(const RNVPanelLayoutViews& views);

    bool isActivated() const { return m_activated; }
    void setActivated(bool activated);
    // A click on the status item: opens or closes, unless the click is what just closed the panel.
    void tooglePanelState();
    // Whether a status item click now must be ignored because it took the activation away (and the
    // panel closed); answers it once.
    bool consumeDeactivationClose();
    void openPanel();
    void closePanel();
    void resizePanel();

    bool bannersVisible() const { return m_bannersVisible; }
    int panelHeight() const { return m_bannersVisible ? kLargeHeight : kSmallHeight; }
    void setBannersVisible(bool visible);
    void loadBanner(const std::shared_ptr<KolmBanner>& banner);

    void startAdTimer();
    void stopAdTimer();
    void displayAdMessageFromTimer();
    void displayAdMessageFromPlay();
    void displayAndConfigureAdMessageWindow();
    void centerAdMessage();
    void hideAdMessage();
    void removeAdMessage();
    bool isAdMessagePanelOpen() const;
    bool adMessagePanelActive() const { return m_adMessagePanelActive; }
    // Answers whether the address was opened.
    bool adActionPressed();
    void adLaterPressed();

    void displayAndConfigureStartupWindow();
    void startupPressed();
    // fromButton false: a later launch only removes the window.
    void configureLaterPressed(bool fromButton);

    void displayAndConfigureAppRater();
    void ratingPressed();
    void rateLaterPressed();
    void neverShowRatePressed();
    void sendEmailViaAppRater();
    void removeAppRater();

    void windowDidResignKey();
    void windowWillClose();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QRect statusRect() const;
    QRect targetFrame(int height) const;
    void applyLayout();
    void placeOverlays();
    void stopWindowAnimations();
    void animateWindow(const QRect& frame, double opacity, std::function<void()> done);

    RNVPanelWindowDelegate& m_delegate;
    std::weak_ptr<RNMPubManager> m_pubManager;
    std::shared_ptr<platform::UrlOpener> m_opener;
    std::unique_ptr<RNVPanel> m_window;
    RNVPanelLayoutViews m_views;
    std::unique_ptr<RNVAnalyticsPage> m_analyticsPage;
    // Lives in the controller's content, which may go first.
    QPointer<RNVBannerAdView> m_bannerAdView;
    RNVAdMessageView* m_adMessagePanel = nullptr;
    QPointer<RNVStartupView> m_startupPanel;
    QPointer<QWidget> m_appRaterPanel;
    QTimer* m_adTimer = nullptr;
    QTimer* m_orderOutTimer;
    QTimer* m_focusTimer;
    QPointer<QPropertyAnimation> m_geometryAnimation;
    QPointer<QPropertyAnimation> m_opacityAnimation;
    QElapsedTimer m_resignClosed;
    bool m_activated = false;
    bool m_bannersVisible = false;
    bool m_adMessagePanelActive = false;
    bool m_windowWasActive = false;
};
