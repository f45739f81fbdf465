// The query and write operations of the data provider: each converts its arguments, makes one
// controller call (or a few under the controller's lock) and wraps the model rows.

#include "data/provider/RNVDataProvider.h"
#include "data/provider/StringObfuscation.h"
#include "platform/foundation/AsciiText.h"

#include <algorithm>
#include <set>

using namespace RNV::Data;

namespace {

// An absent list stands for "the query gave no rows"; callers must test the optional before they
// iterate. Most list methods below return this type, while a few return a plain vector that is
// merely empty.
template <class T>
using List = RNVDataProvider::KolmList<T>;

// W is named at the call, while Row and Make are deduced from the arguments. The result keeps the
// query's order and holds one object per row, so a null returned by make would stay in the list as
// a null entry.
template <class W, class Row, class Make>
List<W> wrapAll(const std::vector<Row>& rows, Make make) {
    // This early return is what turns zero rows into nullopt. Without it callers would get an
    // engaged optional holding an empty vector, and tests for "no list" would stop working.
    if (rows.empty()) return std::nullopt;
    std::vector<std::shared_ptr<W>> objects;
    objects.reserve(rows.size());
    for (const auto& row : rows) objects.push_back(make(row));
    return objects;
}

// Hidden radios are left out, so a list of hidden radios only is empty rather than nothing.
List<KolmRadio> allRadiosFromList(const std::vector<Radio>& radios) {
    // The test looks at the rows before filtering. Zero rows give nullopt, two rows that are both
    // hidden give an empty vector, and three rows with one hidden give a vector of two.
    if (radios.empty()) return std::nullopt;
    std::vector<std::shared_ptr<KolmRadio>> objects;
    // The row count is an upper bound here, since hidden rows are skipped.
    objects.reserve(radios.size());
    for (const auto& radio : radios) {
        if (!radio.hidden) objects.push_back(KolmRadio::createFromRadio(radio));
    }
    return objects;
}

// Used where the controller wants a plain string. A missing value and an empty one both become "",
// so the difference is lost once the value is stored.
std::string text(const std::optional<std::string>& value) { return value.value_or(std::string()); }

std::shared_ptr<RNVDataProvider> provider() { return RNVDataProvider::sharedInstance(); }
// The controller pointer is dereferenced unchecked, so the shared instance must already have its
// controller before a method that uses this helper is called.
DatabaseController& db() { return *provider()->dbController(); }

// The shared instance lives for the program's run, so the controller outlives the call.
template <class W, class Row>
RNVDataProvider::KolmEventSnapshot<W> snapshot(std::vector<Row> (DatabaseController::*read)(),
                                               int64_t (DatabaseController::*highest)(),
                                               std::shared_ptr<W> (*make)(const Row&)) {
    // Declared before the guard so that it is destroyed after it: the lock is released while the
    // provider is still held.
    auto owner = provider();
    DatabaseController& controller = *owner->dbController();
    // One lock spans both reads. If it were dropped between them, an event added in the gap could
    // raise the highest id without being in the rows, and a later delete up to that id would lose
    // it unread.
    auto guard = controller.lock();
    auto rows = (controller.*read)();
    const int64_t top = (controller.*highest)();
    // The rows are wrapped before the guard goes out of scope, so the model objects are built
    // under the lock too. With no events the list is nullopt, but the id is still whatever the
    // controller reports.
    return {wrapAll<W>(rows, make), top};
}

}  // namespace

// Catalogue -------------------------------------------------------------------------------------

List<KolmRadio> RNVDataProvider::allRadios() { return allRadiosFromList(db().allRadios()); }

// Forwards to the shared instance, so the answer comes from its controller whichever object the
// call is made on. The FromCountryCode variant reads the controller of its own object instead.
List<KolmRadio> RNVDataProvider::allRadiosForCountryCode(const std::string& code) {
    return provider()->allRadiosFromCountryCode(code);
}

List<KolmRadio> RNVDataProvider::allRadiosFromCountryCode(const std::string& code) {
    // Codes are matched in lower case, so "FR" is looked up as "fr". The other country code
    // lookups in this part do the same; a new one that skips this step could miss rows.
    return allRadiosFromList(m_pDBController->allRadiosFromCountryCode(platform::asciiLowercased(code)));
}

List<KolmRadio> RNVDataProvider::allRadiosFromCountry(int64_t country) {
    return allRadiosFromList(m_pDBController->allRadiosFromCountry(country));
}

// A country of 0 means "no country filter" and falls through to the worldwide query; other values,
// negative ones included, select the query limited to that country.
List<KolmRadio> RNVDataProvider::allRadiosForGenre(int64_t genre, int64_t inCountryID) {
    if (inCountryID != 0) return allRadiosFromList(db().allRadiosForGenreInCountry(genre, inCountryID));
    return allRadiosFromList(db().allRadiosForGenre(genre));
}

// Passes 0 as the country, which picks the unfiltered branch of the two-argument overload.
List<KolmRadio> RNVDataProvider::allRadiosForGenre(int64_t genre) { return allRadiosForGenre(genre, 0); }

