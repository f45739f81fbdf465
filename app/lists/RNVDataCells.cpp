/*
 * Implements the station and chart rows and the converters that build lists of them. A single
 * station looks up its own country, while the list converter reads the country names once and
 * passes each one in; both ways end in the same constructor. Rows ask RNVFavoritesManager whether
 * they are favourites, and that manager in turn fills its lists through the converters here,
 * matching rows by cellID. The getters accept a row without a station or song and answer with
 * nothing, 0 or false.
 */
#include "app/lists/RNVDataCellConverters.h"
#include "app/lists/RNVDataCellRadio.h"
#include "app/lists/RNVDataCellTop.h"
#include "app/lists/RNVFavoritesManager.h"

// Station rows --------------------------------------------------------------------------------

std::shared_ptr<RNVDataCellRadio> RNVDataCellRadio::cellWithRNVRadio(std::shared_ptr<KolmRadio> radio) {
    std::optional<std::string> countryName;
    // A station without an objectID cannot be looked up, so its row simply has no second line.
    if (radio && radio->objectID())
        if (auto country = RNVDataProvider::countryOfRadio(static_cast<uint64_t>(*radio->objectID())))
            countryName = country->name();
    return cellWithRNVRadio(std::move(radio), std::move(countryName));
}

std::shared_ptr<RNVDataCellRadio> RNVDataCellRadio::cellWithRNVRadio(std::shared_ptr<KolmRadio> radio,
                                                                     std::optional<std::string> countryName) {
    return std::make_shared<RNVDataCellRadio>(std::move(radio), std::move(countryName));
}

// The id is read from m_radio because the parameter has already been moved from. This relies on
// m_radio being declared before m_radioID in the class, as members are initialised in declaration
// order.
RNVDataCellRadio::RNVDataCellRadio(std::shared_ptr<KolmRadio> radio, std::optional<std::string> countryName)
    : m_radio(std::move(radio)),
      m_countryName(std::move(countryName)),
      m_radioID(m_radio ? static_cast<int32_t>(m_radio->objectID().value_or(0)) : 0) {}

std::optional<std::string> RNVDataCellRadio::displayName() {
    return m_radio ? m_radio->title() : std::nullopt;
}

std::optional<std::string> RNVDataCellRadio::displaySubName() { return m_countryName; }

std::optional<std::string> RNVDataCellRadio::displayImageURL() {
    return m_radio ? m_radio->imageURL() : std::nullopt;
}

std::optional<std::string> RNVDataCellRadio::streamURL() {
    // An empty list counts as read and is not requested again, but when the catalogue answers
    // nothing, m_streams stays unset and the next call asks once more.
    if (!m_streams) m_streams = RNVDataProvider::allStreamsOfRadio(cellID());
    if (!m_streams || m_streams->empty() || !m_streams->front()) return std::nullopt;
    return m_streams->front()->streamURL();
}

int32_t RNVDataCellRadio::streamIdentifier() {
    // Does not trigger the read itself, so a caller that needs the id has to call streamURL first.
    // An empty list or a stream without an identifier gives 0 too.
    if (!m_streams || m_streams->empty() || !m_streams->front()) return 0;
    return static_cast<int32_t>(m_streams->front()->identifier().value_or(0));
}

// Looked up at each call rather than stored in the row, so the answer follows later changes to the
// favourites. The first call may read the favourites from the database.
bool RNVDataCellRadio::isFavorite() { return RNVFavoritesManager::sharedInstance().isCellFavorite(*this); }

bool RNVDataCellRadio::isRegistarable() { return m_radio && m_radio->isRegisterable(); }

bool RNVDataCellRadio::hasMetadata() { return m_radio && m_radio->has_metadata(); }

// Chart rows ----------------------------------------------------------------------------------

std::shared_ptr<RNVDataCellTop> RNVDataCellTop::cellWithKolmTop(std::shared_ptr<KolmTop> top) {
    return std::make_shared<RNVDataCellTop>(std::move(top));
}

int32_t RNVDataCellTop::cellID() { return m_top ? static_cast<int32_t>(m_top->objectID().value_or(0)) : 0; }
std::optional<std::string> RNVDataCellTop::displayName() { return m_top ? m_top->title() : std::nullopt; }
std::optional<std::string> RNVDataCellTop::displaySubName() { return m_top ? m_top->subTitle() : std::nullopt; }
std::optional<std::string> RNVDataCellTop::displayImageURL() { return m_top ? m_top->imageURL() : std::nullopt; }
std::optional<std::string> RNVDataCellTop::streamURL() { return m_top ? m_top->streamURL() : std::nullopt; }
std::optional<std::string> RNVDataCellTop::storeURL() { return m_top ? m_top->itunesUrl() : std::nullopt; }
bool RNVDataCellTop::isFavorite() { return RNVFavoritesManager::sharedInstance().isCellFavorite(*this); }

// Converters ----------------------------------------------------------------------------------

RNVDataCells RNVDataProviderCells::dataCellFromRadios(const RNVDataProvider::KolmList<KolmRadio>& radios) {
    RNVDataCells cells;
    if (!radios) return cells;
    cells.reserve(radios->size());
    // One read of the country names for the whole list rather than one per row.
    const auto names = RNVDataProvider::countryNamesByID();
    for (const auto& radio : *radios) {
        if (!radio || radio->hidden()) continue;
        std::optional<std::string> countryName;
        // names.end() stands both for a station without a country id and for an id that has no
        // name, so either case leaves the second line empty.
        if (auto found = radio->countryID() ? names.find(*radio->countryID()) : names.end(); found != names.end())
            countryName = found->second;
        cells.push_back(RNVDataCellRadio::cellWithRNVRadio(radio, std::move(countryName)));
    }
    return cells;
}

RNVDataCells RNVTopsDataProviderCells::dataCellFromTops(const RNVDataProvider::KolmList<KolmTop>& tops) {
    RNVDataCells cells;
    if (!tops) return cells;
    cells.reserve(tops->size());
    // Null entries are skipped, so a row's index can be lower than its song's index in the given
    // list.
    for (const auto& top : *tops)
        if (top) cells.push_back(RNVDataCellTop::cellWithKolmTop(top));
    return cells;
}
