/*
 * Drives the status item view through idle, loading, playing, error and highlighted looks, then
 * checks its width, text, colours, log lines and tray icon. Most requests to the view only queue
 * steps on its animation queue, so a test calls `settle()` before it reads the result; checks made
 * before that look at the queue itself. The fixture listens to `looksChanged` and keeps the run of
 * lengths, which lets a test prove the order of looks and not just the last one. The last two
 * tests put a tray host around a view and read back the square icon that the host asks it for.
 */
#include "app/look/RNVColors.h"
#include "app/look/RNVDimens.h"
#include "app/look/RNVFade.h"
#include "app/look/RNVSpinner.h"
#include "app/tray/RNVStatusItemView.h"
#include "platform/foundation/Log.h"
#include "platform/qt/StatusItemHost.h"
#include "platform/system/CrashContext.h"
#include "tests/app/UiTestSupport.h"

#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

using uitest::waitUntil;

// Pixels that are neither transparent nor white: what of an icon can be seen on a light tray.
static int statusIconInk(const QImage& image) {
    // Both limits are strict: a pixel with alpha 128 or lightness 200 does not count. A white
    // glyph (lightness 255) therefore adds nothing, however opaque it is.
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > 128 && c.lightness() < 200) ++count;
        }
    return count;
}

namespace {
// GoogleTest builds a new fixture for each test, so every test starts with an idle view and a
// fresh list of lengths.
class StatusItemViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The starting length goes in first, so an expected list begins with 24.
        lengths.push_back(view.length());
        // The signal can also arrive when the length is unchanged, so equal neighbours are
        // dropped. A length that comes back later is recorded again: 24, 46, 24 would stay three
        // entries.
        QObject::connect(&view, &RNVStatusItemView::looksChanged, [this] {
            if (lengths.empty() || lengths.back() != view.length()) lengths.push_back(view.length());
        });
    }

    // Every queued step has run.
    bool settle() { return waitUntil([&] { return view.animationQueue().operationCount() == 0; }); }

    // `isVisibleTo` tells whether the field would show if the view did. Plain `isVisible` would be
    // false as long as the view itself is not on screen.
    bool textShown() const { return view.statusTextField()->isVisibleTo(&view); }
    bool spinnerShown() const { return view.loadingRadio()->isVisibleTo(&view); }
    // Measured with the field's own font, so the expected widths hold whatever font the machine
    // supplies.
    int textWidth(const QString& text) const {
        return view.statusTextField()->fontMetrics().horizontalAdvance(text);
    }

    RNVStatusItemView view;
    std::vector<int> lengths;
};
}  // namespace

TEST_F(StatusItemViewTest, WidthTable) {
    // Width is the text plus 28, capped at 140: 111 gives 139, 112 gives exactly 140, and 113
    // would give 141 but stays at 140.
    struct Case {
        int textWidth, width;
    } cases[] = {{0, 28}, {50, 78}, {111, 139}, {112, 140}, {113, 140}, {600, 140}};
    for (const auto& c : cases) EXPECT_EQ(RNVStatusItemView::widthForTextWidth(c.textWidth), c.width) << c.textWidth;

    // The idle width does not come from the table above: a text width of 0 gives 28 there, while
    // the idle item is 24 wide.
    EXPECT_EQ(view.length(), RNVDimens::statusBarMinWidth());
    EXPECT_EQ(view.width(), 24);
    EXPECT_FALSE(textShown());
    EXPECT_FALSE(spinnerShown());
    uitest::screenshot(&view, "status-idle");

    view.loadingStarted();
    ASSERT_TRUE(settle());
    EXPECT_EQ(view.width(), 46);
    EXPECT_TRUE(spinnerShown());
    EXPECT_TRUE(view.loadingRadio()->isAnimating());
    uitest::screenshot(&view, "status-loading");

    view.setCurrentStatusBarMessage(QString("Rock FM"));
    ASSERT_TRUE(settle());
    EXPECT_EQ(view.width(), textWidth("Rock FM") + 28);
    EXPECT_LT(view.width(), 140);
    EXPECT_TRUE(textShown());
    EXPECT_FALSE(spinnerShown());
    EXPECT_FALSE(view.loadingRadio()->isAnimating());
    uitest::screenshot(&view, "status-text");

    const QString longName = "Radio With A Name Far Too Long For The Menu Bar Item";
    // Precondition for the cap: 112 is 140 less the 28 around the text. In a font where the name
    // fitted, the checks below would not reach the cut.
    ASSERT_GT(textWidth(longName), 112);
    view.setCurrentStatusBarMessage(longName);
    ASSERT_TRUE(settle());
    EXPECT_EQ(view.width(), 140);
    EXPECT_TRUE(view.statusTextField()->elidedText().endsWith(QChar(0x2026))) << "cut at the tail";
    // Mended: the text frame ends short of the icon at the widest look.
    EXPECT_LE(view.statusTextField()->geometry().right(), view.iconImage()->geometry().left());
    uitest::screenshot(&view, "status-text-long");
}