List<KolmRadio> RNVDataProvider::allRadiosFromCity(int64_t city) {
    return allRadiosFromList(db().allRadiosFromCity(city));
}

List<KolmRadio> RNVDataProvider::allRadiosFromState(int64_t state) {
    return allRadiosFromList(db().allRadiosFromState(state));
}

List<KolmRadio> RNVDataProvider::allRadiosWithName(const std::string& name) {
    return allRadiosFromList(db().allRadiosWithName(name));
}

// Returns a plain vector, so finding nothing nearby gives an empty result rather than nullopt. The
// rows are wrapped directly instead of going through allRadiosFromList, so the hidden flag plays
// no part here.
std::vector<std::shared_ptr<KolmRadio>> RNVDataProvider::allNearRadios(float latitude, float longitude) {
    std::vector<std::shared_ptr<KolmRadio>> result;
    std::set<int64_t> seen;
    for (const auto& radio : db().allNearRadios(latitude, longitude)) {
        // The second member of insert's result is true just for the first row with a given id, so
        // later repeats are dropped and the controller's order is kept: ids 5, 9, 5 give 5, 9.
        if (seen.insert(radio.id).second) result.push_back(KolmRadio::createFromRadio(radio));
    }
    return result;
}

std::shared_ptr<KolmRadio> RNVDataProvider::radioWithID(uint64_t id) {
    // The database layer takes signed ids, so the value has to fit in the positive int64 range to
    // name the same radio there.
    auto radio = db().radioWithID(static_cast<int64_t>(id));
    // An unknown id gives null, which callers such as allFavoriteNews test before using the
    // result. A hidden radio is still returned when asked for by id.
    return radio ? KolmRadio::createFromRadio(*radio) : nullptr;
}

List<KolmCountry> RNVDataProvider::allCountries() {
    return wrapAll<KolmCountry>(db().allCountries(), KolmCountry::createFromCountry);
}

std::map<int64_t, std::optional<std::string>> RNVDataProvider::countryNamesByID() {
    std::map<int64_t, std::optional<std::string>> names;
    // The name is taken from the model object rather than from the row, so it matches what
    // KolmCountry::name() gives elsewhere, including a missing name. emplace keeps the first entry
    // should an id occur twice.
    for (const auto& country : db().everyCountry()) names.emplace(country.id, KolmCountry::createFromCountry(country)->name());
    return names;
}

std::shared_ptr<KolmCountry> RNVDataProvider::countryOfRadio(uint64_t radio) {
    auto country = db().countryOfRadio(static_cast<int64_t>(radio));
    return country ? KolmCountry::createFromCountry(*country) : nullptr;
}

std::shared_ptr<KolmCountry> RNVDataProvider::countryWithCountryCode(const std::string& code) {
    // A code with no match yields an empty optional, which becomes a null pointer on the next
    // line.
    auto country = db().countryForCountryCode(platform::asciiLowercased(code));
    return country ? KolmCountry::createFromCountry(*country) : nullptr;
}

List<KolmState> RNVDataProvider::allStatesByCountry(int64_t country) {
    return wrapAll<KolmState>(db().allStateByCountry(country), KolmState::createFromState);
}

// Differs from cityByID in the last letter's case and in its target: this one goes to the shared
// instance, the other reads its own object's controller.
std::shared_ptr<KolmCity> RNVDataProvider::cityById(int64_t id) { return provider()->cityByID(id); }

std::shared_ptr<KolmCity> RNVDataProvider::cityByID(int64_t id) {
    auto city = KolmCity::createFromCity(m_pDBController->cityById(id));
    // The lookup result is wrapped first and judged afterwards. A missing id and an id of 0 both
    // count as "not found", so callers get null instead of a blank city.
    if (city->cityID().value_or(0) == 0) return nullptr;
    return city;
}

// The name differs from the method it calls just in the capital C. This spelling goes through the
// shared instance; allcitiesByState does the query on its own object.
List<KolmCity> RNVDataProvider::allCitiesByState(int64_t state) { return provider()->allcitiesByState(state); }

List<KolmCity> RNVDataProvider::allcitiesByState(int64_t state) {
    return wrapAll<KolmCity>(m_pDBController->allCitiesForState(state), KolmCity::createFromCity);
}

List<KolmCity> RNVDataProvider::allCitiesFromCountry(int64_t country) {
    return wrapAll<KolmCity>(m_pDBController->allCitiesForCountry(country), KolmCity::createFromCity);
}

List<KolmGenre> RNVDataProvider::allGenresForCountryCode(const std::string& code) {
    return wrapAll<KolmGenre>(db().allGenresForCountryCode(platform::asciiLowercased(code)), KolmGenre::createFromGenre);
}

List<KolmGenre> RNVDataProvider::allGenres() {
    return wrapAll<KolmGenre>(m_pDBController->allGenres(), KolmGenre::createFromGenre);
}

