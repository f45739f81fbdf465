/*
 * Checks the small widgets and helpers of the look: image view, animation queue, built-in images,
 * buttons, spinner, fades, text and image helpers, and the start-up notices. Most tests build a
 * widget on the stack, give it a size, draw it into a QImage and read single pixels or count them,
 * so sizes, positions and expected colours belong together. Work that ends later is awaited by
 * turning the event loop until a condition holds. Three things belong to the whole process: the
 * fade duration scale, the current folder and the death-test style. The tests that change the
 * first two put them back. The last test runs its body in a child process, because the error it
 * provokes ends the process.
 */
#include "app/RNVStartupNotice.h"
#include "app/header/RNVTopView.h"
#include "app/look/RNVAnimationQueue.h"
#include "app/look/RNVColoredView.h"
#include "app/look/RNVColors.h"
#include "app/look/RNVConstants.h"
#include "app/look/RNVCustomViewBase.h"
#include "app/look/RNVFade.h"
#include "app/look/RNVFlatButton.h"
#include "app/look/RNVImageUtils.h"
#include "app/look/RNVImageView.h"
#include "app/look/RNVImages.h"
#include "app/look/RNVSpinner.h"
#include "app/look/RNVStringUtils.h"
#include "app/panel/RNVBannerAdView.h"
#include "data/provider/RNVDataProvider.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/Timer.h"
#include "tests/app/UiTestSupport.h"
#include "tests/data/provider/RNVDataProviderTestPeer.h"
#include "tests/support/TempDir.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {
// A pixel counts as soon as its alpha is above 0, so the faint edges of smoothed shapes are
// included. A null image has no rows and gives 0, which makes the "greater than" checks fail on a
// picture that was not drawn.
int opaquePixels(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) count += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
    // The sum is over the whole image, so callers set their limits against width times height.
    return count;
}
}  // namespace

// The view is 40 by 30, so its pixels run from 0 to 39 and from 0 to 29. The release at (39, 29)
// is the last point inside, while x = 40 and y = 30 are the first ones outside.
TEST(RNVImageView, ClickFiresOnReleaseInsideOnly) {
    RNVImageView view;
    view.resize(40, 30);
    view.setImage(RNVImages::named("downloadOnItunes"));
    view.show();
    QSignalSpy clicked(&view, &RNVImageView::clicked);

    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(clicked.count(), 0) << "the press alone does nothing";
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(39, 29));
    EXPECT_EQ(clicked.count(), 1) << "released inside";

    // Each point leaves the view over a different edge: right, left, bottom and top.
    struct Case {
        QPoint release;
    } outside[] = {{QPoint(40, 10)}, {QPoint(-1, 10)}, {QPoint(10, 30)}, {QPoint(10, -5)}};
    for (const auto& c : outside) {
        // Every round presses inside again, so only the place of the release can keep the click
        // from firing.
        QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(10, 10));
        QTest::mouseRelease(&view, Qt::LeftButton, {}, c.release);
    }
    // The spy keeps adding up over the test, so 1 here is still the click from the release at (39,
    // 29).
    EXPECT_EQ(clicked.count(), 1) << "released outside";

    QTest::mouseClick(&view, Qt::RightButton, {}, QPoint(10, 10));
    EXPECT_EQ(clicked.count(), 1) << "other buttons do not click";
}