TEST_F(StatusItemViewTest, NewlinesBecomeSpacesAndOutsideTextStaysPlain) {
    // Each newline becomes one space and runs are not merged, so the double newline leaves two
    // spaces before "FM".
    view.setCurrentStatusBarMessage(QString("Café\nZürich\n\nFM"));
    ASSERT_TRUE(settle());
    EXPECT_EQ(view.statusTextField()->text(), "Café Zürich  FM");
    EXPECT_EQ(RNVStatusItemView::displayText("a\nb"), "a b");

    // A Qt label by default shows text that looks like HTML as rich text. This string has to come
    // through character for character, in the field, in the measured width and in the tooltip.
    const QString markup = "<b>x</b><img src=\"file:///etc/passwd\">";
    view.setCurrentStatusBarMessage(markup);
    ASSERT_TRUE(settle());
    EXPECT_EQ(view.statusTextField()->text(), markup);
    EXPECT_EQ(view.width(), RNVStatusItemView::widthForTextWidth(textWidth(markup))) << "measured as the characters";
    EXPECT_EQ(view.toolTipText(), markup);
    uitest::screenshot(&view, "status-markup-as-text");
}

TEST_F(StatusItemViewTest, SecondLoadingStartedWhileTheSpinnerShowsIsIgnored) {
    view.loadingStarted();
    ASSERT_TRUE(settle());
    ASSERT_TRUE(spinnerShown());
    view.loadingStarted();
    // Read before the event loop runs again, so zero means that nothing was queued, not that a
    // queued step has already finished.
    EXPECT_EQ(view.animationQueue().operationCount(), 0u) << "no step added";
    // Gives a late step time to run, should there be one, before the width and the recorded
    // lengths are compared.
    uitest::spin(50);
    EXPECT_EQ(view.width(), 46);
    EXPECT_EQ(lengths, (std::vector<int>{24, 46}));
}

// The loading steps leave their lines in the crash reporter's log (breadcrumbs, in order, also the
// one of a loading already shown), not on standard error.
TEST_F(StatusItemViewTest, LoadingLinesGoToTheCrashLog) {
    // The breadcrumbs are shared by the whole process, so lines left by earlier tests must go
    // before the exact comparison below.
    platform::CrashContext::clear();
    // Has to exist before the first `loadingStarted()`, so that lines written by either call are
    // caught.
    platform::Log::Capture standardError;
    view.loadingStarted();
    ASSERT_TRUE(settle());
    view.loadingStarted();
    const std::string text = platform::CrashContext::renderedText();
    // Cuts off whatever comes before the heading but keeps everything after it, so an extra
    // breadcrumb at the end fails the comparison too.
    const std::string crumbs = text.substr(text.find("Breadcrumbs:\n"));
    // The first call leaves two lines, start and animate. The second leaves just the start line,
    // because the spinner already shows and no animation follows.
    EXPECT_EQ(crumbs, "Breadcrumbs:\n"
                      "  RNVStatusItemView:startLoadingAnimation\n"
                      "  RNVStatusItemView:animateLoading\n"
                      "  RNVStatusItemView:startLoadingAnimation\n");
    for (const auto& line : standardError.lines()) EXPECT_EQ(line.find("RNVStatusItemView"), std::string::npos) << line;
    platform::CrashContext::clear();
}

