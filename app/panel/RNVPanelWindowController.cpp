/*
 * Runs the panel's window: it opens under or above the status item, fades out on closing, switches
 * between the layouts with and without a banner, and carries the pop-up and first-run overlays.
 * Every opening and closing goes through setActivated, whether it comes from a click, a lost
 * activation, a close request or the pop-up. The animations, the hide timer and the focus timer
 * share one duration, and a new opening cancels what an earlier closing left running. The views
 * and the status item's place come from the delegate, which must outlive this object.
 */
#include "app/panel/RNVPanelWindowController.h"

#include "app/web/RNVAnalyticsPage.h"
#include "app/panel/RNVBannerAdView.h"
#include "app/look/RNVConstants.h"
#include "app/look/RNVFade.h"
#include "app/look/RNVImages.h"
#include "app/panel/RNVPanel.h"
#include "app/panel/RNVPanelOverlays.h"
#include "app/look/RNVStringUtils.h"
#include "crosspromo/CVCrossSelling2.h"
#include "platform/foundation/Log.h"
#include "platform/qt/UrlOpener.h"
#include "services/settings/RNMDefaults.h"
#include "services/remote/RNMPubManager.h"
#include "services/reports/RNVFeedbackManager.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {
// Set by the first setActivated of the process: that call acts even when it changes nothing.
bool g_panelActivatedOnce = false;
// Plays of this process, for the pop-up shown every so many plays.
int g_panelPlayCounter = 0;

// The pop-up's address comes from the ad settings: only web pages are opened for it.
bool panelAddressIsWebPage(const QUrl& url) {
    // A relative address has no scheme and no host, so it fails here just as a file or mail
    // address does.
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

}  // namespace