// Four steps last 40, 30, 20 and 10 ms. Side by side, step 3 would end first; the expected log
// only comes out if each start waits for the end before it.
TEST(RNVAnimationQueue, StepsRunOneAtATimeInOrder) {
    RNVAnimationQueue queue;
    std::vector<std::string> log;
    int running = 0, mostRunning = 0;
    for (int i = 0; i < 4; ++i) {
        // The lambda takes i by value, because the loop has moved on when the step starts. The log
        // and the counters are taken by reference, so they must outlive the steps; the wait below
        // sees to that.
        queue.addOperation(RNVAnimateLoadOperation::create([&, i](const std::shared_ptr<RNVAnimateLoadOperation>& op) {
            log.push_back("start " + std::to_string(i));
            // The counter goes up before it is compared, so two overlapping steps would leave 2
            // here for good, even if their log lines happened to look right.
            mostRunning = std::max(mostRunning, ++running);
            EXPECT_TRUE(op->isExecuting());
            // Later steps would finish sooner if they ran side by side.
            QTimer::singleShot(40 - 10 * i, [&, i, op] {
                log.push_back("end " + std::to_string(i));
                --running;
                // The timer's lambda holds its own shared pointer to the operation, so the state
                // can still be read after finish, whatever the queue has let go of.
                op->finish();
                EXPECT_TRUE(op->isFinished());
                EXPECT_FALSE(op->isExecuting());
                op->finish();  // a second finish starts nothing twice
            });
        }));
    }
    // Steps that have not started yet are counted too, which is why 0 can serve below as the sign
    // that all are done.
    EXPECT_EQ(queue.operationCount(), 4u);
    EXPECT_TRUE(log.empty()) << "steps start on a later turn of the loop";
    ASSERT_TRUE(uitest::waitUntil([&] { return queue.operationCount() == 0; }));
    EXPECT_EQ(log, (std::vector<std::string>{"start 0", "end 0", "start 1", "end 1", "start 2", "end 2", "start 3",
                                             "end 3"}));
    EXPECT_EQ(mostRunning, 1);
}

// The list holds names that must exist, and the loop then walks over all names the class reports,
// so a picture added later is checked without being listed here.
TEST(RNVImages, EveryNamedImageRendersAPicture) {
    const QStringList expected = {"status-bar-item", "FavIconAdded", "FavIconNotAdded", "PlayNormal", "StopNormal",
                                  "VolumeMuted", "VolumeMin", "VolumeMid", "VolumeMax", "RecordRing",
                                  "DefaultRadioIcon", "musicID", "downloadOnItunes", "top_bg", "top_bg_large",
                                  "SearchClear"};
    for (const QString& name : expected) EXPECT_TRUE(RNVImages::names().contains(name)) << name.toStdString();
    QStringList rendered;
    for (const QString& name : RNVImages::names()) {
        QImage image = RNVImages::named(name);
        ASSERT_FALSE(image.isNull()) << name.toStdString();
        // More than a twentieth of the area must be drawn. For a picture of 40 by 40 that is more
        // than 80 of 1600 pixels, which tells a real drawing from an empty canvas.
        EXPECT_GT(opaquePixels(image), image.width() * image.height() / 20) << name.toStdString();
        // A requested size is met exactly, even where the picture's own proportions differ.
        EXPECT_EQ(RNVImages::named(name, QSize(40, 40)).size(), QSize(40, 40));
        image.save(uitest::screenshotDir() + "/image-" + name + ".png");
    }
    // Unknown names give a null image. The second name shows that a known one reached through a
    // path is refused as well, so a name is not simply joined to a folder.
    EXPECT_TRUE(RNVImages::named("no-such-image").isNull());
    EXPECT_TRUE(RNVImages::named("../status-bar-item").isNull());
}

// Valid codes get a badge of their own. Anything else gets the generic badge rather than a null
// image, so the result can be drawn without a check.
TEST(RNVImages, CountryBadgesOnlyForTwoLetterCodes) {
    const QImage generic = RNVImages::genericBadge();
    const QImage de = RNVImages::countryBadge("de");
    EXPECT_GT(opaquePixels(de), 100);
    EXPECT_NE(de, generic);
    EXPECT_NE(de, RNVImages::countryBadge("ch"));
    EXPECT_EQ(RNVImages::countryBadge("DE"), de) << "codes are read in lower case";
    de.save(uitest::screenshotDir() + "/badge-de.png");
    generic.save(uitest::screenshotDir() + "/badge-generic.png");
    // Two letters once lower-cased, as Qt lower-cases: the Kelvin sign is a "k".
    for (const char* code : {"de", "DE", "dE", "\u212Ae"})
        EXPECT_TRUE(RNVImages::isValidCountryCode(QString::fromUtf8(code))) << code;
    for (const char* code :
         {"../x", "..", "d", "deu", "", "d1", "de/", "/de", "é1", "d e", "de\n", "\u00E9s", "\u0130s"}) {
        EXPECT_FALSE(RNVImages::isValidCountryCode(QString::fromUtf8(code))) << code;
        EXPECT_EQ(RNVImages::countryBadge(QString::fromUtf8(code)), generic) << code;
    }
}