TEST_F(StatusItemViewTest, TextSentDuringLoadingIsAppliedAfterIt) {
    view.loadingStarted();
    view.setCurrentStatusBarMessage(QString("Café Zürich FM"));
    // No `settle()` between the two calls: the loading step is still waiting when the text
    // arrives, so both are counted.
    EXPECT_EQ(view.animationQueue().operationCount(), 2u);
    ASSERT_TRUE(settle());
    // The 46 in the middle is the proof of order. Had the text replaced the waiting loading step,
    // the list would go straight from 24 to the text's width.
    EXPECT_EQ(lengths, (std::vector<int>{24, 46, textWidth("Café Zürich FM") + 28})) << "loading first, then the text";
    EXPECT_TRUE(textShown());
    EXPECT_FALSE(spinnerShown());
    // The text must have faded in completely by the time the queue is empty, not just be marked
    // visible.
    EXPECT_DOUBLE_EQ(RNVFade::alpha(view.statusTextField()), 1.0);
}

TEST_F(StatusItemViewTest, StopCurrentRadioReturnsToTheIdleLook) {
    view.setCurrentStatusBarMessage(QString("Rock FM"));
    ASSERT_TRUE(settle());
    ASSERT_TRUE(textShown());
    view.stopCurrentRadio();
    ASSERT_TRUE(settle());
    EXPECT_EQ(view.width(), 24);
    EXPECT_FALSE(textShown());
    EXPECT_FALSE(spinnerShown());
    EXPECT_EQ(view.toolTipText(), "Quorvel");

    // From loading too.
    view.loadingStarted();
    // Sent without settling first, so the stop is requested while the loading step may still be
    // queued. The idle look must win in the end.
    view.stopCurrentRadio();
    ASSERT_TRUE(settle());
    EXPECT_EQ(view.width(), 24);
    EXPECT_FALSE(spinnerShown());
    EXPECT_FALSE(view.loadingRadio()->isAnimating());
}

TEST_F(StatusItemViewTest, UpdateLengthIgnoresValuesOfAThousandOrMore) {
    // The cases share one view and their order matters: 1000 and 5000 are ignored, so the length
    // stays at the 999 set by the case before them. The limit itself is refused.
    struct Case {
        double value;
        int expected;
    } cases[] = {{60, 60}, {999, 999}, {1000, 999}, {5000, 999}, {30.4, 30}};
    for (const auto& c : cases) {
        view.updateLength(c.value);
        EXPECT_EQ(view.length(), c.expected) << c.value;
        EXPECT_EQ(view.width(), c.expected) << c.value;
    }
}

TEST_F(StatusItemViewTest, WidthAnimationStepsOnTheMainThreadAndEndsAtTheTarget) {
    // This test needs real animation time. The scale is set by a static call and outlives the
    // test, so it goes back to 0 below.
    RNVFade::setDurationScale(1);
    bool done = false;
    view.animateStatusBar(300, 24, 140, [&] { done = true; });
    EXPECT_FALSE(done);
    // EXPECT and not ASSERT: an ASSERT would leave the test on a timeout and skip the line that
    // resets the scale.
    EXPECT_TRUE(waitUntil([&] { return done; }));
    RNVFade::setDurationScale(0);
    EXPECT_EQ(view.width(), 140);
    // The start at 24 and the target of 140 already make two entries, so a third proves a step in
    // between.
    EXPECT_GT(lengths.size(), 2u) << "several steps in between";
    for (std::size_t i = 1; i < lengths.size(); ++i) EXPECT_GE(lengths[i], lengths[i - 1]);
}

