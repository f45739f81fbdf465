#pragma once

#include "services/RNVDataCellProtocol.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// Told where a row was added to or removed from the favourites and recents, so the panel can update
// its view without a reload.
class RNVFavoritesManagerProtocol {
public:
    virtual ~RNVFavoritesManagerProtocol() = default;
    virtual void favoriteAddedInIndex(const std::shared_ptr<RNVDataCellProtocol>& favorite, size_t index) = 0;
    virtual void favoriteRemovedAtIndex(size_t index) = 0;
    // Always index 0.
    virtual void recentAddedInIndex(const std::shared_ptr<RNVDataCellProtocol>& recent, size_t index) = 0;
    // The index the entry had before the newest addition was inserted.
    virtual void recentRemovedInIndex(size_t index) = 0;
    // The database refused to add (or remove) a favourite: the lists are unchanged.
    virtual void favoriteCouldNotBeSaved(bool /*adding*/) {}
};

// The favourite and recent rows of the current data type (stations or chart songs), mirrored into
// the catalogue database through the data provider. The podcasts tab keeps its lists in memory only.
// The lists are read lazily for the data type current at that moment.
//
// Threads: the main thread only (the shared instance may be fetched from any thread).
class RNVFavoritesManager {
public:
    using Row = std::shared_ptr<RNVDataCellProtocol>;
    using Rows = std::vector<Row>;
    static constexpr size_t kNotFound = static_cast<size_t>(-1);

    static RNVFavoritesManager& sharedInstance();
    // Tests: replaces the shared instance (null restores the program's own).
    static void setSharedInstanceForTesting(RNVFavoritesManager* instance);

    // The filter manager's data type.
    int32_t currentDataType() const;

    Rows& favorites();
    Rows& recents();
    // Nothing makes the list read again on its next use.
    void setFavorites(std::optional<Rows> favorites) { m_favorites = std::move(favorites); }
    void setRecents(std::optional<Rows> recents) { m_recents = std::move(recents); }
    void resetFavoritesAndRecents();

    std::shared_ptr<RNVFavoritesManagerProtocol> delegate() const { return m_delegate.lock(); }
    void setDelegate(std::weak_ptr<RNVFavoritesManagerProtocol> delegate) { m_delegate = std::move(delegate); }

    // Matches by cellID.
    bool isCellFavorite(RNVDataCellProtocol& row);
    bool cellIsRecent(RNVDataCellProtocol& row);
    // The first favourite with the row's cellID, or kNotFound.
    size_t indexOfFavorite(RNVDataCellProtocol& row);

    void addFavorite(const Row& row);
    // Removes the stored entry and the list entry with the row's cellID; the delegate hears of it
    // only when the list held one.
    void removeFavorite(const Row& row);
    // A row already among the recents keeps its place; a fourth one trims the last entry.
    void addRecent(const Row& row);

private:
    Rows readFavorites(int32_t dataType);
    Rows readRecents(int32_t dataType);

    std::optional<Rows> m_recents;
    std::optional<Rows> m_favorites;
    // The data type each list was read for: a list of another type is never answered.
    int32_t m_recentsDataType = 0;
    int32_t m_favoritesDataType = 0;
    std::weak_ptr<RNVFavoritesManagerProtocol> m_delegate;
};