// Does not use wrapAll, because the URL of a stream has to be decoded with the radio's id, which a
// plain row-to-object factory does not receive.
List<KolmStream> RNVDataProvider::allStreamsOfRadio(int64_t radio) {
    auto rows = db().allStreamsOfRadio(radio);
    if (rows.empty()) return std::nullopt;
    std::vector<std::shared_ptr<KolmStream>> streams;
    streams.reserve(rows.size());
    for (const auto& row : rows) {
        auto stream = KolmStream::createFromStream(row);
        // Overwrites the URL that came with the row by its readable form. The radio's id is the
        // second input of the decoding, so it must be the radio the streams belong to; the
        // stream's own id would give a different result.
        stream->setStreamURL(deObfuscate(row.url, static_cast<uint64_t>(radio)));
        streams.push_back(std::move(stream));
    }
    // Sorts in place once the list is complete, so the returned order follows the rank and not the
    // order of the query.
    KolmStream::sortByRank(streams);
    return streams;
}

void RNVDataProvider::allFrequencesOfRadio(int64_t radio,
                                           const std::function<void(KolmList<KolmFrequency>)>& onComplete) {
    // The query runs on the calling thread before the callback, so despite the callback style the
    // work is finished when this method returns.
    auto frequencies = provider()->allFrequenciesOfRadio(radio);
    // An empty function is allowed and is skipped, since calling it would throw. Otherwise the
    // callback runs once, and receives nullopt when the radio has no frequencies.
    if (onComplete) onComplete(std::move(frequencies));
}

List<KolmFrequency> RNVDataProvider::allFrequenciesOfRadio(int64_t radio) {
    return wrapAll<KolmFrequency>(m_pDBController->allFrequenciesOfRadio(radio), KolmFrequency::createFromFrequency);
}

// User selections -------------------------------------------------------------------------------

bool RNVDataProvider::addUserSelectedEntity(int64_t id, int32_t entityType, int32_t entitySubType) {
    // A selection is identified by three values together, so the same id can be selected under
    // several types, and under several subtypes of one type.
    return m_pDBController->addUserSelectedEntity(id, entityType, entitySubType);
}

bool RNVDataProvider::removeUserSelectedEntity(int64_t id, int32_t entityType, int32_t entitySubType) {
    return m_pDBController->removeUserSelectedEntity(id, entityType, entitySubType);
}

namespace {
// Types used with it in this part: 0 radio, 1 chart song or music, 2 podcast, 3 application music,
// 4 user-added radio, 5 news. Subtype 0 is a favourite, 1 a recent, and 2 marks disabled
// application music. The numbers are stored, so changing one would orphan existing selections.
bool addSelection(int64_t id, int32_t type, int32_t subtype) {
    return provider()->addUserSelectedEntity(id, type, subtype);
}
bool removeSelection(int64_t id, int32_t type, int32_t subtype) {
    return provider()->removeUserSelectedEntity(id, type, subtype);
}
}  // namespace

bool RNVDataProvider::addFavoriteRadio(int64_t id) { return addSelection(id, 0, 0); }
bool RNVDataProvider::addRecentRadio(int64_t id) { return addSelection(id, 0, 1); }
bool RNVDataProvider::removeFavoriteRadio(int64_t id) { return removeSelection(id, 0, 0); }
bool RNVDataProvider::removeRecentRadio(int64_t id) { return removeSelection(id, 0, 1); }

bool RNVDataProvider::addFavoriteTop(const KolmTop& top) { return addSelectedTop(top, 0); }
bool RNVDataProvider::addRecentTop(const KolmTop& top) { return addSelectedTop(top, 1); }

// Writes two things: the song's own row, which holds what a list needs to show, and the selection
// that points at it by id and type 1. Favourite and recent share the song row and differ just in
// the subtype.
bool RNVDataProvider::addSelectedTop(const KolmTop& top, int32_t withSubType) {
    // Without an id every such song would share one row.
    if (!top.objectID()) return false;
    auto owner = provider();
    const int64_t id = *top.objectID();
    // Keeps both writes under one lock, so other users of the lock do not see the song without its
    // selection. This is exclusion and not a rollback: if the second write fails, the first one
    // stays.
    auto guard = owner->dbController()->lock();
    const bool stored = owner->addTopWithIdentifier(static_cast<uint64_t>(id), text(top.title()), text(top.subTitle()),
                                                    text(top.streamURL()), text(top.itunesUrl()), text(top.imageURL()));
    // The selection call stands on the left of && so that it runs even when storing the song
    // failed. With the operands swapped, a failed store would skip the selection. The result is
    // true when both succeeded.
    return owner->addUserSelectedEntity(id, 1, withSubType) && stored;
}

bool RNVDataProvider::removeFavoriteTop(int64_t id) { return removeSelectedTop(id, 0); }
bool RNVDataProvider::removeRecentTop(int64_t id) { return removeSelectedTop(id, 1); }

// Example: song 42 is both favourite and recent. Removing the favourite leaves the recent
// selection, so the loop finds 42 and the song row stays. Removing the recent afterwards finds
// nothing, and the row is deleted.
bool RNVDataProvider::removeSelectedTop(int64_t id, int32_t withSubType) {
    auto owner = provider();
    DatabaseController& controller = *owner->dbController();
    // Held from the removal through the scan to the delete. Otherwise another thread could select
    // the song after the scan and lose its row to the delete.
    auto guard = controller.lock();
    // If the selection could not be removed, the song row is left alone and the failure is
    // reported.
    if (!owner->removeUserSelectedEntity(id, 1, withSubType)) return false;
    // A song still selected the other way keeps its row, or it would vanish from that list.
    for (const auto& entity : controller.allEntities()) {
        // The subtype is left out of the test on purpose of the shared row: a remaining selection
        // of type 1 under another subtype is reason enough to keep it. Type must be compared,
        // since ids of different types may coincide.
        if (entity.id == id && entity.type == 1) return true;
    }
    return controller.removeTop(id);
}

