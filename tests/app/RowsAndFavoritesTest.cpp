/*
 * Checks how station and chart-song rows are built and drawn, and how the favourites manager keeps
 * its in-memory lists in step with the database. Each test gets rows from the data provider or
 * makes songs in place, hands them to the manager or a cell, then compares three views: the
 * manager's list, the stored rows and the delegate calls. The filter's current data type decides
 * which favourites a row is checked against, so tests that switch tabs change it through the
 * fixture's own filter.
 */
#include "app/lists/RNVDataCellConverters.h"
#include "app/lists/RNVDataCellRadio.h"
#include "app/lists/RNVDataCellTop.h"
#include "app/lists/RNVDataCellView.h"
#include "app/lists/RNVFavoritesManager.h"
#include "app/lists/RNVFilterManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "services/reports/RNVFeedbackManager.h"
#include "tests/app/CatalogueTestBase.h"
#include "tests/app/FixtureCatalogue.h"
#include "tests/data/provider/RNVDataProviderTestPeer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

using P = RNVDataProvider;
using Fixture = FixtureCatalogue;

namespace {

// Writes down every delegate call as a short line.
class FavoritesCallRecorder : public RNVFavoritesManagerProtocol {
public:
    // Calls are kept in arrival order, so a comparison with a whole vector checks their sequence
    // as well as their content. Tests clear it after their setup steps to see only what follows.
    std::vector<std::string> calls;
    void favoriteAddedInIndex(const std::shared_ptr<RNVDataCellProtocol>& row, size_t index) override {
        calls.push_back("favorite " + std::to_string(row->cellID()) + " added at " + std::to_string(index));
    }
    // A removal brings just the index and no row, so its line carries no id; tests tell from the
    // index which entry went.
    void favoriteRemovedAtIndex(size_t index) override { calls.push_back("favorite removed at " + std::to_string(index)); }
    void recentAddedInIndex(const std::shared_ptr<RNVDataCellProtocol>& row, size_t index) override {
        calls.push_back("recent " + std::to_string(row->cellID()) + " added at " + std::to_string(index));
    }
    void recentRemovedInIndex(size_t index) override { calls.push_back("recent removed at " + std::to_string(index)); }
};

// Keeps the list's own order, so that comparisons also check where each row stands.
std::vector<int64_t> rowIds(const RNVDataCells& rows) {
    std::vector<int64_t> ids;
    for (const auto& row : rows) ids.push_back(row->cellID());
    return ids;
}

// Sorted, unlike rowIds: these comparisons are about which entries are stored, not their order, so
// expected ids must be written in ascending order. A missing list gives an empty vector, and an
// item without an id shows up as -1 instead of being skipped.
template <class List>
std::vector<int64_t> storedIds(const List& list) {
    std::vector<int64_t> ids;
    if (list)
        for (const auto& item : *list) ids.push_back(item->objectID().value_or(-1));
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Id 7 gives the title "Song 7"; no id gives "Song 0" while the object's id itself stays unset.
// The chart row test expects the artist, preview address and store link back word for word, so
// change them in both places.
std::shared_ptr<KolmTop> chartSong(std::optional<int64_t> id) {
    auto song = KolmTop::create();
    song->setObjectID(id);
    song->setTitle("Song " + std::to_string(id.value_or(0)));
    song->setSubTitle("Artist");
    song->setStreamURL("http://127.0.0.1:9/preview.m4a");
    song->setItunesUrl("https://store.example/song");
    return song;
}

// The data provider on the fixture catalogue, with its own browse state and favourites manager.
class RowsAndFavorites : public CatalogueTestBase {
protected:
    // The base must succeed first; after a fatal failure there the managers are not installed. The
    // shared instances are pointed at this fixture's members, so code that goes through them and
    // the test's direct calls work on the same state.
    void SetUp() override {
        CatalogueTestBase::SetUp();
        if (HasFatalFailure()) return;
        RNVFilterManager::setSharedInstanceForTesting(&filter);
        RNVFavoritesManager::setSharedInstanceForTesting(&favorites);
        favorites.setDelegate(recorder);
    }
    // The shared pointers are cleared before the members they point to are destroyed with the
    // fixture. This also runs when SetUp stopped early, where it merely sets them to null.
    void TearDown() override {
        RNVFavoritesManager::setSharedInstanceForTesting(nullptr);
        RNVFilterManager::setSharedInstanceForTesting(nullptr);
        CatalogueTestBase::TearDown();
    }

    // Asks the provider for the station on every call, so two calls with one id stand for two rows
    // that must be matched by cellID, not by pointer.
    std::shared_ptr<RNVDataCellRadio> station(int64_t id) { return RNVDataCellRadio::cellWithRNVRadio(P::radioWithID(id)); }

    RNVFilterManager filter{RNVFilterManager::Sources{}};
    RNVFavoritesManager favorites;
    std::shared_ptr<FavoritesCallRecorder> recorder = std::make_shared<FavoritesCallRecorder>();
};

}  // namespace

TEST_F(RowsAndFavorites, ConvertersKeepTheOrderAndDropHiddenStations) {
    P::KolmList<KolmRadio> radios = std::vector{P::radioWithID(Fixture::NowhereFm), P::radioWithID(Fixture::HiddenFm),
                                                P::radioWithID(Fixture::RockFm)};
    // Guards the premise: if the middle station were missing or not hidden, the next check would
    // not show that hidden ones are dropped.
    ASSERT_TRUE((*radios)[1] && (*radios)[1]->hidden());
    // Ids 5 and 1 come out in the order given, so a converter that sorted by id would fail here.
    EXPECT_EQ(rowIds(RNVDataProviderCells::dataCellFromRadios(radios)),
              (std::vector<int64_t>{Fixture::NowhereFm, Fixture::RockFm}));
    EXPECT_TRUE(RNVDataProviderCells::dataCellFromRadios(std::nullopt).empty());

    // Rows carry their country's name from the list's load: drawing them reads nothing, so a name
    // changed afterwards shows only in rows loaded anew.
    auto loaded = RNVDataProviderCells::dataCellFromRadios(radios);
    // With the hidden station gone, index 0 is the one without a country and index 1 is Rock FM.
    EXPECT_EQ(loaded[0]->displaySubName(), std::nullopt) << "no country";
    EXPECT_EQ(loaded[1]->displaySubName(), "Germany");
    ASSERT_TRUE(P::sharedInstance()->dbController()->updateCountries(
        {RNV::Data::Country(Fixture::Germany, "Deutschland", "de", false, true)}));
    EXPECT_EQ(loaded[1]->displaySubName(), "Germany");
    EXPECT_EQ(RNVDataProviderCells::dataCellFromRadios(radios)[1]->displaySubName(), "Deutschland");

    // Ids 9 and 3 are given in descending order, so sorting by id would be noticed.
    P::KolmList<KolmTop> tops = std::vector{chartSong(9), chartSong(3)};
    auto rows = RNVTopsDataProviderCells::dataCellFromTops(tops);
    EXPECT_EQ(rowIds(rows), (std::vector<int64_t>{9, 3}));
    EXPECT_EQ(std::dynamic_pointer_cast<RNVDataCellTop>(rows[0])->top(), (*tops)[0]) << "the row shares the song";
}

TEST_F(RowsAndFavorites, StationRowReadsItsStreamsOnFirstUse) {
    auto rock = station(Fixture::RockFm);
    EXPECT_EQ(rock->cellID(), Fixture::RockFm);
    // These two checks must come before streamURL(), whose call loads the streams. Asking for the
    // identifier or the streams does not load them: the identifier is 0 until then and 10 for
    // station 1 afterwards.
    EXPECT_EQ(rock->streamIdentifier(), 0) << "no streams read yet";
    EXPECT_FALSE(rock->streams());
    EXPECT_EQ(rock->streamURL(), catalogue->streamUrl(Fixture::RockFm));
    EXPECT_EQ(rock->streamIdentifier(), Fixture::RockFm * 10);
    EXPECT_EQ(rock->displayName(), "Rock FM");
    EXPECT_EQ(rock->displaySubName(), "Germany");
    EXPECT_EQ(rock->storeURL(), std::nullopt);
    EXPECT_TRUE(rock->isRegistarable());
    EXPECT_FALSE(rock->canComplete());
    EXPECT_EQ(station(Fixture::CafeZurich)->displaySubName(), "Switzerland");
    EXPECT_EQ(station(Fixture::NowhereFm)->displaySubName(), std::nullopt) << "no country";

    // A row without a station must still answer, with id 0 and no metadata.
    RNVDataCellRadio empty(nullptr);
    EXPECT_EQ(empty.cellID(), 0);
    EXPECT_FALSE(empty.hasMetadata());
}

TEST_F(RowsAndFavorites, AChartRowShowsSongArtistAndStoreLinkAndPlaysItsPreview) {
    auto row = RNVDataCellTop::cellWithKolmTop(chartSong(7));
    RNVDataCellView cell;
    cell.configureCellWithData(*row, true);
    EXPECT_EQ(cell.name(), "Song 7");
    EXPECT_EQ(cell.countryText(), "Artist");
    EXPECT_TRUE(cell.isDownloadOnItunesVisible());
    EXPECT_EQ(cell.downloadOnItunesURL(), "https://store.example/song");
    EXPECT_FALSE(cell.isMusicIDVisible()) << "a song has no stream titles to look up";
    EXPECT_EQ(cell.nameFrame().width(), RNVDataCellView::kNarrowWidth) << "the store link takes the row's end";
    // What the player is handed, and that a song is a preview list, never a station to keep.
    EXPECT_EQ(row->streamURL(), "http://127.0.0.1:9/preview.m4a");
    EXPECT_TRUE(row->canComplete());
    EXPECT_FALSE(row->isRegistarable());

    // The same cell shows a station next: nothing of the song stays.
    cell.prepareForReuse();
    cell.configureCellWithData(*station(Fixture::RockFm), true);
    EXPECT_EQ(cell.name(), "Rock FM");
    EXPECT_EQ(cell.countryText(), "Germany");
    EXPECT_FALSE(cell.isDownloadOnItunesVisible());
    EXPECT_TRUE(cell.downloadOnItunesURL().isEmpty());

    // The row reports 0 for a missing id, whereas storedIds above uses -1.
    EXPECT_EQ(RNVDataCellTop::cellWithKolmTop(chartSong(std::nullopt))->cellID(), 0) << "a song without an id";
}

TEST_F(RowsAndFavorites, AFourthRecentTrimsTheLastBeforeItIsAdded) {
    // New recents go in at index 0, so the list now reads BrokenFm, CafeZurich, RockFm.
    for (int64_t id : {Fixture::RockFm, Fixture::CafeZurich, Fixture::BrokenFm}) favorites.addRecent(station(id));
    recorder->calls.clear();

    favorites.addRecent(station(Fixture::CafeZurich));
    EXPECT_TRUE(recorder->calls.empty()) << "a recent played again keeps its place";

    favorites.addRecent(station(Fixture::NowhereFm));
    // RockFm, the oldest, leaves index 2 before station 5 enters at 0. Added first, the list would
    // briefly hold four and the removal would be reported at 3.
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"recent removed at 2", "recent 5 added at 0"}));
    EXPECT_EQ(rowIds(favorites.recents()),
              (std::vector<int64_t>{Fixture::NowhereFm, Fixture::BrokenFm, Fixture::CafeZurich}));
    EXPECT_EQ(storedIds(P::allRecentRadios()),
              (std::vector<int64_t>{Fixture::CafeZurich, Fixture::BrokenFm, Fixture::NowhereFm}))
        << "the database keeps three recents";

    favorites.resetFavoritesAndRecents();
    EXPECT_EQ(favorites.recents().size(), 3u) << "read back from the database";
}

