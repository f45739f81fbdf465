/*
 * Drives the station and chart list, its reused row cell and the overlay views as a user would,
 * and checks what comes out. Rows go into the model, the view paints them and takes mouse, key or
 * accessibility presses, and the results land in the recorder, the URL opener or the feedback
 * list, or are read from painted pixels. The fixture puts its own filter and favourites managers
 * in place of the shared ones and serves pictures from a local server, so a test decides which
 * favourites and pictures its rows show.
 */
#include "app/lists/RNVDataCellRadio.h"
#include "app/lists/RNVDataCellTop.h"
#include "app/lists/RNVFavoritesManager.h"
#include "app/lists/RNVFilterManager.h"
#include "app/lists/RNVListOverlays.h"
#include "app/lists/RNVListViews.h"
#include "app/look/RNVColors.h"
#include "app/look/RNVFade.h"
#include "app/look/RNVSpinner.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/net/ImageFetcher.h"
#include "platform/qt/ImageViewFetch.h"
#include "platform/qt/UrlOpener.h"
#include "services/reports/RNVFeedbackManager.h"
#include "tests/app/CatalogueTestBase.h"
#include "tests/app/UiTestSupport.h"

#include <QAccessible>
#include <QBuffer>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

using Fixture = FixtureCatalogue;

namespace {

// A row whose every answer the test sets.
class ListTestRow : public RNVDataCellProtocol {
public:
    // The defaults describe a station row without texts, picture, store link or metadata; a test
    // fills in just what it looks at.
    int32_t id = 0;
    std::optional<std::string> name, subName, image, store;
    bool metadata = false, station = true;
    int32_t cellID() override { return id; }
    std::optional<std::string> displayName() override { return name; }
    std::optional<std::string> displaySubName() override { return subName; }
    std::optional<std::string> displayImageURL() override { return image; }
    std::optional<std::string> streamURL() override { return std::nullopt; }
    std::optional<std::string> storeURL() override { return store; }
    // Follows the station flag, as canComplete() does: a station gives 0 and cannot complete,
    // another row gives -1 and can.
    int32_t streamIdentifier() override { return station ? 0 : -1; }
    // Asks the shared manager, which the fixture replaces with its own, so adding the row to
    // `favorites` is what turns its star on.
    bool isFavorite() override { return RNVFavoritesManager::sharedInstance().isCellFavorite(*this); }
    bool isRegistarable() override { return false; }
    bool hasMetadata() override { return metadata; }
    bool canComplete() override { return !station; }
    bool isStationRow() const override { return station; }
};

// Makes a station row that need not exist in the catalogue, for texts, pictures and the metadata
// flag that the catalogue stations do not offer.
std::shared_ptr<ListTestRow> listStation(int32_t id, std::string name, std::optional<std::string> country,
                                         std::optional<std::string> image = std::nullopt, bool metadata = false) {
    auto row = std::make_shared<ListTestRow>();
    row->id = id;
    row->name = std::move(name);
    row->subName = std::move(country);
    row->image = std::move(image);
    row->metadata = metadata;
    return row;
}

// Wraps a song object in the real chart cell rather than in ListTestRow, so the tests go through
// the cell's own code. The id is the song's, not the number the row shows; a store of nullopt
// stands for a song without a link.
std::shared_ptr<RNVDataCellTop> listChartRow(int64_t id, const std::string& title, const std::string& artist,
                                             std::optional<std::string> store) {
    auto song = KolmTop::create();
    song->setObjectID(id);
    song->setTitle(title);
    song->setSubTitle(artist);
    song->setItunesUrl(std::move(store));
    return RNVDataCellTop::cellWithKolmTop(song);
}

// Encodes a one-colour picture in memory. PNG is lossless, so a test can look for the exact colour
// in the painted row.
QByteArray listPng(QSize size, QColor color) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Writes the calls of three protocols into one list, so a test checks their order as well as their
// content. It just records: a reported star press changes no favourite, and the test has to do
// that itself.
class ListCallRecorder : public RNVExtendedTableViewDelegate, public RNVDataCellViewProtocol, public RNVErrorViewProtocol {
public:
    std::vector<std::string> calls;
    void tableViewDidClickedRow(RNVMouseClickedTableView*, int row) override { calls.push_back("click " + std::to_string(row)); }
    void rowPressed(int row) override { calls.push_back("play " + std::to_string(row)); }
    void favoritePressed(int row, bool isFavorite) override {
        // The flag is what the star showed at the press, not the state that should follow: a row
        // that is not yet a favourite gives "off".
        calls.push_back("star " + std::to_string(row) + (isFavorite ? " on" : " off"));
    }
    void retryPressed() override { calls.push_back("retry"); }
};

// Sets up one view with its model, the recorder as both delegates, and a picture server. The base
// class goes first in SetUp and last in TearDown, so its catalogue is there for as long as the
// view is in use by a test.
class ListViewsTest : public CatalogueTestBase {
protected:
    void SetUp() override {
        CatalogueTestBase::SetUp();
        RNVFilterManager::setSharedInstanceForTesting(&filter);
        RNVFavoritesManager::setSharedInstanceForTesting(&favorites);
        // One picture that loads and two that must not: an image 5000 pixels wide, and 300 bytes
        // that are no PNG although they are served as one.
        pictures.serve("/pictures/blue.png", listPng({64, 64}, QColor(40, 90, 200)).toStdString(), "image/png");
        pictures.serve("/pictures/huge.png", listPng({5000, 2}, Qt::red).toStdString(), "image/png");
        pictures.serve("/pictures/junk.png", std::string(300, 'x'), "image/png");
        pictures.start();
        platform::HttpEngine::Options options;
        // The server's stop would otherwise wait out the kept-alive connections.
        options.headerFields = {{"Connection", "close"}};
        imageEngine = platform::HttpEngine::create(pictures.url("/"), options);
        // The model fetches pictures through this engine, whose base address comes from the
        // server; hence the server is started first.
        model.setImageEngine(imageEngine);
        view.resize(RNVMouseClickedTableView::kWidth, 300);
        view.setListModel(&model);
        view.setExtendedDelegate(recorder);
        view.setCellDelegate(recorder);
        view.setUrlOpener(opener);
        // Keeps the action of each feedback event; an event without one is recorded as an empty
        // string. The block captures `this`, so the token is released at the start of TearDown.
        feedbackToken = platform::NotificationCenter::defaultCenter().addObserver(
            RNVFeedbackManager::kRNVFeedbackManagerGAEvent,
            [this](const platform::Notification& n) { feedback.push_back(n.userInfo.value("action", std::string())); });
    }
    void TearDown() override {
        feedbackToken.reset();
        // The managers are members of the fixture, so the shared pointers to them are cleared
        // before they are destroyed.
        RNVFavoritesManager::setSharedInstanceForTesting(nullptr);
        RNVFilterManager::setSharedInstanceForTesting(nullptr);
        CatalogueTestBase::TearDown();
    }