// An item whose centre lies on no screen is treated as being on the primary one. With no screen at
// all the result is a null rectangle, which panelFrame reads as "do not clamp".
QRect RNVPanelWindowDelegate::screenRectFor(const QRect& item) {
    QScreen* screen = QGuiApplication::screenAt(item.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

// Both values outlive a single controller, so without this a later test would inherit the
// first-activation flag and the play count of an earlier one.
void RNVPanelWindowController::resetProcessStateForTesting() {
    g_panelActivatedOnce = false;
    g_panelPlayCounter = 0;
}

int RNVPanelWindowController::playCounter() { return g_panelPlayCounter; }

// Centres the panel on the item, puts it below or above, then keeps it on the screen. Example: a
// screen from 0 to 1040 and an item at y 1045, 30 high. Its middle, 1060, is past 520, so a panel
// 600 high goes to 1045 - 600 = 445 and is then clamped to 1040 - 600 = 440.
QRect RNVPanelWindowController::panelFrame(const QRect& item, int height, const QRect& screen) {
    const double midX = item.x() + item.width() / 2.0;
    int x = static_cast<int>(std::lround(midX - kPanelWidth / 2.0));
    int y = item.y() + item.height();
    // An item in the lower half of its screen (a bottom panel) gets the panel above it.
    if (screen.isValid() && item.y() + item.height() / 2.0 > screen.y() + screen.height() / 2.0)
        y = item.y() - height;
    // The inner max covers a screen smaller than the panel: std::clamp needs its upper bound not
    // to be below the lower one. The panel then starts at the screen's left or top edge and runs
    // over the other side.
    if (screen.isValid()) {
        x = std::clamp(x, screen.left(), std::max(screen.left(), screen.x() + screen.width() - kPanelWidth));
        y = std::clamp(y, screen.top(), std::max(screen.top(), screen.y() + screen.height() - height));
    }
    return QRect(x, y, kPanelWidth, height);
}

QString RNVPanelWindowController::youHaveListenedMessage(double seconds) {
    const auto s = static_cast<unsigned long>(std::max(0L, std::lround(seconds)));
    if (s < 60) return QString();
    QString part;
    if (s < 3600)
        part = QStringLiteral("%1 minute%2").arg(s / 60).arg(s < 120 ? QString() : QStringLiteral("s"));
    else
        part = QStringLiteral("%1 hour%2").arg(s / 3600).arg(s < 7200 ? QString() : QStringLiteral("s"));
    return QStringLiteral("You have listened to %1 of radio").arg(part);
}

QString RNVPanelWindowController::youHaveListenedMessage() { return youHaveListenedMessage(RNMDefaults::playTime()); }

RNVPanelWindowController::RNVPanelWindowController(RNVPanelWindowDelegate& delegate,
                                                   std::weak_ptr<RNMPubManager> pubManager,
                                                   std::shared_ptr<platform::UrlOpener> opener, QObject* parent)
    : QObject(parent),
      m_delegate(delegate),
      m_pubManager(std::move(pubManager)),
      m_opener(std::move(opener)),
      m_window(std::make_unique<RNVPanel>()),
      m_analyticsPage(RNVAnalyticsPage::createForApplication()),
      m_orderOutTimer(new QTimer(this)),
      m_focusTimer(new QTimer(this)) {
    // The filter set below brings the window's activation, deactivation and close events to
    // eventFilter, which is how the panel learns that it lost the focus.
    m_window->setObjectName(QStringLiteral("panel"));
    m_window->setAttribute(Qt::WA_TranslucentBackground);
    m_window->installEventFilter(this);
    // As a child of the window the content would be deleted with it; the destructor takes it out
    // again for its owner.
    if (QWidget* content = m_delegate.contentContainerView()) content->setParent(m_window.get());

    m_bannerAdView = new RNVBannerAdView(m_opener, m_delegate.contentContainerView() ? m_delegate.contentContainerView()
                                                                                     : m_window.get());
    m_bannerAdView->setPubManager(m_pubManager);

    // The pop-up and first-run windows exist from the start, transparent, until they are shown.
    m_adMessagePanel = new RNVAdMessageView(m_window.get());
    // Transparent and hidden are separate states here: openPanel fades in a first-run window only
    // if it is visible, and isAdMessagePanelOpen needs both visibility and full opacity.
    RNVFade::setAlpha(m_adMessagePanel, 0);
    m_adMessagePanel->hide();
    connect(m_adMessagePanel->adMessageActionButton(), &QPushButton::clicked, this, [this] { adActionPressed(); });
    connect(m_adMessagePanel->adMessageCancelButton(), &QPushButton::clicked, this, [this] { adLaterPressed(); });
    m_startupPanel = new RNVStartupView(m_window.get());
    RNVFade::setAlpha(m_startupPanel, 0);
    m_startupPanel->hide();
    connect(m_startupPanel->startupButton(), &QPushButton::clicked, this, [this] { startupPressed(); });
    connect(m_startupPanel->configureLaterButton(), &QPushButton::clicked, this,
            [this] { configureLaterPressed(true); });

    // Hides the window once the fade-out has had its time. openPanel stops this timer, so a quick
    // reopening is not hidden halfway.
    m_orderOutTimer->setSingleShot(true);
    connect(m_orderOutTimer, &QTimer::timeout, this, [this] {
        m_window->clearFocus();
        m_window->hide();
    });
    m_focusTimer->setSingleShot(true);
    connect(m_focusTimer, &QTimer::timeout, this, [this] {
        // The panel may have been closed while the timer ran, so the state is checked again before
        // the focus moves.
        if (QWidget* content = m_delegate.contentContainerView(); content && m_activated) content->setFocus();
    });
    m_window->resize(kPanelWidth, panelHeight());
    applyLayout();
}

// The timers and animations stop while the window they act on still exists. The banner view is
// deleted by hand because its parent may be a view of the controller, which would keep it alive
// after this object is gone.
RNVPanelWindowController::~RNVPanelWindowController() {
    stopAdTimer();
    stopWindowAnimations();
    m_window->removeEventFilter(this);
    delete m_bannerAdView.data();
    // The content belongs to the controller, not to the window.
    if (QWidget* content = m_delegate.contentContainerView(); content && content->parent() == m_window.get())
        content->setParent(nullptr);
}

void RNVPanelWindowController::setImageEngine(std::shared_ptr<platform::HttpEngine> engine) {
    m_bannerAdView->setImageEngine(std::move(engine));
}

// Until this call the layout views are null and applyLayout skips them. Qt hides a widget when its
// parent changes, so the layout has to be applied after the move for a visible banner to appear
// again.
void RNVPanelWindowController::setLayoutViews(const RNVPanelLayoutViews& views) {
    m_views = views;
    if (m_views.rootBackgroundView) m_bannerAdView->setParent(m_views.rootBackgroundView);
    applyLayout();
}

// An unknown place becomes a null rectangle, for which panelFrame computes a position from 0, 0
// and clamps it to the screen.
QRect RNVPanelWindowController::statusRect() const {
    return m_delegate.statusItemFrameOnScreen().value_or(QRect());
}

QRect RNVPanelWindowController::targetFrame(int height) const {
    const QRect item = statusRect();
    return panelFrame(item, height, m_delegate.screenRectFor(item));
}

// --- opening and closing ---

void RNVPanelWindowController::setActivated(bool activated) {
    // The first call in the process passes even with false, so the closed state is then applied in
    // full: highlight off, banner refresh off, window hidden.
    if (g_panelActivatedOnce && activated == m_activated) return;
    g_panelActivatedOnce = true;
    // Set before opening or closing: windowDidResignKey ignores an inactive panel, so the
    // deactivation caused by our own hiding does not count as a lost focus.
    m_activated = activated;
    if (auto manager = m_pubManager.lock()) manager->setBannerRefreshActive(activated);
    if (activated)
        openPanel();
    else
        closePanel();
}

// Tells whether the panel has just closed because it lost the activation. A click on the status
// item can take the focus away first and so close the panel; without this check the same click
// would open it again. The mark is used up by the call, so the next click toggles normally, and a
// panel reopened in between gives false.
bool RNVPanelWindowController::consumeDeactivationClose() {
    const bool guarded = m_resignClosed.isValid() && m_resignClosed.elapsed() < kToggleGuardMilliseconds;
    m_resignClosed.invalidate();
    return guarded && !m_activated;
}

void RNVPanelWindowController::tooglePanelState() {
    if (consumeDeactivationClose()) return;
    setActivated(!m_activated);
}

// Stopping an animation before its end does not emit finished, so the completion step of an
// interrupted opening is dropped.
void RNVPanelWindowController::stopWindowAnimations() {
    if (m_geometryAnimation) {
        m_geometryAnimation->stop();
        m_geometryAnimation->deleteLater();
    }
    if (m_opacityAnimation) {
        m_opacityAnimation->stop();
        m_opacityAnimation->deleteLater();
    }
}

// An invalid frame leaves the geometry alone and animates the opacity only, as closing does. No
// start values are set, so both animations begin at the window's present state, and a close during
// the fade-in continues from the opacity reached so far.
void RNVPanelWindowController::animateWindow(const QRect& frame, double opacity, std::function<void()> done) {
    stopWindowAnimations();
    const int duration = RNVFade::scaled(kAnimationMilliseconds);
    if (duration <= 0) {
        if (frame.isValid()) m_window->setGeometry(frame);
        m_window->setWindowOpacity(opacity);
        // Queued instead of called directly, so that done runs after the caller has returned, as
        // it does with a real animation.
        if (done) QTimer::singleShot(0, this, std::move(done));
        return;
    }
    if (frame.isValid()) {
        m_geometryAnimation = new QPropertyAnimation(m_window.get(), "geometry", this);
        m_geometryAnimation->setDuration(duration);
        m_geometryAnimation->setEndValue(frame);
        m_geometryAnimation->start(QAbstractAnimation::DeleteWhenStopped);
    }
    m_opacityAnimation = new QPropertyAnimation(m_window.get(), "windowOpacity", this);
    m_opacityAnimation->setDuration(duration);
    m_opacityAnimation->setEndValue(opacity);
    // Tied to the opacity animation because that one runs in every animated case, while the
    // geometry one is optional and can be stopped alone by resizePanel.
    if (done) connect(m_opacityAnimation, &QPropertyAnimation::finished, this, std::move(done));
    m_opacityAnimation->start(QAbstractAnimation::DeleteWhenStopped);
}

void RNVPanelWindowController::openPanel() {
    // A close shortly before must not hide the panel that opens now.
    m_orderOutTimer->stop();
    m_delegate.setStatusItemHighlighted(true);
    const QRect item = statusRect();
    const QRect target = targetFrame(panelHeight());
    // Decides from which edge the panel grows. The start is a 2 by 2 square on the item's middle:
    // for an item at x 1000, y 0, 24 wide and 22 high with the panel below, it is at 1011, 21.
    const bool above = target.bottom() < item.top();
    const QPoint start(static_cast<int>(std::lround(item.x() + item.width() / 2.0 - 1)),
                       above ? item.top() - 1 : item.y() + item.height() - 1);
    // A running fade-out would overwrite the opacity and geometry set next on its following tick.
    stopWindowAnimations();
    m_window->setWindowOpacity(0);
    m_window->setGeometry(QRect(start, QSize(2, 2)));
    placeOverlays();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    // Deactivation events are ignored until the window has reported that it is active, so one
    // arriving early does not close the panel at once.
    m_windowWasActive = false;
    animateWindow(target, 1.0, [this] { centerAdMessage(); });
    if (m_appRaterPanel) RNVFade::fadeTo(m_appRaterPanel, 1, kAnimationMilliseconds);
    // This check has to come after the window is shown, because a child of a hidden window does
    // not count as visible.
    if (m_startupPanel && m_startupPanel->isVisible()) RNVFade::fadeTo(m_startupPanel, 1, kAnimationMilliseconds);
    m_focusTimer->start(RNVFade::scaled(kAnimationMilliseconds));
    m_analyticsPage->GATrackPageview(kOpenPanelPage);
}

// Fades everything in place and leaves the hiding to the timer. The pop-up is faded too, but
// m_adMessagePanelActive stays set, so centerAdMessage brings an unanswered pop-up back at the
// next opening.
void RNVPanelWindowController::closePanel() {
    m_delegate.setStatusItemHighlighted(false);
    m_focusTimer->stop();
    animateWindow(QRect(), 0.0, {});
    if (m_appRaterPanel) RNVFade::fadeTo(m_appRaterPanel, 0, kAnimationMilliseconds);
    if (m_startupPanel && m_startupPanel->isVisible()) RNVFade::fadeTo(m_startupPanel, 0, kAnimationMilliseconds);
    if (m_adMessagePanel->isVisible()) RNVFade::fadeTo(m_adMessagePanel, 0, kAnimationMilliseconds);
    m_orderOutTimer->start(RNVFade::scaled(kAnimationMilliseconds));
}

void RNVPanelWindowController::resizePanel() {
    // Geometry only: a panel started at login stays hidden until it is opened. A running fade-in
    // goes on (its completion places the pop-up).
    if (m_geometryAnimation) {
        // Left running, it would pull the window back to the frame computed for the old height.
        // stopWindowAnimations would be too much here, as it also ends the fade.
        m_geometryAnimation->stop();
        m_geometryAnimation->deleteLater();
    }
    m_window->setGeometry(targetFrame(panelHeight()));
    placeOverlays();
}

// The guard clock starts only for closings caused by lost activation. After a closing by click
// m_activated is already false and this returns early, so the next click opens the panel without
// delay.
void RNVPanelWindowController::windowDidResignKey() {
    if (!m_activated) return;
    setActivated(false);
    m_resignClosed.start();
}

void RNVPanelWindowController::windowWillClose() { setActivated(false); }

bool RNVPanelWindowController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window.get()) {
        switch (event->type()) {
            case QEvent::WindowActivate:
                m_windowWasActive = true;
                break;
            case QEvent::WindowDeactivate:
                // Only a panel that did become active can lose the activation.
                if (m_windowWasActive) {
                    m_windowWasActive = false;
                    windowDidResignKey();
                }
                break;
            case QEvent::Close:
                // Refusing the event and returning true keeps Qt from closing the window itself;
                // the panel fades out and the timer hides it.
                event->ignore();
                windowWillClose();
                return true;
            default:
                break;
        }
    }
    return QObject::eventFilter(watched, event);
}

