/*
 * Builds the list of streams to try for a station, keeps the last-open link up to date, and turns
 * a player's tested streams into playback events. The two list builders share one helper that
 * reads the cached link and one that walks the catalogue rows; they differ in whether the cached
 * link replaces the catalogue or goes ahead of it. The link stored by the cache functions goes
 * through the data provider under the station's ID, where the builders look it up later.
 */
#include "services/playback/RNVStreamManagerCategories.h"

#include "data/provider/RNVDataProvider.h"
#include "services/remote/RNVAppEventsManager.h"

namespace RNVKolmPlayerStreamMasterListCatalogue {

namespace {

RNVKolmPlayerStreamMasterList::Master cachedMaster(int64_t radioID) {
    auto cached = RNVDataProvider::lastOpenURL(static_cast<uint64_t>(radioID));
    if (!cached) return nullptr;
    auto url = platform::Url::parse(cached->streamUrl().value_or(std::string()));
    return RNVKolmPlayerStreamMaster::playerStreamWithID(cached->streamID(), cached->radioID(), url,
                                                         RNVKolmPlayerStream::ContextData(int64_t{0}), false);
}

// Adds the station's catalogue streams, highest rank first; false when it has none.
bool addCatalogueMasters(RNVKolmPlayerStreamMasterList& list, int64_t radioID) {
    const auto streams = RNVDataProvider::allStreamsOfRadio(radioID);
    if (!streams || streams->empty()) return false;
    int64_t index = 0;
    for (const auto& stream : *streams) {
        // The position is taken before the skips below, so it counts catalogue rows and not added
        // masters. With three rows of which the second has no URL, the masters get contexts 0 and
        // 2.
        const int64_t position = index++;
        if (!stream || !stream->streamURL()) continue;
        auto url = platform::Url::parse(*stream->streamURL());
        if (!url) continue;
        list.addStreamMaster(RNVKolmPlayerStreamMaster::playerStreamWithID(
            stream->identifier().value_or(0), radioID, url, RNVKolmPlayerStream::ContextData(position), true));
    }
    // True means that the station has rows, not that one was added. When each row was skipped,
    // createWithRadioID therefore returns an empty list and not null.
    return true;
}

}  // namespace

std::shared_ptr<RNVKolmPlayerStreamMasterList> createWithRadioID(int64_t radioID, bool readStreamDataFromCache,
                                                                 bool* dataFromCache) {
    if (readStreamDataFromCache) {
        if (auto cached = cachedMaster(radioID)) {
            if (dataFromCache) *dataFromCache = true;
            return RNVKolmPlayerStreamMasterList::createWithStreamMaster(cached);
        }
    }
    if (dataFromCache) *dataFromCache = false;
    auto list = RNVKolmPlayerStreamMasterList::create();
    if (!addCatalogueMasters(*list, radioID)) return nullptr;
    return list;
}

std::shared_ptr<RNVKolmPlayerStreamMasterList> createWithCachedThenCatalogue(int64_t radioID) {
    auto list = RNVKolmPlayerStreamMasterList::create();
    const auto cached = cachedMaster(radioID);
    list->addStreamMaster(cached);
    // The catalogue call must stay on the left of the &&, because it also fills the list. With the
    // operands swapped, a cached link would end the test early and leave the catalogue streams
    // out.
    if (!addCatalogueMasters(*list, radioID) && !cached) return nullptr;
    return list;
}

}  // namespace RNVKolmPlayerStreamMasterListCatalogue

namespace RNVKolmPlayerStreamCache {

void addToCache(const RNVKolmPlayerStream& stream) {
    const auto url = stream.URL();
    const std::string text = url ? url->str() : std::string();
    // A missing URL is treated like one with a query: the old entry goes too, so the station
    // doesn't keep a link from an earlier stream.
    if (text.empty() || text.find('?') != std::string::npos) {
        removeFromCache(stream);
        return;
    }
    RNVDataProvider::addLastOpenURLWithRadio(stream.entityID(), stream.streamID(), text);
}

void removeFromCache(const RNVKolmPlayerStream& stream) { RNVDataProvider::removeLastOpenURLForRadio(stream.entityID()); }

}  // namespace RNVKolmPlayerStreamCache

namespace RNVKolmPlayerFeedback {

namespace {
void saveStreams(const RNVKolmPlayer& player, bool succeededOnly, std::size_t first = 0) {
    const auto streams = player.testedStreams();
    // A `first` at or past the end saves nothing, so a caller can pass the count it has already
    // saved.
    for (std::size_t i = first; i < streams.size(); ++i) {
        const auto& stream = streams[i];
        const auto start = stream->startDateOfTest();
        if (!start) continue;
        const auto error = stream->error();
        if (succeededOnly && error) continue;
        const auto url = stream->URL();
        RNVAppEventsManager::addAppPlaybackEventForRadioID(
            static_cast<uint64_t>(stream->entityID()), *start, stream->startPlayingDate(), stream->endDateOfTest(),
            !error, static_cast<uint64_t>(stream->streamID()), url ? url->str() : std::string(), stream->hasMetadata(),
            error);
    }
}
}  // namespace

void saveStateOfTestedStreams(const RNVKolmPlayer& player) { saveStreams(player, false); }
void saveStateOfTestedStreamsFrom(const RNVKolmPlayer& player, std::size_t first) { saveStreams(player, false, first); }
void saveStateOfSuccededStreams(const RNVKolmPlayer& player) { saveStreams(player, true); }

}  // namespace RNVKolmPlayerFeedback