    // Reads the radio through the data provider, so it works for stations of the catalogue and
    // once the base SetUp has run.
    std::shared_ptr<RNVDataCellRadio> station(int64_t id) {
        return RNVDataCellRadio::cellWithRNVRadio(RNVDataProvider::radioWithID(id));
    }
    // Turns a point inside a row into a viewport point. With the row's top left at (0, 80), the
    // local point (200, 30) becomes (200, 110). Rows are counted with the headers.
    QPoint pointIn(int row, QPoint local) { return view.visualRect(model.index(row)).topLeft() + local; }
    void click(int row, QPoint local) { QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, pointIn(row, local)); }

    // Members are destroyed in reverse order, and this order relies on it: the view goes before
    // the model it shows, and the model and the engine go before the server they fetch from.
    RNVFilterManager filter{RNVFilterManager::Sources{}};
    RNVFavoritesManager favorites;
    testsupport::FixtureHttpServer pictures;
    std::shared_ptr<platform::HttpEngine> imageEngine;
    RNVListModel model;
    RNVMouseClickedTableView view;
    std::shared_ptr<ListCallRecorder> recorder = std::make_shared<ListCallRecorder>();
    std::shared_ptr<platform::RecordingUrlOpener> opener = std::make_shared<platform::RecordingUrlOpener>();
    std::vector<std::string> feedback;
    platform::NotificationCenter::Token feedbackToken;
};

}  // namespace