// --- layouts ---

void RNVPanelWindowController::setBannersVisible(bool visible) {
    m_bannersVisible = visible;
    applyLayout();
    resizePanel();
}

// Null views are skipped, since the constructor calls this before setLayoutViews. The list
// overlaps the player bar slightly: with banners it ends at 95 + 343 = 438 and the bar starts at
// 437, without them it ends at 436 against 434. The banner runs from 519 to 581, so a change to
// one height has to be carried down through the rows below.
void RNVPanelWindowController::applyLayout() {
    // The frames of the two layouts, y-down in the window's content.
    const int height = panelHeight();
    if (QWidget* content = m_delegate.contentContainerView()) content->setGeometry(0, 0, kPanelWidth, height);
    if (m_views.rootBackgroundView) m_views.rootBackgroundView->setGeometry(0, 0, kPanelWidth, height);
    if (m_views.backgroundImage) {
        m_views.backgroundImage->setGeometry(0, 0, kPanelWidth, height);
        const QString name = m_bannersVisible ? QStringLiteral("top_bg_large") : QStringLiteral("top_bg");
        // The drawing's gradient runs top to bottom only: one column of it, tiled across the width,
        // paints the same background without keeping a panel-sized pixmap for the program's life.
        QPalette palette = m_views.backgroundImage->palette();
        palette.setBrush(QPalette::Window, QBrush(QPixmap::fromImage(RNVImages::named(name, QSize(1, height)))));
        m_views.backgroundImage->setPalette(palette);
        m_views.backgroundImage->setAutoFillBackground(true);
        // Keeps the background beneath its sibling views, which would otherwise be painted over.
        m_views.backgroundImage->lower();
    }
    if (m_views.topView) m_views.topView->setGeometry(2, 12, 478, 94);
    if (m_bannersVisible) {
        if (m_views.tableViewContent) m_views.tableViewContent->setGeometry(2, 95, 478, 343);
        if (m_views.playerView) m_views.playerView->setGeometry(1, 437, 478, 75);
        m_bannerAdView->setGeometry(1, 519, 478, 62);
        m_bannerAdView->show();
        m_bannerAdView->raise();
    } else {
        if (m_views.tableViewContent) m_views.tableViewContent->setGeometry(2, 93, 478, 343);
        if (m_views.playerView) m_views.playerView->setGeometry(1, 434, 478, 75);
        m_bannerAdView->hide();
    }
    placeOverlays();
}

