/*
 * Holds the favourite and recent rows for the filter manager's current data type, reading a list
 * on first use and again once the type has changed. A change goes to the database first, then to
 * the list in memory, then to the delegate, so a refused write leaves the list as it was. Types
 * other than stations and chart songs skip the database, and their rows are gone once the list is
 * read for another type. The delegate is held weakly and locked for each call, so it may disappear
 * at any time.
 */
#include "app/lists/RNVFavoritesManager.h"

#include "app/look/RNVConstants.h"
#include "app/lists/RNVDataCellConverters.h"
#include "app/lists/RNVDataCellTop.h"
#include "app/lists/RNVFilterManager.h"
#include "data/provider/RNVDataProvider.h"

#include <atomic>

namespace {
// Atomic because sharedInstance may be called from any thread. The pointer is not owned: whoever
// sets it must keep the object alive until it is replaced.
std::atomic<RNVFavoritesManager*> g_favoritesTestInstance{nullptr};

// The chart song a chart row stands for; null for any other row.
std::shared_ptr<KolmTop> topOfRow(const RNVFavoritesManager::Row& row) {
    // A chart row that holds no song gives null as well.
    auto top = std::dynamic_pointer_cast<RNVDataCellTop>(row);
    return top ? top->top() : nullptr;
}
}  // namespace

RNVFavoritesManager& RNVFavoritesManager::sharedInstance() {
    if (auto* instance = g_favoritesTestInstance.load()) return *instance;
    static RNVFavoritesManager manager;
    return manager;
}

void RNVFavoritesManager::setSharedInstanceForTesting(RNVFavoritesManager* instance) {
    g_favoritesTestInstance.store(instance);
}

int32_t RNVFavoritesManager::currentDataType() const { return RNVFilterManager::sharedInstance().currentDataType(); }

RNVFavoritesManager::Rows RNVFavoritesManager::readFavorites(int32_t dataType) {
    switch (dataType) {
    // Going through the converter also leaves out hidden stations, so the list can be shorter than
    // what the database holds.
    case RNVFilterDataTypeRadios: return RNVDataProviderCells::dataCellFromRadios(RNVDataProvider::allFavoriteRadios());
    case RNVFilterDataTypeTops: return RNVTopsDataProviderCells::dataCellFromTops(RNVDataProvider::allFavoriteTops());
    // An empty list, not a missing one: favorites() keeps it and does not read again while the
    // type stays the same.
    default: return {};
    }
}

RNVFavoritesManager::Rows RNVFavoritesManager::readRecents(int32_t dataType) {
    switch (dataType) {
    case RNVFilterDataTypeRadios: return RNVDataProviderCells::dataCellFromRadios(RNVDataProvider::allRecentRadios());
    case RNVFilterDataTypeTops: return RNVTopsDataProviderCells::dataCellFromTops(RNVDataProvider::allRecentTops());
    default: return {};
    }
}

RNVFavoritesManager::Rows& RNVFavoritesManager::favorites() {
    const int32_t dataType = currentDataType();
    // Callers edit the list in place through the returned reference. It must not be kept across a
    // reset, which destroys the list, or a change of type, after which the next call replaces its
    // contents.
    if (!m_favorites || m_favoritesDataType != dataType) {
        m_favorites = readFavorites(dataType);
        m_favoritesDataType = dataType;
    }
    return *m_favorites;
}

RNVFavoritesManager::Rows& RNVFavoritesManager::recents() {
    const int32_t dataType = currentDataType();
    if (!m_recents || m_recentsDataType != dataType) {
        m_recents = readRecents(dataType);
        m_recentsDataType = dataType;
    }
    return *m_recents;
}

void RNVFavoritesManager::resetFavoritesAndRecents() {
    m_favorites.reset();
    m_recents.reset();
}

bool RNVFavoritesManager::isCellFavorite(RNVDataCellProtocol& row) { return indexOfFavorite(row) != kNotFound; }

bool RNVFavoritesManager::cellIsRecent(RNVDataCellProtocol& row) {
    const int32_t id = row.cellID();
    for (const auto& recent : recents())
        if (recent && recent->cellID() == id) return true;
    return false;
}