void RNVDataProvider::addFavoritePodcast(const KolmPodcastEpisode& podcast) { addSelectedPodcastEpisode(podcast, 0); }
void RNVDataProvider::addRecentPodcast(const KolmPodcastEpisode& podcast) { addSelectedPodcastEpisode(podcast, 1); }

void RNVDataProvider::addSelectedPodcastEpisode(const KolmPodcastEpisode& podcast, int32_t withSubType) {
    // The podcast's id is the key here, not the episode's. Two episodes of one podcast therefore
    // lead to the same podcast row and the same selection, and an episode without a parent is
    // ignored.
    if (!podcast.parentID()) return;
    auto owner = provider();
    const int64_t id = *podcast.parentID();
    auto guard = owner->dbController()->lock();
    // The title, subtitle and id stored are those of the parent podcast, while the image and
    // country code are read from the episode object. The results of both writes are dropped, as
    // this method reports nothing.
    owner->addPodcastWithIdentifier(static_cast<uint64_t>(id), text(podcast.parentTitle()),
                                    text(podcast.parentSubtitle()), text(podcast.imageURL()),
                                    text(podcast.country_code()));
    owner->addUserSelectedEntity(id, 2, withSubType);
}

void RNVDataProvider::removeFavoritePodcast(int64_t id) { removeUserSelectedPodcast(id, 0); }
void RNVDataProvider::removeRecentPodcast(int64_t id) { removeUserSelectedPodcast(id, 1); }

// Follows the same steps as removeSelectedTop with type 2, but does not stop when the selection
// removal reports failure: the scan still decides whether the podcast row goes.
void RNVDataProvider::removeUserSelectedPodcast(int64_t id, int32_t withSubType) {
    auto owner = provider();
    DatabaseController& controller = *owner->dbController();
    auto guard = controller.lock();
    owner->removeUserSelectedEntity(id, 2, withSubType);
    // A podcast still selected the other way keeps its row, or it would vanish from that list.
    for (const auto& entity : controller.allEntities()) {
        // Returning here leaves the podcast row in place for the list that still refers to it.
        if (entity.id == id && entity.type == 2) return;
    }
    owner->removePodcast(id);
}

namespace {
// Called with the controller's lock held and after the caller has checked objectID, so the
// fallback to 0 is not reached from here. It stores the large image URL, unlike the chart song
// path, which uses imageURL.
void storeMusic(RNVDataProvider& owner, const KolmMusic& music) {
    owner.addMusicWithIdentifier(static_cast<uint64_t>(music.objectID().value_or(0)), text(music.title()),
                                 text(music.subTitle()), text(music.streamURL()), text(music.itunesUrl()),
                                 text(music.imageLargeURL()), text(music.countryCode()));
}
}  // namespace

void RNVDataProvider::addFavoriteMusic(const KolmMusic& music, bool isRecentMusic) {
    if (!music.objectID()) return;
    auto owner = provider();
    auto guard = owner->dbController()->lock();
    // isRecentMusic says that the music is already among the recents, so its row exists and is not
    // written again. The caller has to be right about this: no lookup is made, and the selection
    // below is added either way.
    if (!isRecentMusic) storeMusic(*owner, music);
    owner->addUserSelectedEntity(*music.objectID(), 1, 0);
}

void RNVDataProvider::addRecentMusic(const KolmMusic& music) {
    if (!music.objectID()) return;
    auto owner = provider();
    auto guard = owner->dbController()->lock();
    // There is no flag here as in addFavoriteMusic, so the music row is written on each call
    // before the selection is added.
    storeMusic(*owner, music);
    owner->addUserSelectedEntity(*music.objectID(), 1, 1);
}

void RNVDataProvider::removeFavoriteMusic(int64_t id, bool isRecent) {
    auto owner = provider();
    auto guard = owner->dbController()->lock();
    owner->removeUserSelectedEntity(id, 1, 0);
    // The row is shared by the favourite and recent lists, and here the caller's flag replaces the
    // scan done for chart songs. With isRecent true just the favourite selection goes; with false
    // the row goes too, so a wrong false would empty the entry in the recents.
    if (!isRecent) owner->removeMusic(id);
}

void RNVDataProvider::removeRecentMusic(int64_t id, bool isFavorite) {
    auto owner = provider();
    auto guard = owner->dbController()->lock();
    owner->removeUserSelectedEntity(id, 1, 1);
    // The mirror image of removeFavoriteMusic: the row survives as long as the caller says the
    // music is still a favourite.
    if (!isFavorite) owner->removeMusic(id);
}