// Each press is checked twice, by the calls it produces and by the row selected afterwards. Mouse
// presses on a row arrive as "click", the Return key as "play", since they reach the recorder
// through different protocols.
TEST_F(ListViewsTest, PressesReportTheRowTheStarOrNothing) {
    model.setEntries({QStringLiteral("FAVORITES"), station(Fixture::RockFm), station(Fixture::CafeZurich),
                      QStringLiteral("RECENT"), station(Fixture::NowhereFm)});
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_EQ(view.visualRect(model.index(0)).height(), RNVDataCellView::kHeaderHeight);
    EXPECT_EQ(view.visualRect(model.index(1)).height(), RNVDataCellView::kRowHeight);

    // The cases run in this order on one view and build on each other. The star and header cases
    // expect row 1 because the picture case left it selected and they must not move the selection.
    struct Case {
        const char* what;
        int row;
        QPoint local;
        std::vector<std::string> calls;
        int selected;  // the selected row afterwards
    } cases[] = {
        {"row body", 2, {200, 30}, {"click 2"}, 2},
        {"picture", 1, {30, 30}, {"click 1"}, 1},
        {"star", 4, RNVDataCellView::favButtonFrame().center(), {"star 4 off"}, 1},
        {"header", 3, {100, 10}, {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The recorder keeps adding to its list, so it is emptied before each press whose calls
        // are compared.
        recorder->calls.clear();
        click(c.row, c.local);
        EXPECT_EQ(recorder->calls, c.calls);
        EXPECT_EQ(view.currentIndex().row(), c.selected) << "the star takes the press: no selection";
    }

    recorder->calls.clear();
    // The two headers and three rows have to end above y = 290 in the 300 pixel high view for this
    // point to miss them.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(200, 290));
    EXPECT_TRUE(recorder->calls.empty()) << "the empty area below the rows";

    // Pressed on the star, released on the row body: neither the star nor the row acts.
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, pointIn(1, RNVDataCellView::favButtonFrame().center()));
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, pointIn(1, {200, 30}));
    EXPECT_TRUE(recorder->calls.empty());

    // A row is reported on the release over it, not on the press; released over another row,
    // nothing is.
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, pointIn(2, {200, 30}));
    EXPECT_TRUE(recorder->calls.empty()) << "the press alone";
    // Released 10 pixels to the right of the press: what counts is that it is the same row, not
    // the same point.
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, pointIn(2, {210, 30}));
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"click 2"}));
    recorder->calls.clear();
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, pointIn(2, {200, 30}));
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, pointIn(4, {200, 30}));
    EXPECT_TRUE(recorder->calls.empty()) << "released over another row";

    // The view only reports the star, so the favourite is added by hand. Row 1 then shows a filled
    // star, and the press on it reports "on".
    favorites.addFavorite(model.rowAt(1));
    click(1, RNVDataCellView::favButtonFrame().center());
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"star 1 on"})) << "the star tells what it showed";

    recorder->calls.clear();
    view.setCurrentIndex(model.index(2));
    // Return acts on the current row, hence the index is set first.
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"play 2"}));
}