size_t RNVFavoritesManager::indexOfFavorite(RNVDataCellProtocol& row) {
    const int32_t id = row.cellID();
    const auto& list = favorites();
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i] && list[i]->cellID() == id) return i;
    return kNotFound;
}

void RNVFavoritesManager::addFavorite(const Row& row) {
    if (!row) return;
    // Read before storing, so a list read now does not hold the new row twice.
    auto& list = favorites();
    const int32_t dataType = currentDataType();
    // Starts as true so that a type without database storage still reaches the list.
    bool stored = true;
    if (dataType == RNVFilterDataTypeTops) {
        if (auto top = topOfRow(row)) stored = RNVDataProvider::addFavoriteTop(*top);
    } else if (dataType == RNVFilterDataTypeRadios) {
        stored = RNVDataProvider::addFavoriteRadio(row->cellID());
    }
    // A favourite the database did not take (read-only, full disk) is not shown as kept.
    if (!stored) {
        if (auto delegate = m_delegate.lock()) delegate->favoriteCouldNotBeSaved(true);
        return;
    }
    list.push_back(row);
    // Found by identity: the row just appended is the last one that is this object.
    size_t index = list.size() - 1;
    if (auto delegate = m_delegate.lock()) delegate->favoriteAddedInIndex(row, index);
}

void RNVFavoritesManager::removeFavorite(const Row& row) {
    if (!row) return;
    const int32_t dataType = currentDataType();
    bool stored = true;
    if (dataType == RNVFilterDataTypeTops)
        stored = RNVDataProvider::removeFavoriteTop(row->cellID());
    else if (dataType == RNVFilterDataTypeRadios)
        stored = RNVDataProvider::removeFavoriteRadio(row->cellID());
    if (!stored) {
        if (auto delegate = m_delegate.lock()) delegate->favoriteCouldNotBeSaved(false);
        return;
    }
    // The index is taken before the erase because the delegate needs the place the row had while
    // it was still listed.
    const size_t index = indexOfFavorite(*row);
    // Not in the list: the stored entry is gone, and there is no place to tell the panel about.
    if (index == kNotFound) return;
    auto& list = favorites();
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
    if (auto delegate = m_delegate.lock()) delegate->favoriteRemovedAtIndex(index);
}

void RNVFavoritesManager::addRecent(const Row& row) {
    // cellIsRecent also makes sure the list is read before the database write below; a list read
    // after it would already contain the new row, and the insert would double it.
    if (!row || cellIsRecent(*row)) return;
    auto& list = recents();
    const int32_t dataType = currentDataType();
    bool stored = true;
    if (dataType == RNVFilterDataTypeTops) {
        if (auto top = topOfRow(row)) stored = RNVDataProvider::addRecentTop(*top);
    } else if (dataType == RNVFilterDataTypeRadios) {
        stored = RNVDataProvider::addRecentRadio(row->cellID());
    }
    // Unlike with favourites, the delegate is not told of a refused write; the recents just stay
    // as they were.
    if (!stored) return;
    list.insert(list.begin(), row);
    // With a limit of 3 and the list A, B, C, adding D gives D, A, B, C. C is dropped from the
    // database and the list, and the delegate is told index 2, which is where C stands in its own
    // A, B, C.
    if (list.size() > static_cast<size_t>(RNVConstants::maxRecents())) {
        const Row last = list.back();
        if (last) {
            if (dataType == RNVFilterDataTypeTops)
                RNVDataProvider::removeRecentTop(last->cellID());
            else if (dataType == RNVFilterDataTypeRadios)
                RNVDataProvider::removeRecentRadio(last->cellID());
        }
        list.pop_back();
        // The delegate's list does not hold the new row yet: the removed entry stood at count - 1.
        if (auto delegate = m_delegate.lock()) delegate->recentRemovedInIndex(list.size() - 1);
    }
    // Must follow the removal call: a delegate that had already put D in front would find B at
    // index 2 and drop the wrong row.
    if (auto delegate = m_delegate.lock()) delegate->recentAddedInIndex(row, 0);
}