TEST_F(RowsAndFavorites, StationAndChartFavouritesAreKeptApart) {
    favorites.addFavorite(station(Fixture::NowhereFm));  // station 5
    EXPECT_TRUE(station(Fixture::NowhereFm)->isFavorite());

    // Even before the filter manager resets the lists, chart song 5 is not a favourite.
    filter.setCurrentDataType(RNVFilterDataTypeTops);
    // Shares id 5 with the favourite station, so a lookup by id alone would wrongly call it a
    // favourite.
    auto song5 = RNVDataCellTop::cellWithKolmTop(chartSong(5));
    EXPECT_FALSE(song5->isFavorite());
    favorites.addFavorite(RNVDataCellTop::cellWithKolmTop(chartSong(8)));
    favorites.resetFavoritesAndRecents();
    EXPECT_FALSE(song5->isFavorite());
    EXPECT_EQ(rowIds(favorites.favorites()), (std::vector<int64_t>{8}));
    EXPECT_EQ(storedIds(P::allFavoriteTops()), (std::vector<int64_t>{8}));
    EXPECT_EQ(storedIds(P::allFavoriteRadios()), (std::vector<int64_t>{Fixture::NowhereFm}));

    // No reset is called here, yet the answers must already follow the stations: 5 is a favourite
    // again, and 8, which is a favourite song, is not.
    filter.setCurrentDataType(RNVFilterDataTypeRadios);
    EXPECT_TRUE(station(Fixture::NowhereFm)->isFavorite());
    EXPECT_FALSE(station(8)->isFavorite());
}

