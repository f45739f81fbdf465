/*
 * Tests the two homes of the status item: a tray icon, and a small window in the screen corner for
 * desktops without a tray. Both hosts are given the same kind of view, BoxView, which the window
 * shows directly and the tray renders into an icon. After the view or its text changes, refresh()
 * has to be called for the host to follow. The expected places are worked out from the primary
 * screen's available area.
 */
#include "platform/qt/StatusItemHost.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTextDocument>

#include <gtest/gtest.h>

using platform::StatusItemHost;
using platform::TrayStatusItemHost;
using platform::WindowStatusItemHost;

namespace {
// A stand-in for the program's view: a filled box of a chosen colour.
class BoxView : public QWidget {
public:
    // Changed by a test between two refreshes, so that the rendered icons must differ.
    QColor color = Qt::darkBlue;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), color); }
};

// Lays the tooltip out as rich text and returns what a user would read, so that escaping can be
// checked as a round trip.
QString shownText(const QString& toolTip) {
    QTextDocument document;
    document.setHtml(toolTip);
    return document.toPlainText();
}

QRect available() { return QGuiApplication::primaryScreen()->availableGeometry(); }
}  // namespace

TEST(StatusItemHost, WithoutATrayTheItemLivesInACornerWindow) {
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "the offscreen platform has no tray";
    BoxView view;
    view.setFixedSize(24, 24);
    auto host = StatusItemHost::create(&view);
    ASSERT_EQ(host->kind(), StatusItemHost::Kind::Window);
    host->show();
    auto* window = static_cast<WindowStatusItemHost*>(host.get())->window();
    // The window must be on screen before its geometry and flags are checked.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_EQ(view.parentWidget(), window);
    EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
    // QRect::right() is the last column inside the area. On a 1920-wide screen starting at 0 it is
    // 1919, so the window starts at 1896 and its 24 columns end exactly at the edge.
    EXPECT_EQ(window->geometry(), QRect(available().right() - 23, available().top(), 24, 24));
    EXPECT_EQ(host->screenRect(), window->frameGeometry());

    // A wider item keeps its right edge at the corner.
    view.setFixedSize(140, 24);
    // The window is placed again by refresh(); the new width of 140 moves the left edge to right()
    // - 139.
    host->refresh(QString());
    EXPECT_EQ(window->geometry(), QRect(available().right() - 139, available().top(), 140, 24));
    host.reset();
    // A widget deletes its children, and this view lives on the stack, so the host must detach it
    // before its window goes.
    EXPECT_EQ(view.parentWidget(), nullptr) << "the view outlives its host";
}

TEST(StatusItemHost, WindowClicksToggleAndTheMenuOffersOpenAndQuit) {
    BoxView view;
    view.setFixedSize(24, 24);
    WindowStatusItemHost host(&view);
    host.show();
    QSignalSpy activated(&host, &StatusItemHost::activated);
    QSignalSpy open(&host, &StatusItemHost::openRequested);
    QSignalSpy quit(&host, &StatusItemHost::quitRequested);

    // The click goes to the view, not the window, since the view covers it and receives the mouse
    // first.
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(activated.count(), 1);
    // A press alone, without release, must already open the menu.
    QTest::mousePress(&view, Qt::RightButton, {}, QPoint(10, 10));
    EXPECT_EQ(activated.count(), 1) << "the right button opens the menu instead";
    EXPECT_TRUE(host.menu()->isVisible());
    host.menu()->hide();

    QStringList titles;
    for (QAction* action : host.menu()->actions()) titles << action->text();
    EXPECT_EQ(titles, (QStringList{"Open", "Quit"}));
    host.openAction()->trigger();
    host.quitAction()->trigger();
    EXPECT_EQ(open.count(), 1);
    EXPECT_EQ(quit.count(), 1);
}

TEST(StatusItemHost, TooltipsShowOutsideTextAsItStands) {
    // The third text holds entities of its own: `&amp;` must be shown as those five characters,
    // not turned into a single ampersand.
    const QString texts[] = {
        "<b>x</b><img src=\"file:///etc/passwd\">",
        "Rock & Roll FM",
        "a < b > c &amp; d &lt;",
        "Café Zürich FM",
    };
    BoxView view;
    view.setFixedSize(24, 24);
    TrayStatusItemHost tray(&view);
    WindowStatusItemHost window(&view);
    for (const QString& text : texts) {
        tray.refresh(text);
        window.refresh(text);
        EXPECT_EQ(shownText(tray.trayIcon()->toolTip()), text);
        EXPECT_EQ(shownText(window.window()->toolTip()), text);
        // Looks at the raw tooltip too, so that tags from outside are known to be escaped and not
        // merely invisible.
        EXPECT_FALSE(tray.trayIcon()->toolTip().contains("<b>")) << text.toStdString();
        EXPECT_FALSE(tray.trayIcon()->toolTip().contains("<img")) << text.toStdString();
    }
}

TEST(StatusItemHost, TrayIconIsTheViewRenderedAndItsPlaceFallsBackToTheCorner) {
    BoxView view;
    view.setFixedSize(46, 24);
    TrayStatusItemHost host(&view);
    host.refresh("x");
    QImage blue = host.trayIcon()->icon().pixmap(QSize(46, 24)).toImage();
    ASSERT_FALSE(blue.isNull());
    view.color = Qt::darkRed;
    // The text is the same as before, so only the view's new colour can cause a new icon.
    host.refresh("x");
    QImage red = host.trayIcon()->icon().pixmap(QSize(46, 24)).toImage();
    EXPECT_NE(blue, red) << "a new look gives a new icon";
    // Samples a point well inside the box, away from any edge effects.
    EXPECT_EQ(QColor(red.pixel(20, 12)), QColor(Qt::darkRed));

    // No tray geometry and no click yet: the top-right corner.
    EXPECT_EQ(host.screenRect(), QRect(available().right() + 1 - 46, available().top(), 46, 24));
    QStringList titles;
    for (QAction* action : host.trayIcon()->contextMenu()->actions()) titles << action->text();
    EXPECT_EQ(titles, (QStringList{"Open", "Quit"}));
}
