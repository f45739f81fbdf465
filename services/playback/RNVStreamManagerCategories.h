#pragma once

#include "player/control/RNVKolmPlayer.h"
#include "player/control/RNVKolmPlayerStream.h"
#include "player/control/RNVKolmPlayerStreamMasterList.h"

#include <cstdint>
#include <memory>

// What the stream manager adds to the player's classes: the master list of a catalogue station,
// the link cache of a tested stream, and the tested streams stored as playback events.
// Threads: the main thread (they read and write the user database through the data provider).

namespace RNVKolmPlayerStreamMasterListCatalogue {
// The station's cached last-open URL as one ready master (context 0) when `readStreamDataFromCache`
// and the cache has one; otherwise one master per catalogue stream, highest rank first, context
// its position, resolved before playing; a stream whose URL does not parse is left out. Null when
// the station has no stream. `dataFromCache`, when given, tells which of the two it is.
std::shared_ptr<RNVKolmPlayerStreamMasterList> createWithRadioID(int64_t radioID, bool readStreamDataFromCache,
                                                                 bool* dataFromCache);
// Both: the cached link first (when there is one), then the catalogue streams. Null when the
// station has neither.
std::shared_ptr<RNVKolmPlayerStreamMasterList> createWithCachedThenCatalogue(int64_t radioID);
}  // namespace RNVKolmPlayerStreamMasterListCatalogue

namespace RNVKolmPlayerStreamCache {
// Stores the stream as its station's last-open URL; a URL with "?" is never stored and removes
// the station's entry instead.
void addToCache(const RNVKolmPlayerStream& stream);
void removeFromCache(const RNVKolmPlayerStream& stream);
}  // namespace RNVKolmPlayerStreamCache

namespace RNVKolmPlayerFeedback {
// One playback event per tested stream, in order (a candidate whose test has not started yet has
// nothing to tell and is left out).
void saveStateOfTestedStreams(const RNVKolmPlayer& player);
// The same from the tested stream at `first` on.
void saveStateOfTestedStreamsFrom(const RNVKolmPlayer& player, std::size_t first);
// The same for the tested streams without error.
void saveStateOfSuccededStreams(const RNVKolmPlayer& player);
}  // namespace RNVKolmPlayerFeedback