// Through Qt's accessibility interface: the list's items are its rows, named after them; each row
// holds its controls with their names ("Play", "Toggle favorite", "download on iTunes", "music id",
// a chart row's number), and pressing them does what a click does. The star is also reached from
// the keyboard: Space on the current row.
TEST_F(ListViewsTest, AssistiveTechnologiesReadTheRowsAndPressTheirControls) {
    // One row of each kind: a header, a chart song with a store link, a station with metadata and
    // a plain station. Between them they show each control that a row can hold in this test.
    model.setEntries({QStringLiteral("RECENT"), listChartRow(7, "Chart Song", "Artist", "https://store.example/7"),
                      listStation(9, "Music Radio", "Germany", std::nullopt, true), station(Fixture::RockFm)});
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&view);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->role(), QAccessible::List);
    ASSERT_EQ(list->childCount(), 4);

    // The order of the parts matters, as the presses below address them by index: 0 is play, 1 the
    // star, and 2 the store badge of the chart row. The chart row's "2" is its index 1 plus 1.
    struct Row {
        QString name;
        QAccessible::Role role;
        std::vector<std::pair<QString, QAccessible::Role>> parts;
    };
    const Row rows[] = {
        {"RECENT", QAccessible::StaticText, {}},
        {"Chart Song",
         QAccessible::ListItem,
         {{"Play", QAccessible::Button},
          {"Toggle favorite", QAccessible::CheckBox},
          {"download on iTunes", QAccessible::Button},
          {"2", QAccessible::StaticText}}},
        {"Music Radio",
         QAccessible::ListItem,
         {{"Play", QAccessible::Button}, {"Toggle favorite", QAccessible::CheckBox}, {"music id", QAccessible::Graphic}}},
        {"Rock FM", QAccessible::ListItem, {{"Play", QAccessible::Button}, {"Toggle favorite", QAccessible::CheckBox}}},
    };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(rows[i].name.toStdString());
        QAccessibleInterface* row = list->child(i);
        ASSERT_TRUE(row && row->isValid());
        EXPECT_EQ(row->text(QAccessible::Name), rows[i].name);
        EXPECT_EQ(row->role(), rows[i].role);
        // Parent, child and index must agree, since assistive tools walk the tree in both
        // directions.
        EXPECT_EQ(row->parent(), list);
        EXPECT_EQ(list->indexOfChild(row), i);
        EXPECT_EQ(list->child(i), row) << "the same interface each time";
        // Has to stop the test on a mismatch, because the loop below uses the child count to index
        // the expected parts.
        ASSERT_EQ(row->childCount(), static_cast<int>(rows[i].parts.size()));
        for (int p = 0; p < row->childCount(); ++p) {
            QAccessibleInterface* part = row->child(p);
            ASSERT_TRUE(part);
            EXPECT_EQ(part->text(QAccessible::Name), rows[i].parts[size_t(p)].first);
            EXPECT_EQ(part->role(), rows[i].parts[size_t(p)].second);
            EXPECT_EQ(part->parent(), row);
            // Both rectangles are in screen coordinates, as Qt's accessibility interface gives
            // them, so they compare directly.
            EXPECT_TRUE(row->rect().contains(part->rect())) << part->text(QAccessible::Name).toStdString();
        }
    }

    // The voice-over play button (and the row's own default action) plays the row; the star
    // toggles; the store badge opens the link.
    auto press = [&](int row, int part) {
        // A part of -1 means the row itself. A failed ASSERT in this lambda leaves just the
        // lambda; the test goes on and then fails on the recorded calls.
        QAccessibleInterface* target = part < 0 ? list->child(row) : list->child(row)->child(part);
        ASSERT_TRUE(target->actionInterface());
        const QStringList actions = target->actionInterface()->actionNames();
        ASSERT_FALSE(actions.isEmpty());
        // Takes the last action the interface names, so one helper serves buttons, check boxes and
        // rows.
        target->actionInterface()->doAction(actions.last());
    };
    recorder->calls.clear();
    // Four presses but three recorded calls: the badge of row 1 goes to the opener instead. Row 2
    // stays current because the star and badge presses after it do not select.
    press(3, 0);
    press(2, -1);
    press(3, 1);
    press(1, 2);
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"play 3", "play 2", "star 3 off"}));
    EXPECT_EQ(view.currentIndex().row(), 2) << "a press selects the row it plays";
    ASSERT_EQ(opener->opened.size(), 1u);
    EXPECT_EQ(opener->opened[0], QUrl("https://store.example/7"));

    // The star from the keyboard.
    recorder->calls.clear();
    // Key events act on the current row, so row 3 is made current before Space. Space reports the
    // star where Return plays the row.
    view.setFocus();
    view.setCurrentIndex(model.index(3));
    QTest::keyClick(&view, Qt::Key_Space);
    // Added between two equal key presses, so the second one must report the new state: first
    // "off", then "on".
    favorites.addFavorite(model.rowAt(3));
    QTest::keyClick(&view, Qt::Key_Space);
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"star 3 off", "star 3 on"}));
    QAccessibleInterface* star = list->child(3)->child(1);
    EXPECT_TRUE(star->state().checked) << "the star tells the row is a favourite";

    // New rows: the interfaces of the old ones are let go.
    model.setRows({station(Fixture::CafeZurich)});
    // The children are asked for again from the list, as `star` points to an interface of the old
    // rows and must not be used after setRows().
    EXPECT_EQ(list->childCount(), 1);
    EXPECT_EQ(list->child(0)->text(QAccessible::Name), "Café Zürich FM");
}