void RNVDataProvider::removeFavoriteMusic(int64_t id) { removeSelection(id, 3, 0); }
void RNVDataProvider::addFavoriteApplicationMusic(int64_t id) { addSelection(id, 3, 0); }
void RNVDataProvider::addRecentApplicationMusic(int64_t id) { addSelection(id, 3, 1); }
void RNVDataProvider::removeFavoriteApplicationMusic(int64_t id) { removeSelection(id, 3, 0); }
void RNVDataProvider::removeRecentApplicationMusic(int64_t id) { removeSelection(id, 3, 1); }
// Disabling adds a selection of subtype 2 and enabling removes it again, so "enabled" is the
// absence of a row. Favourite and recent selections of the same id are separate rows and are not
// touched.
void RNVDataProvider::disableAppMusic(int64_t id) { addSelection(id, 3, 2); }
void RNVDataProvider::enableAppMusic(int64_t id) { removeSelection(id, 3, 2); }
void RNVDataProvider::addFavoriteUserAddedRadio(int64_t id) { addSelection(id, 4, 0); }
void RNVDataProvider::addRecentUserAddedRadio(int64_t id) { addSelection(id, 4, 1); }
void RNVDataProvider::removeFavoriteUserAddedRadio(int64_t id) { removeSelection(id, 4, 0); }
void RNVDataProvider::removeRecentUserAddedRadio(int64_t id) { removeSelection(id, 4, 1); }
void RNVDataProvider::addNews(int64_t id) { addSelection(id, 5, 0); }
void RNVDataProvider::removeNews(int64_t id) { removeSelection(id, 5, 0); }

// Both codes are narrowed to 32 bits, so they must fit in an int32_t; a larger value would be
// stored as a different code.
void RNVDataProvider::addEntity(int64_t id, int64_t entityType, int64_t entitySubType) {
    addSelection(id, static_cast<int32_t>(entityType), static_cast<int32_t>(entitySubType));
}

// Selection lists -------------------------------------------------------------------------------

List<KolmRadio> RNVDataProvider::allFavoriteRadios() { return allRadiosFromList(db().userSelectedRadios(0)); }
List<KolmRadio> RNVDataProvider::allRecentRadios() { return allRadiosFromList(db().userSelectedRadios(1)); }

List<KolmTop> RNVDataProvider::allFavoriteTops() {
    return wrapAll<KolmTop>(db().userSelectedTops(0), KolmTop::createFromTop);
}
List<KolmTop> RNVDataProvider::allRecentTops() {
    return wrapAll<KolmTop>(db().userSelectedTops(1), KolmTop::createFromTop);
}

List<KolmPodcastEpisode> RNVDataProvider::allFavoritePodcasts() {
    // Reads the object's own controller, which is why allFavorites reaches this method through
    // provider() while it calls the radio list directly.
    return wrapAll<KolmPodcastEpisode>(m_pDBController->userSelectedPodcasts(0), KolmPodcastEpisode::createFromPodcast);
}
List<KolmPodcastEpisode> RNVDataProvider::allRecentPodcasts() {
    return wrapAll<KolmPodcastEpisode>(m_pDBController->userSelectedPodcasts(1), KolmPodcastEpisode::createFromPodcast);
}

List<KolmMusic> RNVDataProvider::allFavoriteMusics() {
    return wrapAll<KolmMusic>(db().userSelectedMusics(0), KolmMusic::createFromMusic);
}
List<KolmMusic> RNVDataProvider::allRecentMusics() {
    return wrapAll<KolmMusic>(db().userSelectedMusics(1), KolmMusic::createFromMusic);
}

namespace {
// A vector of pointers to a derived type does not convert to a vector of base pointers, so a new
// vector is built from the range. The pointers share ownership with the source list and the
// objects are not copied. An absent list stays absent.
template <class T>
std::optional<std::vector<std::shared_ptr<KolmStreamableObject>>> streamables(const List<T>& list) {
    if (!list) return std::nullopt;
    return std::vector<std::shared_ptr<KolmStreamableObject>>(list->begin(), list->end());
}
}  // namespace

// Accepts absent lists and treats them as empty, so the result is a plain vector and is empty when
// both are missing. The pointers are dereferenced while sorting, so the lists must not contain
// nulls.
std::vector<std::shared_ptr<KolmStreamableObject>> RNVDataProvider::mergeAndSortArray(
    const std::optional<std::vector<std::shared_ptr<KolmStreamableObject>>>& array,
    const std::optional<std::vector<std::shared_ptr<KolmStreamableObject>>>& withArray) {
    std::vector<std::shared_ptr<KolmStreamableObject>> merged;
    if (array) merged.insert(merged.end(), array->begin(), array->end());
    if (withArray) merged.insert(merged.end(), withArray->begin(), withArray->end());
    // A stable sort keeps equal items in the order they were appended, so those of the first list
    // precede those of the second.
    std::stable_sort(merged.begin(), merged.end(), [](const auto& a, const auto& b) {
        // True solely for Ascending. Equal items must yield false in both directions, because the
        // sort needs a strict ordering; accepting equality here would make its behaviour
        // undefined.
        return a->compare(*b) == KolmComparisonResult::Ascending;
    });
    return merged;
}