// Overlays are children of the window and in no layout, so each change of the panel's height has
// to pass through here.
void RNVPanelWindowController::placeOverlays() {
    const QRect whole(0, 0, kPanelWidth, panelHeight());
    m_adMessagePanel->setGeometry(whole);
    if (m_startupPanel) m_startupPanel->setGeometry(whole);
    if (m_appRaterPanel) m_appRaterPanel->setGeometry(whole);
}

// --- banners ---

void RNVPanelWindowController::loadBanner(const std::shared_ptr<KolmBanner>& banner) {
    // The first banner switches to the layout with room for it, even when the pop-up then keeps
    // the banner from being loaded.
    if (!m_bannersVisible) setBannersVisible(true);
    // Under an open pop-up the banner is neither loaded nor counted in the statistics.
    if (isAdMessagePanelOpen()) return;
    m_bannerAdView->loadBanner(banner);
    if (auto manager = m_pubManager.lock()) manager->incrementStatisticsForBanner(banner, 1, 0);
}

// --- conversion pop-up ---

void RNVPanelWindowController::startAdTimer() {
    stopAdTimer();
    auto manager = m_pubManager.lock();
    const int64_t seconds = manager ? manager->open_panel_every() : 0;
    if (seconds <= 0) return;
    m_adTimer = new QTimer(this);
    // The cap keeps the milliseconds within int: 45 gives 45000, and anything above 2147483
    // seconds gives 2147483000.
    m_adTimer->setInterval(static_cast<int>(std::min<int64_t>(seconds, INT_MAX / 1000) * 1000));
    connect(m_adTimer, &QTimer::timeout, this, [this] { displayAdMessageFromTimer(); });
    m_adTimer->start();
}

