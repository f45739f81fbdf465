/*
 * Keeps the masters in a vector that is filled at the front and emptied at the back; the copy
 * handed out shares its candidates with the master that was stored.
 */
#include "player/control/RNVKolmPlayerStreamMasterList.h"

#include <algorithm>
#include <cassert>

std::shared_ptr<RNVKolmPlayerStreamMasterList> RNVKolmPlayerStreamMasterList::create() {
    return std::shared_ptr<RNVKolmPlayerStreamMasterList>(new RNVKolmPlayerStreamMasterList);
}

std::shared_ptr<RNVKolmPlayerStreamMasterList> RNVKolmPlayerStreamMasterList::createWithStreamMasters(
    const std::vector<Master>& masters) {
    assert(!masters.empty() && std::none_of(masters.begin(), masters.end(), [](const Master& m) { return !m; }) &&
           "RNVKolmPlayerStreamMasterList::createWithStreamMasters: masters");
    auto list = create();
    // Stored as given: from A, B, C the first to come out is C.
    list->m_streams = masters;
    return list;
}

std::shared_ptr<RNVKolmPlayerStreamMasterList> RNVKolmPlayerStreamMasterList::createWithStreamMaster(
    const Master& master) {
    assert(master && "RNVKolmPlayerStreamMasterList::createWithStreamMaster: master");
    return createWithStreamMasters({master});
}

void RNVKolmPlayerStreamMasterList::addStreamMaster(const Master& master) {
    // Add A, then B: the vector is B, A, and A comes out first.
    if (master) m_streams.insert(m_streams.begin(), master);
}

RNVKolmPlayerStreamMasterList::Master RNVKolmPlayerStreamMasterList::nextStreamMaster() {
    if (m_streams.empty()) return nullptr;
    // Taken out for good: a master that is to be played again has to be added again.
    Master last = m_streams.back();
    m_streams.pop_back();
    return last->copy();
}

std::string RNVKolmPlayerStreamMasterList::description() const {
    std::string text = "<RNVKolmPlayerStreamMasterList\n";
    for (const auto& m : m_streams) text += "\t" + m->description() + "\n";
    return text + ">\n";
}