TEST_F(RowsAndFavorites, RemovalMatchesByIdAndOnlyTellsOfEntriesItHad) {
    favorites.addFavorite(station(Fixture::RockFm));
    favorites.addFavorite(station(Fixture::CafeZurich));
    // Favourites are appended, so the second lands at index 1, while recents are inserted at 0.
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"favorite 1 added at 0", "favorite 2 added at 1"}));
    recorder->calls.clear();

    favorites.removeFavorite(station(Fixture::CafeZurich));  // another row object, same cellID
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"favorite removed at 1"}));
    EXPECT_EQ(rowIds(favorites.favorites()), (std::vector<int64_t>{Fixture::RockFm}));
    EXPECT_EQ(storedIds(P::allFavoriteRadios()), (std::vector<int64_t>{Fixture::RockFm}));
    recorder->calls.clear();

    // Stored behind the manager's back: removal clears storage but the list has nothing to report.
    P::addFavoriteRadio(Fixture::BrokenFm);
    favorites.removeFavorite(station(Fixture::BrokenFm));
    // This one is neither listed nor stored; removing it must change nothing and report nothing.
    favorites.removeFavorite(station(Fixture::NowhereFm));
    EXPECT_TRUE(recorder->calls.empty());
    EXPECT_EQ(rowIds(favorites.favorites()), (std::vector<int64_t>{Fixture::RockFm}));
    EXPECT_EQ(storedIds(P::allFavoriteRadios()), (std::vector<int64_t>{Fixture::RockFm}));
}