// The podcasts are passed first, so a podcast comes before a radio that compares equal to it.
std::vector<std::shared_ptr<KolmStreamableObject>> RNVDataProvider::allFavorites() {
    return mergeAndSortArray(streamables(provider()->allFavoritePodcasts()), streamables(allFavoriteRadios()));
}

std::vector<std::shared_ptr<KolmStreamableObject>> RNVDataProvider::allRecents() {
    return mergeAndSortArray(streamables(provider()->allRecentPodcasts()), streamables(allRecentRadios()));
}

List<KolmEntity> RNVDataProvider::allFavoriteUserSelectedEntities() {
    return wrapAll<KolmEntity>(db().userSelectedEntities(0), KolmEntity::createFromEntity);
}
List<KolmEntity> RNVDataProvider::allRecentUserSelectedEntities() {
    return wrapAll<KolmEntity>(db().userSelectedEntities(1), KolmEntity::createFromEntity);
}

std::vector<std::shared_ptr<KolmEntity>> RNVDataProvider::allNoListenUserSelectedEntities() {
    // Subtype 2 is what disableAppMusic writes. An absent list is replaced by an empty vector, so
    // callers can iterate without a test, unlike with the favourite and recent lists.
    return wrapAll<KolmEntity>(db().userSelectedEntities(2), KolmEntity::createFromEntity)
        .value_or(std::vector<std::shared_ptr<KolmEntity>>{});
}

std::vector<std::shared_ptr<KolmRadio>> RNVDataProvider::allFavoriteNews() {
    std::vector<std::shared_ptr<KolmRadio>> radios;
    for (const auto& entity : db().userSelectedEntities(0)) {
        if (auto radio = radioWithID(static_cast<uint64_t>(entity.id))) radios.push_back(std::move(radio));
    }
    return radios;
}

// Chart songs, musics, podcasts, records --------------------------------------------------------

bool RNVDataProvider::addTopWithIdentifier(uint64_t id, const std::string& name, const std::string& artist,
                                           const std::string& stream_url, const std::string& itunes_url,
                                           const std::string& images_url) {
    // addSelectedTop casts its signed id to unsigned to call this method, and the cast here turns
    // it back, so the song row gets the same id as the selection.
    return m_pDBController->addTop(static_cast<int64_t>(id), name, artist, stream_url, itunes_url, images_url);
}

bool RNVDataProvider::addMusicWithIdentifier(uint64_t id, const std::string& name, const std::string& artist,
                                             const std::string& streamUrl, const std::string& itunesUrl,
                                             const std::string& imageUrl, const std::string& countryCode) {
    return m_pDBController->addMusic(static_cast<int64_t>(id), name, artist, streamUrl, itunesUrl, imageUrl,
                                     countryCode);
}

bool RNVDataProvider::addPodcastWithIdentifier(uint64_t id, const std::string& name, const std::string& artist,
                                               const std::string& images_url, const std::string& country_code) {
    return m_pDBController->addPodcast(static_cast<int64_t>(id), name, artist, images_url, country_code);
}

// Deletes the song row alone. Removing the selection that refers to it is a separate step, which
// removeSelectedTop takes first.
bool RNVDataProvider::removeTop(int64_t id) { return db().removeTop(id); }
bool RNVDataProvider::removeMusic(int64_t id) { return m_pDBController->removeMusic(id); }
bool RNVDataProvider::removePodcast(int64_t id) { return m_pDBController->removePodcast(id); }
bool RNVDataProvider::removeAllTops() { return db().removeAllTops(); }

List<KolmTop> RNVDataProvider::allTops() { return wrapAll<KolmTop>(db().allTops(), KolmTop::createFromTop); }
List<KolmMusic> RNVDataProvider::allMusics() {
    return wrapAll<KolmMusic>(db().allMusics(), KolmMusic::createFromMusic);
}

void RNVDataProvider::addRecordWithName(const std::string& name, const std::string& withFileName,
                                        const std::string& withImage, DateTime withDate, int64_t musicID) {
    // The date is handed over as ISO 8601 text, the same form the event methods use for their
    // dates.
    db().addRecord(name, withFileName, withImage, ISO8601String(withDate), musicID);
}

// Recordings are removed by file name and not by an id, so the name must be the one given to
// addRecordWithName.
void RNVDataProvider::removeRecordWithFileName(const std::string& fileName) { db().removeRecord(fileName); }

List<KolmRecord> RNVDataProvider::allRecordsRadios() {
    return wrapAll<KolmRecord>(db().allRecordsRadios(), KolmRecord::createFromRecord);
}
List<KolmRecord> RNVDataProvider::allRecordsMusics() {
    return wrapAll<KolmRecord>(db().allRecordsMusics(), KolmRecord::createFromRecord);
}

// Last-open URLs --------------------------------------------------------------------------------

std::shared_ptr<KolmLastOpenURL> RNVDataProvider::lastOpenURL(uint64_t radio) {
    auto rows = db().lastOpenURLs(static_cast<int64_t>(radio));
    // The controller may return several rows; the first in its order is used and the rest are
    // ignored. No rows give null.
    return rows.empty() ? nullptr : KolmLastOpenURL::createFromLastOpenURL(rows.front());
}