// Alpha must be the same at every pixel, so smoothed edges stay smooth. The colour is compared
// only where alpha is 255, since rounding can shift the colour of partly transparent pixels.
TEST(RNVImages, TintReplacesOnlyOpaquePixels) {
    QImage glyph = RNVImages::named("status-bar-item", QSize(20, 20));
    QImage white = RNVImages::tinted(glyph, Qt::white);
    int opaque = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            EXPECT_EQ(qAlpha(white.pixel(x, y)), qAlpha(glyph.pixel(x, y)));
            if (qAlpha(glyph.pixel(x, y)) == 255) {
                ++opaque;
                EXPECT_EQ(white.pixel(x, y), qRgba(255, 255, 255, 255));
            }
        }
    // Guards the loop above: with a nearly empty glyph the colour check would hardly run and the
    // test would pass without proof. More than 50 of the 400 pixels must be fully opaque.
    EXPECT_GT(opaque, 50);
}

TEST(SharedLook, TabsAndTextsAreDrawnInThePaletteAndARealFont) {
    // A chosen tab is a dark grey pill with white text; the others stay on the panel's background.
    QWidget bar;  // the top view the tabs sit on
    // The tab is placed 5 pixels in from each side: 5 + 90 + 5 = 100 wide and 5 + 24 + 5 = 34
    // high. The bar therefore shows behind the rounded corners.
    bar.resize(100, 34);
    bar.setStyleSheet(QStringLiteral("background-color: white;"));
    auto* chosen = new RNVTopButton(QStringLiteral("Popular"), &bar);
    chosen->setState(1);
    chosen->setGeometry(5, 5, 90, 24);
    // The picture is taken of the bar and then cut to the tab, so the pixel positions below count
    // from the tab's own corner.
    const QImage on = uitest::screenshot(&bar, "tab-chosen").copy(chosen->geometry());
    // Halfway across and two rows below the top edge, a spot meant to hit the pill's fill and not
    // the title.
    EXPECT_EQ(QColor(on.pixel(45, 2)), QColor(74, 74, 74));
    int white = 0;
    for (int y = 0; y < on.height(); ++y)
        for (int x = 0; x < on.width(); ++x) white += QColor(on.pixel(x, y)) == QColor(Qt::white);
    // Only exact white counts, so the blended edges of the letters are left out and the limit can
    // be low.
    EXPECT_GT(white, 10) << "the tab's title is drawn in white";
    EXPECT_NE(QColor(on.pixel(0, 0)), QColor(74, 74, 74)) << "the pill's corners are rounded";

    RNVTopButton other(QStringLiteral("Popular"));
    other.resize(90, 24);
    EXPECT_NE(QColor(uitest::screenshot(&other, "tab-other").pixel(45, 2)), QColor(74, 74, 74));

    // The described family is not on Debian; the stand-in font is what gets drawn.
    QFontInfo info(RNVConstants::defaultFont(13));
    EXPECT_TRUE(info.family() == "Avenir Next" || info.family() == "DejaVu Sans") << info.family().toStdString();
}

