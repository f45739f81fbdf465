#include "platform/qt/StatusItemHost.h"

#include "platform/foundation/Log.h"

#include <QAction>
#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTextDocument>
#include <QTimer>
#include <QWidget>

namespace platform {

std::unique_ptr<StatusItemHost> StatusItemHost::create(QWidget* view) {
    if (QSystemTrayIcon::isSystemTrayAvailable()) return std::make_unique<TrayStatusItemHost>(view);
    Log::info("StatusItemHost: no system tray; the item lives in a window at the top-right corner");
    return std::make_unique<WindowStatusItemHost>(view);
}

StatusItemHost::StatusItemHost(QWidget* view) : m_view(view), m_menu(std::make_unique<QMenu>()) {
    m_open = m_menu->addAction(QStringLiteral("Open"));
    m_quit = m_menu->addAction(QStringLiteral("Quit"));
    connect(m_open, &QAction::triggered, this, &StatusItemHost::openRequested);
    connect(m_quit, &QAction::triggered, this, &StatusItemHost::quitRequested);
}

StatusItemHost::~StatusItemHost() = default;

QImage StatusItemHost::renderView(QWidget* view) {
    QImage image(view->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    view->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

QString StatusItemHost::plainToolTip(const QString& text) {
    // Escaped and wrapped, so a tray that reads rich text and one that reads plain text both show
    // the characters themselves.
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNoWrap);
}

QPoint StatusItemHost::topRightCorner() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return {};
    QRect area = screen->availableGeometry();
    return {area.x() + area.width(), area.y()};
}

// Tray ----------------------------------------------------------------------------------------

TrayStatusItemHost::TrayStatusItemHost(QWidget* view)
    : StatusItemHost(view), m_tray(std::make_unique<QSystemTrayIcon>()) {
    m_tray->setContextMenu(menu());
    connect(m_tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason != QSystemTrayIcon::Trigger) return;
        m_clickPosition = QCursor::pos();
        m_clicked = true;
        emit activated();
    });
    m_geometryPoll = new QTimer(this);
    m_geometryPoll->setInterval(100);
    connect(m_geometryPoll, &QTimer::timeout, this, [this] { pollGeometry(); });
    refresh(QString());
}

TrayStatusItemHost::~TrayStatusItemHost() = default;

void TrayStatusItemHost::show() {
    m_tray->show();
    m_geometryPolls = 0;
    m_shownGeometry = m_tray->geometry();
    m_geometryTrusted = false;
    m_geometryPoll->start();
}

// The icon's window starts as a window of its own at the screen's origin; once the tray has
// embedded it, it reports its place in the tray. Until then (or until it has kept one place for a
// while, a tray that embeds at once) the place is not known.
void TrayStatusItemHost::pollGeometry() {
    const QRect geometry = m_tray->geometry();
    ++m_geometryPolls;
    const bool moved = geometry != m_shownGeometry;
    if (moved || m_geometryPolls >= kGeometrySettlePolls) {
        const bool known = !m_geometryTrusted || moved;
        m_geometryTrusted = true;
        m_shownGeometry = geometry;
        if (known && geometry.isValid() && !geometry.isEmpty()) emit screenRectKnown();
    }
    // A tray may move the icon again while it lays out its other icons.
    if (m_geometryPolls >= kGeometryPolls) m_geometryPoll->stop();
}

void TrayStatusItemHost::hide() {
    m_geometryPoll->stop();
    m_tray->hide();
}

void TrayStatusItemHost::refresh(const QString& toolTip) {
    // A tray slot is square and does not grow: the state is drawn into a square icon and the text
    // goes to the tooltip.
    const QImage icon = squareIconSource() ? squareIconSource()(kIconSide) : renderView(view());
    m_tray->setIcon(QIcon(QPixmap::fromImage(icon)));
    m_tray->setToolTip(toolTip.isEmpty() ? QString() : plainToolTip(toolTip));
}

QRect TrayStatusItemHost::screenRect() const {
    QRect geometry = m_tray->geometry();
    if (m_geometryTrusted && geometry.isValid() && !geometry.isEmpty()) return geometry;
    if (m_clicked) return {m_clickPosition, QSize(1, 1)};
    QPoint corner = topRightCorner();
    return {corner.x() - view()->width(), corner.y(), view()->width(), view()->height()};
}

// Window ----------------------------------------------------------------------------------------

WindowStatusItemHost::WindowStatusItemHost(QWidget* view)
    : StatusItemHost(view),
      m_window(std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                                      Qt::WindowDoesNotAcceptFocus)) {
    m_window->setObjectName(QStringLiteral("StatusItemWindow"));
    m_window->setAttribute(Qt::WA_ShowWithoutActivating);
    m_window->setAutoFillBackground(true);
    view->setParent(m_window.get());
    view->move(0, 0);
    view->installEventFilter(this);
    view->show();
    refresh(QString());
}

WindowStatusItemHost::~WindowStatusItemHost() {
    // The view belongs to the program, not to this window.
    if (view() && view()->parent() == m_window.get()) {
        view()->removeEventFilter(this);
        view()->setParent(nullptr);
    }
}

void WindowStatusItemHost::show() {
    place();
    m_window->show();
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) m_window->raise();
}

void WindowStatusItemHost::hide() { m_window->hide(); }

void WindowStatusItemHost::refresh(const QString& toolTip) {
    m_window->setToolTip(toolTip.isEmpty() ? QString() : plainToolTip(toolTip));
    place();
}

QRect WindowStatusItemHost::screenRect() const { return m_window->frameGeometry(); }

void WindowStatusItemHost::place() {
    QSize size = view()->size();
    m_window->setFixedSize(size);
    QPoint corner = topRightCorner();
    m_window->move(corner.x() - size.width(), corner.y());
}

bool WindowStatusItemHost::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view() && event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            emit activated();
            return true;
        }
        if (mouse->button() == Qt::RightButton) {
            menu()->popup(mouse->globalPosition().toPoint());
            return true;
        }
    }
    if (watched == view() && event->type() == QEvent::Resize) place();
    return QObject::eventFilter(watched, event);
}

}  // namespace platform