bool RNVDataProvider::addLastOpenURLWithRadio(int64_t radio, int64_t stream, const std::string& streamUrl) {
    return db().addLastOpenURL(radio, stream, streamUrl);
}

bool RNVDataProvider::removeLastOpenURLForRadio(int64_t radio) { return db().removeLastOpenURL(radio); }

// Events ----------------------------------------------------------------------------------------

void RNVDataProvider::addAppEventsWithSessionId(const std::string& sessionId,
                                                const std::optional<std::string>& startDateString,
                                                const std::optional<std::string>& endDateString) {
    provider()->addAppUsageEventsWithSessionId(sessionId, startDateString, endDateString);
}

void RNVDataProvider::addAppUsageEventsWithSessionId(const std::string& sessionId,
                                                     const std::optional<std::string>& startDateString,
                                                     const std::optional<std::string>& endDateString) {
    // Held over both writes so that another event going through this lock cannot land between the
    // start and the end of a session.
    auto guard = m_pDBController->lock();
    // The last argument tells the rows apart: 0 for the start, 1 for the end. Each date is
    // optional on its own, so a call with just an end date writes a single row with 1, and a call
    // with neither writes nothing.
    if (startDateString) m_pDBController->addAppUsageEvent(sessionId, *startDateString, 0);
    if (endDateString) m_pDBController->addAppUsageEvent(sessionId, *endDateString, 1);
}

void RNVDataProvider::addAppPlaybackEventForRadioID(uint64_t radio, DateTime startDate, DateTime playDate,
                                                    DateTime endDate, bool success, uint64_t streamID,
                                                    const std::string& streamURL, bool metadata,
                                                    const std::optional<platform::Error>& error) {
    // Without an error the row gets an empty domain, code -1 and an empty description. An error
    // whose own code is -1 can then be told apart by its domain or description alone, so readers
    // should not rely on the code by itself.
    db().addAppPlaybackEvent(radio, ISO8601String(startDate), ISO8601String(playDate), ISO8601String(endDate), success,
                             streamID, streamURL, metadata, error ? error->domain : std::string(),
                             error ? error->code : -1, error ? error->fullDescription() : std::string());
}

void RNVDataProvider::addAppSearchEventWithSearchTerm(const std::string& searchTerm, const std::string& originOfSearch,
                                                      const std::string& countryCode) {
    // The time is taken here, at the call, and the fourth argument selects the overload that does
    // the write.
    provider()->addAppSearchEventWithSearchTerm(searchTerm, originOfSearch, countryCode,
                                                std::chrono::system_clock::now());
}

void RNVDataProvider::addAppSearchEventWithSearchTerm(const std::string& searchTerm, const std::string& originOfSearch,
                                                      const std::string& countryCode, DateTime date) {
    m_pDBController->addAppSearchEvent(searchTerm, originOfSearch, countryCode, ISO8601String(date));
}

void RNVDataProvider::addAppSongEventWithAppSongEvent(const KolmAppSongEvent& event) {
    // The signed radio and song ids are cast to unsigned for the call. The dates and the metadata
    // are passed on as optionals and are flattened to strings in the next method.
    provider()->addAppSongEventsWithRadioID(static_cast<uint64_t>(event.radio()), static_cast<uint64_t>(event.song()),
                                            event.startDate(), event.endDate(), event.wasZapping(), event.metadata());
}

void RNVDataProvider::addAppSongEventsWithRadioID(uint64_t radio, uint64_t songID,
                                                  const std::optional<DateTime>& startDate,
                                                  const std::optional<DateTime>& endDate, bool wasZapping,
                                                  const std::optional<std::string>& metadata) {
    // A missing date is stored as empty text, so readers of these rows must expect "" where a date
    // would be. The zapping flag is stored as 1 or 0.
    m_pDBController->addAppSongEvent(radio, songID, startDate ? ISO8601String(*startDate) : std::string(),
                                     endDate ? ISO8601String(*endDate) : std::string(), wasZapping ? 1 : 0,
                                     text(metadata));
}

List<KolmAppUsageEvent> RNVDataProvider::allAppUsageEvents() {
    return wrapAll<KolmAppUsageEvent>(db().allAppUsageEvents(), KolmAppUsageEvent::createFromAppUsageEvent);
}
List<KolmAppSearchEvent> RNVDataProvider::allAppSearchEvents() {
    return wrapAll<KolmAppSearchEvent>(db().allAppSearchEvents(), KolmAppSearchEvent::createFromAppSearchEvent);
}
List<KolmAppPlaybackEvent> RNVDataProvider::allAppPlaybackEvents() {
    return wrapAll<KolmAppPlaybackEvent>(db().allAppPlaybackEvents(),
                                         KolmAppPlaybackEvent::createFromAppPlaybackEvent);
}
List<KolmAppSongEvent> RNVDataProvider::allAppSongEvents() {
    return wrapAll<KolmAppSongEvent>(db().allAppSongEvents(), KolmAppSongEvent::createFromAppSongEvent);
}