// The retry button's look: a grey pill with a white title, darker while held, as large as its
// title and padding ask; a bare icon button draws its icon dimmed while disabled.
TEST(SharedLook, FlatButtonsDrawTheirBoxTitleAndIcon) {
    QWidget back;
    back.resize(120, 50);
    QPalette white = back.palette();
    white.setColor(QPalette::Window, Qt::white);
    back.setPalette(white);
    auto* button = new RNVFlatButton(QStringLiteral("Retry"), &back);
    button->setBox(QColor(151, 151, 151), 10, QColor(120, 120, 120));
    button->setTextColor(Qt::white);
    button->setPadding(QMargins(8, 2, 8, 2));
    // The title is measured with the button's own font, so the expected size holds whichever font
    // is installed.
    const QSize title = button->fontMetrics().size(Qt::TextShowMnemonic, QStringLiteral("Retry"));
    // The padding adds 8 + 8 to the width and 2 + 2 to the height.
    EXPECT_EQ(button->sizeHint(), title + QSize(16, 4));
    EXPECT_EQ(button->minimumSizeHint(), button->sizeHint());
    button->setGeometry(10, 10, 100, 30);
    QImage shown = uitest::screenshot(&back, "flat-button").copy(button->geometry());
    EXPECT_EQ(QColor(shown.pixel(50, 3)), QColor(151, 151, 151));
    EXPECT_EQ(QColor(shown.pixel(0, 0)), QColor(Qt::white)) << "rounded corners";
    int titlePixels = 0;
    // Columns 0 to 9 and 90 to 99 are left out, because the white window shows through at the
    // rounded corners and would be counted as title. The fill's grey of 151 stays well under the
    // limit of 220.
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 10; x < 90; ++x) titlePixels += qGray(shown.pixel(x, y)) > 220;
    EXPECT_GT(titlePixels, 10);
    // Sets the held look directly, without a mouse event and so without a click.
    button->setDown(true);
    EXPECT_EQ(QColor(uitest::screenshot(&back, "flat-button-held").copy(button->geometry()).pixel(50, 3)), QColor(120, 120, 120));

    RNVFlatButton bare;
    bare.setIcon(QIcon(QPixmap::fromImage(RNVImages::named(QStringLiteral("RecordRing"), {60, 60}))));
    bare.setIconSize(QSize(30, 30));
    // With neither title nor padding the button asks for just the icon's size.
    EXPECT_EQ(bare.sizeHint(), QSize(30, 30));
    bare.resize(30, 32);
    const QColor enabled = uitest::screenshot(&bare, "flat-button-icon").pixel(15, 3);
    bare.setEnabled(false);
    const QColor disabled = uitest::screenshot(&bare, "flat-button-icon-disabled").pixel(15, 3);
    EXPECT_EQ(enabled.red(), 0xd0) << "the ring's red";
    EXPECT_NE(disabled, enabled);
}