void RNVPanelWindowController::stopAdTimer() {
    if (!m_adTimer) return;
    m_adTimer->stop();
    m_adTimer->deleteLater();
    m_adTimer = nullptr;
}

// The setting is read again at each tick, so setting it to 0 silences a timer that is already
// running.
void RNVPanelWindowController::displayAdMessageFromTimer() {
    auto manager = m_pubManager.lock();
    if (!manager || manager->open_panel_every() == 0) return;
    // Only while a stream plays: not while it loads or buffers.
    if (m_delegate.currentPlayerStatus() != 1) return;
    displayAndConfigureAdMessageWindow();
}

// With a setting of 3 the first two plays only count, and the third shows the pop-up and restarts
// from 0. While the setting is 0 plays are not counted at all.
void RNVPanelWindowController::displayAdMessageFromPlay() {
    auto manager = m_pubManager.lock();
    const int64_t every = manager ? manager->show_every() : 0;
    if (every == 0) return;
    ++g_panelPlayCounter;
    if (g_panelPlayCounter >= every) {
        g_panelPlayCounter = 0;
        displayAndConfigureAdMessageWindow();
    }
}

// Fills the pop-up, shows it and opens the panel if needed. If the manager is gone the earlier
// texts stay. The active flag must be set before setActivated, because the opening's completion
// step runs centerAdMessage, which would otherwise fade the pop-up out. The direct call at the end
// serves a panel that is already open, for which setActivated does nothing.
void RNVPanelWindowController::displayAndConfigureAdMessageWindow() {
    if (auto manager = m_pubManager.lock()) {
        m_adMessagePanel->adMessageTitle()->setText(qTextOf(manager->title()));
        m_adMessagePanel->adMessageMessage()->setText(qTextOf(manager->message()));
        m_adMessagePanel->adMessageActionButton()->setText(qTextOf(manager->action_button_text()));
        m_adMessagePanel->adMessageCancelButton()->setText(qTextOf(manager->cancel_button_text()));
    }
    m_adMessagePanel->adMessageTimePlayedText()->setText(youHaveListenedMessage());
    RNVFade::setAlpha(m_adMessagePanel, 1);
    m_adMessagePanelActive = true;
    m_adMessagePanel->show();
    m_adMessagePanel->raise();
    setActivated(true);
    CVCrossSelling2::reachedGoal(3);
    RNVFeedbackManager::sendReportSawConversionPopup();
    centerAdMessage();
}