TEST_F(RowsAndFavorites, PodcastsTabKeepsItsListsInMemoryOnly) {
    // Stored as a station favourite first, so the checks below can show that the podcasts tab
    // neither reads it nor alters it.
    favorites.addFavorite(station(Fixture::RockFm));
    filter.setCurrentDataType(RNVFilterDataTypePodcasts);
    EXPECT_FALSE(station(Fixture::RockFm)->isFavorite()) << "the podcasts tab has no stored favourites";
    favorites.addFavorite(station(Fixture::CafeZurich));
    favorites.addRecent(station(Fixture::CafeZurich));
    EXPECT_TRUE(station(Fixture::CafeZurich)->isFavorite());
    EXPECT_EQ(storedIds(P::allFavoriteRadios()), (std::vector<int64_t>{Fixture::RockFm}));
    EXPECT_TRUE(storedIds(P::allRecentRadios()).empty());

    favorites.resetFavoritesAndRecents();
    EXPECT_TRUE(favorites.favorites().empty()) << "gone after the next tab change";
}

TEST_F(RowsAndFavorites, AnalyticsLabelsRealRowsAndSkipsChartRows) {
    // Declared before the token, so it is destroyed after it; the observer writes into it by
    // reference.
    std::vector<nlohmann::json> events;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        "kRNVFeedbackManagerGAEvent", [&](const platform::Notification& n) { events.push_back(n.userInfo); });
    // Both the success and the error report must stay silent for a song, hence one shared check
    // after the two calls.
    RNVFeedbackManager::sendReportStreamSuccess(RNVDataCellTop::cellWithKolmTop(chartSong(12)));
    RNVFeedbackManager::sendReportStreamError(RNVDataCellTop::cellWithKolmTop(chartSong(12)));
    EXPECT_TRUE(events.empty());
    RNVFeedbackManager::sendReportStreamSuccess(station(Fixture::RockFm));
    ASSERT_EQ(events.size(), 1u);
    // The label joins the row's cellID, display name and country: 1, "Rock FM" and "Germany".
    EXPECT_EQ(events[0]["label"], "1: Rock FM - Germany");
}