// One row has an https link, the others file, mailto and javascript links. The badge is pressed on
// all four, and the opener, the feedback list and the recorder are then checked together, so a
// refused link must leave no trace in any of them.
TEST_F(ListViewsTest, StoreBadgeOpensOnlyWebLinksAndReportsOnlyWhenOpened) {
    model.setRows({listChartRow(1, "One", "A", "https://store.example/one"),
                   listChartRow(2, "Two", "B", "file:///etc/passwd"),
                   listChartRow(3, "Three", "C", "mailto:someone@example.com"),
                   listChartRow(4, "Four", "D", "javascript:alert(1)")});
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const QPoint badge = RNVDataCellView::downloadOnItunesFrame().center();
    // Pressing all four rows before checking shows that the three refused links neither open
    // something nor add a report to the one from row 0.
    for (int row = 0; row < 4; ++row) click(row, badge);
    ASSERT_EQ(opener->opened.size(), 1u);
    EXPECT_EQ(opener->opened[0], QUrl("https://store.example/one"));
    EXPECT_EQ(feedback, (std::vector<std::string>{"FOLLOWED_ITUNES_LINK"})) << "one report, for the opened link";
    // This holds for the refused links too: the badge takes the press even when nothing is opened,
    // so it does not fall through to the row.
    EXPECT_TRUE(recorder->calls.empty()) << "a press on the badge plays nothing";
}

// One cell object paints all rows, so whatever a row leaves set would show up in the next. The
// rows are configured from the one with the most controls to plainer ones, to catch leftovers.
TEST_F(ListViewsTest, ReusedCellShowsEachRowsOwnTextsAndControls) {
    model.setRows({listChartRow(7, "Chart Song", "Artist", "https://store.example/7"), station(Fixture::RockFm),
                   station(Fixture::NowhereFm), listStation(9, "Music Radio", "Germany", std::nullopt, true)});
    auto* rowDelegate = view.rowDelegate();
    RNVDataCellView& cell = rowDelegate->reusedCell();

    // The chart row comes first to turn on the number and the badge and to narrow both text lines.
    rowDelegate->configure(cell, model, 0, false);
    EXPECT_TRUE(cell.isTopNumberVisible());
    EXPECT_EQ(cell.topNumberText(), "1");
    EXPECT_TRUE(cell.isDownloadOnItunesVisible());
    EXPECT_EQ(cell.nameFrame().width(), RNVDataCellView::kNarrowWidth);
    EXPECT_EQ(cell.countryFrame().width(), RNVDataCellView::kNarrowWidth);
    EXPECT_EQ(cell.countryText(), "Artist");

    rowDelegate->configure(cell, model, 1, false);
    // From here each check is the reverse of one for the chart row: number and badge hidden, link
    // emptied, name back at full width.
    EXPECT_FALSE(cell.isTopNumberVisible()) << "a station row after a chart row";
    EXPECT_FALSE(cell.isDownloadOnItunesVisible());
    EXPECT_TRUE(cell.downloadOnItunesURL().isEmpty());
    EXPECT_FALSE(cell.isMusicIDVisible());
    EXPECT_EQ(cell.nameFrame().width(), RNVDataCellView::kNameWidth);
    EXPECT_EQ(cell.name(), "Rock FM");
    EXPECT_EQ(cell.countryText(), "Germany");

    // Row 2 has country 0, so it has no second line. "Germany" from the row before is what would
    // remain if the cell skipped an absent text.
    rowDelegate->configure(cell, model, 2, false);
    EXPECT_EQ(cell.name(), "Nowhere FM");
    EXPECT_EQ(cell.countryText(), "") << "no country: the second line of the row before must not stay";

    rowDelegate->configure(cell, model, 3, false);
    EXPECT_TRUE(cell.isMusicIDVisible());
    // The music id sign takes room from the name, so this width differs from the plain station's.
    EXPECT_EQ(cell.nameFrame().width(), RNVDataCellView::kNameWidthWithMusicID);
}