// Brings the pop-up in line with its active flag: shown and faded in when set, faded out when it
// is still visible without it. Runs after each completed opening.
void RNVPanelWindowController::centerAdMessage() {
    m_adMessagePanel->setGeometry(0, 0, kPanelWidth, panelHeight());
    if (m_adMessagePanelActive) {
        m_adMessagePanel->show();
        m_adMessagePanel->raise();
        RNVFade::fadeTo(m_adMessagePanel, 1, kAnimationMilliseconds);
    } else if (m_adMessagePanel->isVisible()) {
        RNVFade::fadeTo(m_adMessagePanel, 0, kAnimationMilliseconds);
    }
}

void RNVPanelWindowController::hideAdMessage() { RNVFade::fadeTo(m_adMessagePanel, 0, kAnimationMilliseconds); }

void RNVPanelWindowController::removeAdMessage() {
    hideAdMessage();
    // Out of the way of the panel's clicks at once, though the fade-out is not drawn.
    m_adMessagePanel->hide();
    m_adMessagePanelActive = false;
}

// Visibility is asked relative to the window, so a hidden window alone does not make this false. A
// fade in progress does, and so does the fade-out of closePanel, which lets banners load while the
// panel is closed.
bool RNVPanelWindowController::isAdMessagePanelOpen() const {
    return m_adMessagePanel->isVisibleTo(m_window.get()) && RNVFade::alpha(m_adMessagePanel) == 1.0;
}