TEST_F(StatusItemViewTest, HighlightPaintsTheBarColourAndTintsIconAndTextWhite) {
    view.setCurrentStatusBarMessage(QString("Rock FM"));
    ASSERT_TRUE(settle());
    view.setHighlighted(true);
    EXPECT_TRUE(view.isHighlighted());
    QImage image = uitest::screenshot(&view, "status-highlighted");
    EXPECT_EQ(QColor(image.pixel(0, 0)), QColor(144, 54, 54));
    // Together with the first pixel this covers opposite corners, so the fill has to span the
    // whole item.
    EXPECT_EQ(QColor(image.pixel(view.width() - 1, view.height() - 1)), QColor(144, 54, 54));
    EXPECT_EQ(view.statusTextField()->textColor(), QColor(Qt::white));
    // The icon is white on the highlight: some of its pixels are pure white.
    QImage icon = view.iconImage()->pixmap().toImage();
    int white = 0;
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x) white += icon.pixel(x, y) == qRgba(255, 255, 255, 255);
    // Only fully opaque, pure white pixels are counted; softened edge pixels are left out, hence a
    // minimum and not an exact number.
    EXPECT_GT(white, 50);

    view.setHighlighted(false);
    image = uitest::screenshot(&view, "status-not-highlighted");
    EXPECT_EQ(QColor(image.pixel(0, 0)), view.palette().color(QPalette::Window)) << "no fill of its own";
    EXPECT_EQ(view.statusTextField()->textColor(), QColor(Qt::black));
}

TEST_F(StatusItemViewTest, OnADarkBarIconAndTextAreBothWhite) {
    QPalette dark = view.palette();
    // Only the window colour changes. The view has to work out from it that white text is needed,
    // while the untouched palette gives black.
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    view.setPalette(dark);
    view.setCurrentStatusBarMessage(QString("Rock FM"));
    ASSERT_TRUE(settle());
    EXPECT_EQ(view.statusTextField()->textColor(), QColor(Qt::white));
    QImage icon = view.iconImage()->pixmap().toImage();
    int dark_ = 0, white = 0;
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x) {
            QRgb p = icon.pixel(x, y);
            if (qAlpha(p) == 255 && qGray(p) < 128) ++dark_;
            if (p == qRgba(255, 255, 255, 255)) ++white;
        }
    EXPECT_EQ(dark_, 0) << "mended: the icon follows the text colour";
    // An empty icon would also have no dark pixels, so this shows that the glyph is really drawn.
    EXPECT_GT(white, 50);

    // The view has no fill of its own when not highlighted, so a dark parent is needed behind it
    // for the picture.
    QWidget bar;
    bar.setAutoFillBackground(true);
    bar.setPalette(dark);
    bar.resize(140, 24);
    view.setParent(&bar);
    uitest::screenshot(&bar, "status-dark-bar");
    // Must come before `bar` goes out of scope: a Qt parent deletes its children, and the view is
    // a member of the fixture, not a heap object.
    view.setParent(nullptr);
}

// A tray slot is square and cannot grow: each look (idle, loading, playing, error, highlighted) is
// drawn as its own square icon, and the text goes to the tooltip.
TEST_F(StatusItemViewTest, EachLookRendersADistinctSquareTrayIconWithTheTextInTheTooltip) {
    platform::TrayStatusItemHost host(&view);
    host.setSquareIconSource([&](int side) { return view.squareIcon(side); });
    struct Look {
        std::string name;
        std::function<void()> reach;
        RNVStatusItemView::Look look;
        QString toolTip;
    };
    // The steps build on each other on one view, with no reset in between. Highlighting is not a
    // look of its own: the last entry still reports Error with the error text, yet its icon must
    // differ from the plain error icon.
    const std::vector<Look> looks = {
        {"idle", [] {}, RNVStatusItemView::Look::Idle, "Quorvel"},
        {"loading", [&] { view.loadingStarted(); }, RNVStatusItemView::Look::Loading, "Quorvel"},
        {"playing", [&] { view.setCurrentStatusBarMessage(QString("Rock FM")); }, RNVStatusItemView::Look::Playing,
         "Rock FM"},
        {"error", [&] { view.setCurrentStatusBarMessage(QString("Error: Try other radio."), true); },
         RNVStatusItemView::Look::Error, "Error: Try other radio."},
        {"highlighted", [&] { view.setHighlighted(true); }, RNVStatusItemView::Look::Error, "Error: Try other radio."},
    };
    std::vector<QImage> icons;
    for (const Look& look : looks) {
        SCOPED_TRACE(look.name);
        look.reach();
        ASSERT_TRUE(settle());
        EXPECT_EQ(view.look(), look.look);
        // The host is told to redraw after the queue has emptied, so the icon and tooltip read
        // below belong to the finished look.
        host.refresh(view.toolTipText());
        const QImage icon = host.trayIcon()->icon().pixmap(QSize(22, 22)).toImage();
        ASSERT_FALSE(icon.isNull());
        EXPECT_EQ(icon.size(), QSize(22, 22)) << "square, whatever the item's width (" << view.width() << ")";
        // 22 * 22 / 10 is 48 in whole numbers, so at least 49 of the 484 pixels must be visible.
        EXPECT_GT(statusIconInk(icon), 22 * 22 / 10) << "readable at tray size";
        host.trayIcon()->icon().pixmap(QSize(64, 64)).save(uitest::screenshotDir() + "/tray-" +
                                                          QString::fromStdString(look.name) + ".png");
        EXPECT_TRUE(host.trayIcon()->toolTip().contains(look.toolTip)) << host.trayIcon()->toolTip().toStdString();
        icons.push_back(icon);
    }
    // Compares each pair once: five icons make ten comparisons.
    for (std::size_t i = 0; i < icons.size(); ++i)
        for (std::size_t j = i + 1; j < icons.size(); ++j)
            EXPECT_NE(icons[i], icons[j]) << looks[i].name << " vs " << looks[j].name;
}