// Clears events without a bound, so those added since the last read go as well. To remove just
// what has been read, take a snapshot with its highest id and use the UpTo variant.
bool RNVDataProvider::removeAllAppUsageEvents() { return db().removeAllAppUsageEvents(); }
bool RNVDataProvider::removeAllAppSearchEvents() { return db().removeAllAppSearchEvents(); }
bool RNVDataProvider::removeAllAppPlaybackEvents() { return db().removeAllAppPlaybackEvents(); }
bool RNVDataProvider::removeAllAppSongEvents() { return db().removeAllAppSongEvents(); }

RNVDataProvider::KolmEventSnapshot<KolmAppUsageEvent> RNVDataProvider::appUsageEventsWithHighestId() {
    // The row reader and the id reader must belong to the same event table; an id from another
    // table would be a meaningless bound for the later removal.
    return snapshot<KolmAppUsageEvent, AppUsageEvt>(&DatabaseController::allAppUsageEvents,
                                                    &DatabaseController::highestAppUsageEventId,
                                                    &KolmAppUsageEvent::createFromAppUsageEvent);
}
RNVDataProvider::KolmEventSnapshot<KolmAppSearchEvent> RNVDataProvider::appSearchEventsWithHighestId() {
    return snapshot<KolmAppSearchEvent, AppSearchEvt>(&DatabaseController::allAppSearchEvents,
                                                      &DatabaseController::highestAppSearchEventId,
                                                      &KolmAppSearchEvent::createFromAppSearchEvent);
}
RNVDataProvider::KolmEventSnapshot<KolmAppPlaybackEvent> RNVDataProvider::appPlaybackEventsWithHighestId() {
    return snapshot<KolmAppPlaybackEvent, AppPlaybackEvt>(&DatabaseController::allAppPlaybackEvents,
                                                          &DatabaseController::highestAppPlaybackEventId,
                                                          &KolmAppPlaybackEvent::createFromAppPlaybackEvent);
}
RNVDataProvider::KolmEventSnapshot<KolmAppSongEvent> RNVDataProvider::appSongEventsWithHighestId() {
    return snapshot<KolmAppSongEvent, AppSongEvt>(&DatabaseController::allAppSongEvents,
                                                  &DatabaseController::highestAppSongEventId,
                                                  &KolmAppSongEvent::createFromAppSongEvent);
}

// The bound should come from the matching snapshot. If it returned events 10 to 12 with highest id
// 12 and event 13 is added meanwhile, removing up to 12 leaves 13 for the next round.
bool RNVDataProvider::removeAppUsageEventsUpTo(int64_t id) { return db().removeAppUsageEventsUpTo(id); }
bool RNVDataProvider::removeAppSearchEventsUpTo(int64_t id) { return db().removeAppSearchEventsUpTo(id); }
bool RNVDataProvider::removeAppPlaybackEventsUpTo(int64_t id) { return db().removeAppPlaybackEventsUpTo(id); }
bool RNVDataProvider::removeAppSongEventsUpTo(int64_t id) { return db().removeAppSongEventsUpTo(id); }

// Writes to the real event table: session "123" gets a start row and an end row whose date text is
// "123", which is not a date. The rows show up in allAppUsageEvents until they are removed.
void RNVDataProvider::performingWritingTests() { addAppEventsWithSessionId("123", "123", "123"); }

// Settings and operations -----------------------------------------------------------------------

std::string RNVDataProvider::settingWithKey(const std::string& key) { return db().settingWithKey(key); }

bool RNVDataProvider::setSettingWithKey(const std::string& key, const std::string& value) {
    return db().setSetting(key, value);
}

// The version is an ordinary setting kept under this key, so a setSettingWithKey call with the
// same key changes what is reported here.
std::string RNVDataProvider::databaseVersion() { return settingWithKey("setting_key.database_version"); }
std::string RNVDataProvider::currentTimestamp() { return db().currentTimestamp(); }
void RNVDataProvider::setCurrentTimestamp(const std::string& timestamp) { db().setCurrentTimestamp(timestamp); }

void RNVDataProvider::addOperation(int64_t objectId, int64_t operation_type, int64_t object_type, int64_t timestamp) {
    // The success flag of addOperationRow is dropped here; callers that need it have to call that
    // method themselves.
    provider()->addOperationRow(objectId, operation_type, object_type, timestamp);
}

bool RNVDataProvider::addOperationRow(int64_t objectId, int64_t operation_type, int64_t object_type,
                                      int64_t timestamp) {
    return m_pDBController->addOperation(objectId, operation_type, object_type, timestamp);
}

// The singular names, here and in removeAllOperation, go through the shared instance, while the
// plural ones work on their own object's controller.
List<KolmOperation> RNVDataProvider::allOperation() { return provider()->allOperations(); }

List<KolmOperation> RNVDataProvider::allOperations() {
    return wrapAll<KolmOperation>(m_pDBController->allOperations(), KolmOperation::createFromOperation);
}

// Drops the result of the plural method, so a failed removal goes unnoticed by callers of this
// one.
void RNVDataProvider::removeAllOperation() { provider()->removeAllOperations(); }
bool RNVDataProvider::removeAllOperations() { return m_pDBController->removeAllOperations(); }