// Keyboard focus on a flat button (Retry, a chosen tab, a plain tab) is drawn as a ring in the
// palette's highlight. Focus from a click or from the program draws none, and a click on a button
// that shows the ring takes it away.
TEST(SharedLook, FlatButtonsShowKeyboardFocusAsARingInTheHighlight) {
    // The three cases differ in fill, corner radius and text colour, so the ring is tested on
    // filled round boxes and on a plain one without a box.
    struct Case {
        const char* name;
        QColor box;
        int radius;
        QColor text;
    } cases[] = {{"retry", QColor(151, 151, 151), 10, Qt::white},
                 {"chosen-tab", RNVColors::unselectedGray(), 10, Qt::white},
                 {"tab", Qt::transparent, 0, Qt::black}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        window.resize(120, 52);
        QPalette white = window.palette();
        white.setColor(QPalette::Window, Qt::white);
        window.setPalette(white);
        auto* button = new RNVFlatButton(QStringLiteral("Retry"), &window);
        button->setBox(c.box, c.radius);
        button->setTextColor(c.text);
        button->setGeometry(10, 10, 100, 32);
        window.show();
        window.activateWindow();
        // A widget has the keyboard focus only while its window is active, so the checks of
        // hasFocus below depend on this wait.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        const QColor highlight = button->palette().color(QPalette::Highlight);
        // Pixels of the highlight's colour.
        const auto ring = [&](const QImage& image) {
            int count = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QColor p = image.pixelColor(x, y);
                    // Adds up the differences of the three channels and accepts less than 30, so
                    // slightly blended ring pixels still count: 10 + 10 + 9 = 29 is taken, 10 + 10
                    // + 10 = 30 is not.
                    count += std::abs(p.red() - highlight.red()) + std::abs(p.green() - highlight.green()) +
                                 std::abs(p.blue() - highlight.blue()) <
                             30;
                }
            return count;
        };
        // The window gives its one button the focus as it opens.
        button->clearFocus();
        const QImage plain = button->grab().toImage();
        // Fill and title hold nothing near the highlight, so whatever is counted later comes from
        // the ring.
        ASSERT_EQ(ring(plain), 0);

        button->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(button->hasFocus());
        const QImage focused = uitest::screenshot(button, QStringLiteral("flat-button-focus-%1").arg(c.name));
        EXPECT_NE(focused, plain);
        // The limit is 264. A full ring two pixels wide has 100 * 32 - 96 * 28 = 512 pixels, which
        // leaves room for rounded corners and blended edges.
        EXPECT_GT(ring(focused), 2 * (100 + 32)) << "a ring two pixels wide, around the button";
        EXPECT_EQ(QColor(focused.pixel(50, 0)), highlight) << "its top edge";
        EXPECT_EQ(QColor(focused.pixel(50, 16)), QColor(plain.pixel(50, 16))) << "the inside is unchanged";

        for (Qt::FocusReason reason : {Qt::MouseFocusReason, Qt::OtherFocusReason}) {
            // Qt ignores setFocus on a widget that already has the focus, so without this the new
            // reason would never reach the button.
            button->clearFocus();
            button->setFocus(reason);
            ASSERT_TRUE(button->hasFocus());
            EXPECT_EQ(button->grab().toImage(), plain) << "focus for reason " << reason;
        }
        button->clearFocus();
        button->setFocus(Qt::BacktabFocusReason);
        // Makes sure the ring is there before the click; otherwise the comparison after it would
        // prove nothing.
        ASSERT_NE(button->grab().toImage(), plain);
        // The button already has the focus, so the click brings no new focus event; the ring has
        // to go because of the click itself.
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_TRUE(button->hasFocus());
        EXPECT_EQ(button->grab().toImage(), plain) << "a click takes the ring away";
    }
}

TEST(SharedLook, SingleQuotesInAnalyticsTextsBecomeDoubleQuotes) {
    struct Case {
        std::string in, out;
    } cases[] = {{"O'Brien's", "O\"Brien\"s"}, {"none", "none"}, {"", ""}, {"'''", "\"\"\""}};
    // Quotes are replaced one for one, with nothing escaped or merged: three single quotes become
    // three double ones.
    for (const auto& c : cases) EXPECT_EQ(replaceSingleQuote(c.in), c.out) << c.in;
}

TEST(SmallViews, ColoredViewAndSpinnerDraw) {
    RNVColoredView colored;
    colored.resize(30, 10);
    colored.setBackgroundColor(RNVColors::radioSelectedColor());
    QImage image = uitest::screenshot(&colored, "colored-view");
    EXPECT_EQ(QColor(image.pixel(15, 5)), QColor(220, 220, 220));

    RNVSpinner spinner;
    spinner.resize(18, 18);
    spinner.startAnimation();
    EXPECT_TRUE(spinner.isAnimating());
    // The picture is taken while the spinner runs; more than 20 of its 18 * 18 = 324 pixels must
    // be drawn.
    EXPECT_GT(opaquePixels(uitest::screenshot(&spinner, "spinner")), 20);
    spinner.stopAnimation();
    EXPECT_FALSE(spinner.isAnimating());
}