// Every chart row shows its index in the shown list + 1: with or without a store link, and between
// the favourites view's headers; a station row shows none.
TEST_F(ListViewsTest, ChartRowsShowTheirIndexPlusOne) {
    // The favourites case tells index from id: song 4 stands at index 1 and shows "2", and song 5
    // at index 3 shows "4". Headers take up an index, which is why "3" is left out.
    struct Case {
        const char* what;
        std::vector<RNVListModel::Entry> entries;
        std::vector<QString> numbers;  // per entry; "" for none
    };
    const Case cases[] = {
        {"charts list, one song without a store link",
         {listChartRow(1, "One", "A", "https://store.example/1"), listChartRow(2, "Two", "B", std::nullopt),
          listChartRow(3, "Three", "C", "https://store.example/3")},
         {"1", "2", "3"}},
        {"favourites view with headers",
         {QStringLiteral("FAVORITES"), listChartRow(4, "Four", "D", "https://store.example/4"),
          QStringLiteral("RECENT"), listChartRow(5, "Five", "E", std::nullopt)},
         {"", "2", "", "4"}},
        {"stations", {station(Fixture::RockFm), station(Fixture::CafeZurich)}, {"", ""}},
    };
    RNVDataCellView& cell = view.rowDelegate()->reusedCell();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        model.setEntries(c.entries);
        for (int row = 0; row < model.rowCount(); ++row) {
            // Headers are skipped, so their entries in `numbers` just keep the list in step with
            // the rows.
            if (model.isHeader(row)) continue;
            view.rowDelegate()->configure(cell, model, row, false);
            // A hidden number counts as an empty string, which Qt treats as equal to "", so a
            // leftover text in a hidden label does not matter.
            EXPECT_EQ(cell.isTopNumberVisible() ? cell.topNumberText() : QString(), c.numbers[size_t(row)]) << row;
        }
    }
}