// Returns whether a page was opened; the pop-up is removed either way. A refused address is logged
// by at most 16 characters of its scheme, never in full.
bool RNVPanelWindowController::adActionPressed() {
    bool opened = false;
    auto manager = m_pubManager.lock();
    if (manager && manager->action_button_url()) {
        const QUrl url(QString::fromStdString(*manager->action_button_url()), QUrl::StrictMode);
        if (panelAddressIsWebPage(url))
            opened = m_opener && m_opener->open(url);
        else
            platform::Log::info("RNVPanelWindowController: not opening a pop-up address with scheme \"%s\"",
                                url.scheme().left(16).toUtf8().constData());
    }
    removeAdMessage();
    return opened;
}

void RNVPanelWindowController::adLaterPressed() { removeAdMessage(); }

// --- first-run window ---

void RNVPanelWindowController::displayAndConfigureStartupWindow() {
    if (!m_startupPanel) return;
    m_startupPanel->setGeometry(0, 0, kPanelWidth, panelHeight());
    // Faded in with the panel; at once when the panel is open already.
    if (m_activated) RNVFade::setAlpha(m_startupPanel, 1);
    m_startupPanel->show();
    m_startupPanel->raise();
    m_adMessagePanel->raise();
}

void RNVPanelWindowController::startupPressed() {
    if (m_startupPanel) {
        m_startupPanel->hide();
        // The click comes from a button inside this view, so deleting it directly would destroy
        // the sender during its own signal. The null pointer makes the other methods skip the view
        // from now on.
        m_startupPanel->deleteLater();
        m_startupPanel = nullptr;
    }
    m_delegate.setStartAtLogin(true);
    m_delegate.playFirstRadio();
}

// With fromButton false the window just goes away and no station starts.
void RNVPanelWindowController::configureLaterPressed(bool fromButton) {
    if (m_startupPanel) {
        m_startupPanel->hide();
        m_startupPanel->deleteLater();
        m_startupPanel = nullptr;
    }
    if (fromButton) m_delegate.playFirstRadio();
}

// --- rating prompt: its window is never shown ---

void RNVPanelWindowController::displayAndConfigureAppRater() {}

void RNVPanelWindowController::ratingPressed() {}

// Puts the stored count back to its default, while neverShowRatePressed stores -1 in its place.
void RNVPanelWindowController::rateLaterPressed() {
    removeAppRater();
    RNMDefaults::setDefaultNumberOfTimesToDisplayAppRater(RNVConstants::defaultNumberOfTimesToShowAppRater());
}

void RNVPanelWindowController::neverShowRatePressed() {
    removeAppRater();
    RNMDefaults::setDefaultNumberOfTimesToDisplayAppRater(-1);
}

// Asking for feedback also ends the rating prompt, through the same step as declining it for good.
void RNVPanelWindowController::sendEmailViaAppRater() {
    m_delegate.sendFeedback();
    neverShowRatePressed();
}

// Does nothing harmful without a prompt, so the handlers above can call it unconditionally.
void RNVPanelWindowController::removeAppRater() {
    if (m_appRaterPanel) {
        m_appRaterPanel->hide();
        m_appRaterPanel->deleteLater();
    }
    m_appRaterPanel = nullptr;
}
