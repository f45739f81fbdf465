#pragma once

#include "player/control/RNVKolmPlayerStreamMaster.h"

#include <memory>
#include <string>
#include <vector>

// The stream masters a player walks. Handed out from the end of the array, so masters given
// together come out last first, and masters added one by one come out in the order added.
// Used on the main thread only.
class RNVKolmPlayerStreamMasterList {
public:
    using Master = std::shared_ptr<RNVKolmPlayerStreamMaster>;

    static std::shared_ptr<RNVKolmPlayerStreamMasterList> create();
    // Not empty, no null master.
    static std::shared_ptr<RNVKolmPlayerStreamMasterList> createWithStreamMasters(const std::vector<Master>& masters);
    static std::shared_ptr<RNVKolmPlayerStreamMasterList> createWithStreamMaster(const Master& master);

    // Inserts at the front; null is ignored.
    void addStreamMaster(const Master& master);
    bool hasStreamsToConsume() const { return !m_streams.empty(); }
    // Removes the last master and returns a copy of it; null when empty.
    Master nextStreamMaster();
    std::size_t streamsCount() const { return m_streams.size(); }
    Master streamAtIndex(std::size_t index) const { return m_streams.at(index); }
    const std::vector<Master>& streams() const { return m_streams; }
    std::string description() const;

private:
    RNVKolmPlayerStreamMasterList() = default;
    std::vector<Master> m_streams;
};