// The placeholder flag: with it the default picture shows until the row's picture has faded in
// over it; without it (a search being typed) nothing shows until the picture is there, at once.
TEST_F(ListViewsTest, ThePlaceholderFlagGivesTheDefaultPictureAndTheFadeIn) {
    const QString blue = QString::fromStdString(pictures.url("/pictures/blue.png"));
    model.setRows({listStation(20, "Blue Radio", "Germany", blue.toStdString())});
    RNVDataCellView& cell = view.rowDelegate()->reusedCell();
    // Paints row 0 into a white image and returns the pixel in the middle of the picture area.
    // White therefore means that nothing was painted there. The cell is configured anew each time,
    // so the flag set just before takes effect.
    auto paintedPictureCentre = [&](bool placeholder) {
        view.rowDelegate()->setPlaceholderRefresh(placeholder);
        view.rowDelegate()->configure(cell, model, 0, true);
        QImage image(RNVMouseClickedTableView::kWidth, RNVDataCellView::kRowHeight, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        cell.paint(painter);
        painter.end();
        return image.pixelColor(RNVDataCellView::imageFrame().center());
    };
    // A fade of 2 s: long enough to be caught midway on a slow machine.
    RNVFade::setDurationScale(8);
    // Loading: the default picture with the flag, nothing without it.
    EXPECT_NE(paintedPictureCentre(true), QColor(Qt::white)) << "the default picture";
    EXPECT_EQ(paintedPictureCentre(false), QColor(Qt::white)) << "no placeholder";
    // The condition asks the model again on each turn, and the picture is null until it has been
    // fetched and decoded.
    ASSERT_TRUE(uitest::waitUntil([&] { return !model.pictureFor(blue).isNull(); }));
    // Both pixels are taken before the opacity is checked. As the fade only rises, an opacity
    // still below 1.0 afterwards proves that both were painted while it was running.
    const QColor fading = paintedPictureCentre(true);
    const QColor atOnce = paintedPictureCentre(false);
    EXPECT_LT(model.pictureOpacity(blue), 1.0) << "just arrived";
    // 200 is the blue part of the served picture, QColor(40, 90, 200).
    EXPECT_EQ(atOnce.blue(), 200) << "without the flag the picture shows whole at once";
    EXPECT_NE(fading, atOnce) << "with it, the picture fades in over the default one";
    // The limit of 10 s leaves ample room for the 2 s fade.
    EXPECT_TRUE(uitest::waitUntil([&] { return model.pictureOpacity(blue) == 1.0; }, 10000));
    EXPECT_EQ(paintedPictureCentre(true).blue(), 200) << "faded in";
    // The scale belongs to RNVFade and not to the fixture, so it would otherwise carry over into
    // the tests that follow.
    RNVFade::setDurationScale(0);
}

// Two kinds of refusal are told apart. Over HTTP, a picture is requested and then dropped for its
// size or content; with another scheme, no request may be made at all.
TEST_F(ListViewsTest, PicturesComeOnlyOverHttpWithinTheLimits) {
    const QString blue = QString::fromStdString(pictures.url("/pictures/blue.png"));
    struct Case {
        QString url;
        bool loads;
    } cases[] = {
        {blue, true},
        {QString::fromStdString(pictures.url("/pictures/huge.png")), false},
        {QString::fromStdString(pictures.url("/pictures/junk.png")), false},
    };
    // The first call for each address starts its fetch; the result is still null and is ignored.
    for (const auto& c : cases) model.pictureFor(c.url);
    // For the two bad pictures null is also the final result, so the wait goes by the requests the
    // server has seen instead.
    ASSERT_TRUE(uitest::waitUntil([&] { return pictures.requestCount("/pictures/junk.png") > 0 &&
                                               pictures.requestCount("/pictures/huge.png") > 0 &&
                                               !model.pictureFor(blue).isNull(); }));
    // A counted request is not yet a handled answer, so this gives the bad pictures time to arrive
    // and be wrongly accepted.
    uitest::spin(100);
    for (const auto& c : cases) EXPECT_EQ(!model.pictureFor(c.url).isNull(), c.loads) << c.url.toStdString();
    // The wait above asked for this picture again and again, and still the server saw a single
    // request.
    EXPECT_EQ(pictures.requestCount("/pictures/blue.png"), 1u) << "one fetch per address";

    // Addresses of other schemes are refused before anything is fetched.
    const QString local = QString::fromStdString("file://" + (dir.path() / "picture.png").string());
    // Writes a valid PNG at that address, so a null picture can come from the refused scheme and
    // not from a missing or broken file.
    QFile file(QString::fromStdString((dir.path() / "picture.png").string()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(listPng({50, 50}, Qt::green));
    file.close();
    bool called = false;
    for (const QString& refused : {local, QStringLiteral("qrc:/images/x.png"),
                                   QStringLiteral("data:image/png;base64,iVBORw0KGgo="), QStringLiteral("ftp://h/x.png")}) {
        auto request = platform::ImageViewFetch::fetch(refused, [&](const QImage&) { called = true; }, imageEngine);
        // An empty address in the returned request shows that the refusal came at once, without
        // waiting for a result.
        EXPECT_TRUE(request.url().empty()) << refused.toStdString();
        EXPECT_TRUE(model.pictureFor(refused).isNull());
    }
    // Leaves time for a late callback before `called` is checked.
    uitest::spin(100);
    EXPECT_FALSE(called);
    EXPECT_TRUE(model.pictureFor(local).isNull()) << "a file: picture is never read";
}

// Saves one image of each kind of list for viewing and checks a few pixels in them: the fetched
// picture, a separator and the store badge. The station name with markup and an umlaut is there to
// be seen in the image as plain text.
TEST_F(ListViewsTest, ScreenshotsOfAStationListAndAChartList) {
    const std::string blue = pictures.url("/pictures/blue.png");
    model.setRows({station(Fixture::RockFm), listStation(20, "Radio Ümlaut <b>not bold</b> & friends", "Germany", blue, true),
                   station(Fixture::NowhereFm), station(Fixture::CafeZurich)});
    favorites.addFavorite(model.rowAt(3));
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Row 2 is selected and row 3 is a favourite, so the image shows both states. Rows 0 and 1,
    // whose pixels are checked, are neither.
    view.setCurrentIndex(model.index(2));
    view.grab();  // starts the picture fetches
    ASSERT_TRUE(uitest::waitUntil([&] { return !model.pictureFor(QString::fromStdString(blue)).isNull(); }));
    QImage stations = uitest::screenshot(&view, "list-stations");
    // imageFrame() is relative to the row, so it is moved by the row's top left corner to match
    // the screenshot.
    const QRect picture = RNVDataCellView::imageFrame().translated(view.visualRect(model.index(1)).topLeft());
    EXPECT_EQ(QColor(stations.pixel(picture.center())).blue(), 200) << "the fetched picture is painted";
    // QRect::bottomLeft() lies inside the rectangle: for a top of 0 and a height of 50 it is y =
    // 49. The separator is thus the last pixel line of the row itself.
    EXPECT_EQ(stations.pixelColor(view.visualRect(model.index(0)).bottomLeft() + QPoint(5, 0)),
              RNVColors::radioSelectedColor())
        << "separator";

    model.setRows({listChartRow(11, "First Song", "First Artist", "https://store.example/1"),
                   listChartRow(12, "Second Song", "Second Artist", "https://store.example/2"),
                   listChartRow(13, "Third Song With A Rather Long Title That Does Not Fit", "Third Artist",
                                "https://store.example/3")});
    uitest::spin(50);  // the view lays out the new rows
    QImage charts = uitest::screenshot(&view, "list-charts");
    const QRect badge = RNVDataCellView::downloadOnItunesFrame().translated(view.visualRect(model.index(1)).topLeft());
    // Lightness runs from 0 to 255 and the row behind is white, so a value below 60 can only come
    // from the badge.
    EXPECT_EQ(QColor(charts.pixel(badge.center())).lightness() < 60, true) << "the dark store badge is painted";
}

// Checks the error, empty and loading views on their own, without the list. The messages are built
// from a type name and, for an empty list, a country.
TEST_F(ListViewsTest, OverlaysShowTheirTextsAndRetry) {
    RNVErrorView error;
    error.resize(480, 300);
    error.setDelegate(recorder);
    error.setEmptyMessageForType("Tops", "All Countries");
    EXPECT_EQ(error.textErrorLabel()->text(), "There are no Tops for the country All Countries.");
    error.hideRetryButton();
    EXPECT_FALSE(error.retryButton()->isEnabled());
    error.setErrorMessageForType("Tops");
    EXPECT_EQ(error.textErrorLabel()->text(), "An error fetching Tops ocurred. Please try again later.");
    // Has to come before the click, as Qt passes no clicks to a disabled button and
    // hideRetryButton() has disabled it.
    error.showRetryButton();
    error.show();
    QTest::mouseClick(error.retryButton(), Qt::LeftButton);
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"retry"}));
    uitest::screenshot(&error, "list-error");

    // The empty view is given no type name itself; it takes "Tops" from the shared filter manager,
    // which is this `filter`.
    filter.setCurrentDataType(RNVFilterDataTypeTops);
    RNVFavoritesEmptyView empty;
    empty.resize(480, 300);
    empty.updateToEmptyFavoriteMessage();
    EXPECT_EQ(empty.emptyTitle()->text(), "NO FAVORITES FOUND");
    EXPECT_EQ(empty.emptyText()->text(),
              "No Tops were added to your favorites yet. You can do that by pressing the star icon.");
    empty.updateToEmptyRecentsAndFavoritesMessage();
    EXPECT_EQ(empty.emptyTitle()->text(), "NO FAVORITES OR RECENT");
    EXPECT_EQ(empty.emptyText()->text(),
              "There are no favorites or recently played Tops. The recent Tops will be added once you play them. To "
              "add to favorites press the star icon.");
    empty.show();
    uitest::screenshot(&empty, "list-favorites-empty");

    RNVLoadingView loading;
    loading.resize(480, 300);
    // The spinner runs from construction on; the view is not shown here.
    EXPECT_TRUE(loading.progressIndicator()->isAnimating());
    EXPECT_TRUE(uitest::waitUntil([&] { return RNVFade::alpha(&loading) == 1.0; }));
}