TEST(SmallViews, FadesEndAtOnceWithTheScaleAtZero) {
    // The rest relies on the scale the test program starts with, so the test stops here if another
    // test has left it changed.
    ASSERT_EQ(RNVFade::durationScale(), 0.0);
    EXPECT_EQ(RNVFade::scaled(300), 0);
    QWidget widget;
    bool done = false;
    RNVFade::fadeTo(&widget, 0.25, 300, [&] { done = true; });
    // The value is in place when fadeTo returns, without a turn of the event loop. The callback is
    // waited for separately.
    EXPECT_DOUBLE_EQ(RNVFade::alpha(&widget), 0.25);
    EXPECT_TRUE(uitest::waitUntil([&] { return done; }));

    // With a real duration the fade takes its time and ends at the value.
    RNVFade::setDurationScale(1);
    // Without this reset the wait below would end at once on the first fade's result.
    done = false;
    RNVFade::fadeTo(&widget, 1.0, 100, [&] { done = true; });
    // The loop has not turned since the start, so the fade from 0.25 cannot have reached its end.
    EXPECT_LT(RNVFade::alpha(&widget), 1.0);
    EXPECT_TRUE(uitest::waitUntil([&] { return done; }));
    EXPECT_DOUBLE_EQ(RNVFade::alpha(&widget), 1.0);
    // The scale is shared by the whole process, and later tests count on fades that end at once.
    RNVFade::setDurationScale(0);
}

// The text helpers: accents dropped (what has no ASCII form becomes "?"), searches only for texts
// with more than spaces, file URLs of absolute, relative and folder paths.
TEST(StringHelpers, AccentsSearchesAndFileUrls) {
    const struct {
        std::string in, out;
    } accents[] = {{"Café Zürich FM", "Cafe Zurich FM"}, {"Ñandú Ångström", "Nandu Angstrom"}, {"plain", "plain"},
                   {"", ""}, {"東京", "??"}, {"🎵 x", "? x"}, {"straße", "stra?e"}};
    // One "?" stands for one character, not for one byte: the note sign takes four bytes in UTF-8
    // but gives a single "?". The "ß" is not spelled out as "ss".
    for (const auto& c : accents) EXPECT_EQ(removeAllAccents(c.in), c.out) << c.in;

    const struct {
        std::string text;
        bool search;
    } searches[] = {{"", false}, {"   ", false}, {" a  ", true}, {"jazz", true}};
    for (const auto& c : searches) EXPECT_EQ(shouldSearch(c.text), c.search) << "'" << c.text << "'";

    testsupport::TempDir dir("string-helpers");
    const std::string base = dir.path().string();
    // This folder really exists, which is what earns its URL the closing slash; the files in the
    // table are never created and get none.
    std::filesystem::create_directories(dir.path() / "a b");
    // The current folder belongs to the process. It is needed for the relative "rec.mp3" and is
    // put back before the temporary folder goes out of scope.
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(base)));
    const struct {
        std::string path, url;
    } files[] = {
        {base + "/a b", "file://" + base + "/a%20b/"},
        {base + "/#1? 100%.mp3", "file://" + base + "/%231%3F%20100%25.mp3"},
        {base + "/Zürich.mp3", "file://" + base + "/Z%C3%BCrich.mp3"},
        {"rec.mp3", "file://" + base + "/rec.mp3"},
        {"", ""},
    };
    // Characters with a meaning in URLs are escaped byte by byte, so "ü" becomes the two bytes
    // %C3%BC. An empty path stays empty instead of turning into the URL of the current folder.
    for (const auto& c : files) EXPECT_EQ(createAbsoluteString(c.path), c.url) << c.path;
    QDir::setCurrent(previous);
}