// The tray's colour is not known (an X11 tray does not tell it) and the glyph's colour comes from
// the program's palette: every look of the tray icon, with a light and with a dark palette, stands
// out over a dark tray (0x202020) and over a light one, drawn over each as the tray shows it.
TEST_F(StatusItemViewTest, EachTrayIconStandsOutOnADarkAndOnALightTray) {
    struct Ground {
        const char* name;
        QRgb color;
    };
    const Ground grounds[] = {{"dark", 0x202020}, {"light", 0xe8e8e8}};
    for (const bool darkPalette : {false, true}) {
        SCOPED_TRACE(darkPalette ? "dark palette" : "light palette");
        // A new item for each palette, because the steps below leave it highlighted with an error
        // text.
        RNVStatusItemView item;
        if (darkPalette) {
            QPalette dark = item.palette();
            dark.setColor(QPalette::Window, QColor(30, 30, 30));
            item.setPalette(dark);
        }
        platform::TrayStatusItemHost host(&item);
        host.setSquareIconSource([&](int side) { return item.squareIcon(side); });
        const std::vector<std::pair<std::string, std::function<void()>>> looks = {
            {"idle", [] {}},
            {"loading", [&] { item.loadingStarted(); }},
            {"playing", [&] { item.setCurrentStatusBarMessage(QString("Rock FM")); }},
            {"error", [&] { item.setCurrentStatusBarMessage(QString("Error: Try other radio."), true); }},
            {"highlighted", [&] { item.setHighlighted(true); }},
        };
        for (const auto& [name, reach] : looks) {
            reach();
            // The fixture's `settle()` watches the fixture's own view, so this local item needs
            // its own wait.
            ASSERT_TRUE(waitUntil([&] { return item.animationQueue().operationCount() == 0; }));
            host.refresh(item.toolTipText());
            const QImage icon = host.trayIcon()->icon().pixmap(QSize(22, 22)).toImage();
            for (const Ground& ground : grounds) {
                SCOPED_TRACE(name + " on a " + ground.name + " tray");
                QImage shown(22, 22, QImage::Format_RGB32);
                shown.fill(ground.color);
                // The painter is a temporary and ends with this statement, so painting on `shown`
                // is finished before its pixels are read.
                QPainter(&shown).drawImage(0, 0, icon);
                // 22 * 22 / 6 is 80 in whole numbers, so at least 81 pixels must stand out from
                // the ground.
                EXPECT_GT(uitest::pixelsStandingOut(shown, shown.rect(), ground.color), 22 * 22 / 6);
                shown.scaled(88, 88).save(uitest::screenshotDir() + "/tray-on-" + ground.name + "-" +
                                          QString::fromStdString(name) + (darkPalette ? "-dark-palette" : "") + ".png");
            }
        }
    }
}