TEST_F(ListViewsTest, HoverAndSelectionTintTheRow) {
    model.setRows({station(Fixture::RockFm), station(Fixture::CafeZurich), station(Fixture::NowhereFm)});
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Grabs the viewport anew each time and returns the red value near the top of the row at x =
    // 300, a spot that must stay free of text. View coordinates serve as pixel positions, so this
    // needs a device pixel ratio of 1.
    auto shade = [&](int row) {
        QImage image = view.viewport()->grab().toImage();
        return QColor(image.pixel(view.visualRect(model.index(row)).topLeft() + QPoint(300, 5))).red();
    };
    view.setCurrentIndex(model.index(1));
    QTest::mouseMove(view.viewport(), pointIn(2, {300, 30}));
    // Lets the move event and the repaint it causes run before the pixels are read.
    uitest::spin(30);
    // White under radioSelectedColor (220) at 0.4 for the selection and 0.2 for the hover.
    EXPECT_NEAR(shade(1), 255 - 35 * 0.4, 1.5) << "selected";
    EXPECT_NEAR(shade(2), 255 - 35 * 0.2, 1.5) << "hovered";
    EXPECT_EQ(shade(0), 255);
    // Moving from row 2 straight to row 0 must do two things: clear the old tint and set the new
    // one.
    QTest::mouseMove(view.viewport(), pointIn(0, {300, 30}));
    uitest::spin(30);
    EXPECT_EQ(shade(2), 255) << "left";
    EXPECT_NEAR(shade(0), 255 - 35 * 0.2, 1.5) << "entered";
}