// A picture as PNG (lossless), as JPEG, written atomically, and its size in pixels whatever its
// pixel ratio; a null picture has no encoding and overwrites nothing.
TEST(ImageHelpers, EncodingsFilesAndPixelSize) {
    QImage image(40, 20, QImage::Format_ARGB32);
    image.fill(QColor(200, 30, 40));
    // One half-transparent pixel in a plain area shows whether the PNG keeps both alpha and exact
    // colour.
    image.setPixelColor(3, 4, QColor(0, 0, 255, 128));
    // At this ratio the picture counts as 20 by 10 in layout units, so a helper that used those
    // would be caught.
    image.setDevicePixelRatio(2);
    EXPECT_EQ(RNVImageUtils::sizeInPixels(image), QSize(40, 20));

    const QImage png = QImage::fromData(RNVImageUtils::PNGRepresentation(image), "PNG");
    ASSERT_FALSE(png.isNull());
    // Both sides are brought to one format, because QImage's comparison also fails when only the
    // pixel formats differ.
    EXPECT_EQ(png.convertToFormat(QImage::Format_ARGB32), image.convertToFormat(QImage::Format_ARGB32));
    const QByteArray jpeg = RNVImageUtils::JPGRepresentation(image);
    // Every JPEG stream begins with these two bytes. JPEG loses detail, so only the size is
    // compared afterwards.
    ASSERT_TRUE(jpeg.startsWith("\xFF\xD8"));
    EXPECT_EQ(QImage::fromData(jpeg, "JPG").size(), QSize(40, 20));
    EXPECT_TRUE(RNVImageUtils::PNGRepresentation(QImage()).isEmpty());
    EXPECT_TRUE(RNVImageUtils::JPGRepresentation(QImage()).isEmpty());

    testsupport::TempDir dir("image-helpers");
    const QString file = QString::fromStdString(dir.file("picture.png"));
    ASSERT_TRUE(RNVImageUtils::saveAsPNGFile(image, file));
    EXPECT_EQ(QImage(file).size(), QSize(40, 20));
    EXPECT_FALSE(RNVImageUtils::saveAsPNGFile(QImage(), file));
    EXPECT_EQ(QImage(file).size(), QSize(40, 20)) << "the file written before is untouched";
    const QString jpegFile = QString::fromStdString(dir.file("picture.jpg"));
    ASSERT_TRUE(RNVImageUtils::saveAsJPGFile(image, jpegFile));
    EXPECT_EQ(QImage(jpegFile).size(), QSize(40, 20));
    // The folder "missing" is never made, so the save must report failure and leave nothing
    // behind.
    const QString nowhere = QString::fromStdString(dir.file("missing/picture.jpg"));
    EXPECT_FALSE(RNVImageUtils::saveAsJPGFile(image, nowhere));
    EXPECT_FALSE(QFile::exists(nowhere));
}

// The custom views' content fills them at every size; the banner is one of them.
TEST(RNVCustomViewBase, ContentFollowsTheBounds) {
    RNVCustomViewBase custom;
    ASSERT_TRUE(custom.view());
    EXPECT_EQ(custom.view()->parentWidget(), &custom);
    RNVBannerAdView banner(nullptr);
    // The list needs one common pointer type, hence the casts to QWidget. Casting back in the loop
    // is valid because both objects derive from RNVCustomViewBase.
    for (QWidget* widget : {static_cast<QWidget*>(&custom), static_cast<QWidget*>(&banner)}) {
        auto* base = static_cast<RNVCustomViewBase*>(widget);
        // Qt holds back resize events while a widget is hidden, so it is shown first and the
        // content's geometry can be read straight after each resize.
        base->show();
        // First a large size and then a smaller one, so content that only ever grows would fail.
        for (QSize size : {QSize(478, 62), QSize(100, 10)}) {
            base->resize(size);
            EXPECT_EQ(base->view()->geometry(), QRect(QPoint(0, 0), size));
        }
    }
}

// The start-up window names the folders that cannot be written and only what is lost with them:
// the data folder holds the favourites, recents and catalogue; the preferences' the settings.
TEST(RNVStartupNotice, TheWindowNamesOnlyWhatCannotBeSaved) {
    using Folder = RNVStartupNotice::UnwritableFolder;
    // The paths are only text for the message; the test neither creates nor touches these folders.
    const Folder data{"/home/u/.local/share/PelmarOSX", Folder::Holds::Catalogue};
    const Folder preferences{"/home/u/.config/quorvel", Folder::Holds::Preferences};
    struct Case {
        const char* name;
        std::vector<Folder> folders;
        std::vector<const char*> said, notSaid;
    } cases[] = {
        {"data folder",
         {data},
         {"this folder:\n/home/u/.local/share/PelmarOSX\n", "favourites", "catalogue updates"},
         {"settings", "/home/u/.config"}},
        {"preferences folder",
         {preferences},
         {"this folder:\n/home/u/.config/quorvel\n", "settings are not kept"},
         {"favourites", "recent", "catalogue updates", "PelmarOSX"}},
        {"both", {data, preferences}, {"these folders:", "PelmarOSX", ".config/quorvel", "favourites", "settings"}, {}},
    };
    // Each case checks both ways: parts that must appear, and parts about the other folder that
    // must not. The line breaks around the paths require each to stand on a line of its own.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = RNVStartupNotice::unwritableFoldersText(c.folders).toStdString();
        for (const char* part : c.said) EXPECT_NE(text.find(part), std::string::npos) << part << " in: " << text;
        for (const char* part : c.notSaid) EXPECT_EQ(text.find(part), std::string::npos) << part << " in: " << text;
    }
    // With no folder to name the answer is false.
    EXPECT_FALSE(RNVStartupNotice::showUnwritableFolders({}));
}

// A start-up error while the program's work is queued: a main-queue task and a timer that use the
// catalogue, both due while the window shows. They are held: the window shows, and OK ends the
// program with status 1. Run in a process of its own, since the error ends the process.
TEST(StartupNotice, AStartupErrorRunsNothingQueuedWhileItsWindowShows) {
    // In this style the test program is started afresh for the child, so the child does not
    // inherit threads or a half-used provider from earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The task is due at once and the timer after 10 ms, while OK is pressed only after 300 ms, so
    // both would have time to run behind the window. Either would call sharedInstance again from
    // inside the first call. The test passes only with exit status 1 and the expected text on
    // stderr; if the provider came back normally, the child would leave with status 0 and fail it.
    EXPECT_EXIT(
        {
            testsupport::TempDir dir("startup-error");
            std::filesystem::create_directories(dir.path() / "working");
            std::filesystem::create_directories(dir.path() / "resources");  // nothing shipped
            RNVDataProviderTestPeer::setWorkingDirectory(dir.path() / "working");
            RNVDataProviderTestPeer::setResourceDirectory(dir.path() / "resources");
            RNVDataProviderTestPeer::setStartupErrorHandler(nullptr);
            RNVDataProvider::setStartupErrorNotice(&RNVStartupNotice::showStartupError);
            const auto useCatalogue = [] { RNVDataProvider::sharedInstance()->dbController()->releaseMemory(); };
            platform::MainQueue::async(useCatalogue);
            auto timer = platform::Timer::scheduledTimer(std::chrono::milliseconds(10), false,
                                                         [&](platform::Timer&) { useCatalogue(); });
            // The user reads the window a moment, then presses OK.
            QTimer user;
            user.callOnTimeout([] {
                // The window is opened inside sharedInstance, so the test has no pointer to it and
                // looks for it among the top-level widgets.
                for (QWidget* widget : QApplication::topLevelWidgets()) {
                    auto* box = qobject_cast<QMessageBox*>(widget);
                    if (!box || !box->isVisible()) continue;
                    // The child's stderr is all the parent can see, so the message is written
                    // there before the click ends the process.
                    std::fprintf(stderr, "shown: %s\n", qPrintable(box->text()));
                    box->button(QMessageBox::Ok)->click();
                }
            });
            user.start(300);
            RNVDataProvider::sharedInstance();
            std::fprintf(stderr, "the error did not end the program\n");
            std::_Exit(0);
        },
        testing::ExitedWithCode(1), "shown: Quorvel cannot start: cannot install the catalogue database");
}
