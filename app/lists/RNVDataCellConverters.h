#pragma once

// The converters from the data layer's wrapper lists to rows; only the filter manager calls them.

#include "data/provider/RNVDataProvider.h"
#include "services/RNVDataCellProtocol.h"

#include <memory>
#include <vector>

using RNVDataCells = std::vector<std::shared_ptr<RNVDataCellProtocol>>;

namespace RNVDataProviderCells {
// One station row per station in the given order, hidden stations left out; nothing gives no rows.
RNVDataCells dataCellFromRadios(const RNVDataProvider::KolmList<KolmRadio>& radios);
}  // namespace RNVDataProviderCells

namespace RNVTopsDataProviderCells {
// One chart row per song in the given order.
RNVDataCells dataCellFromTops(const RNVDataProvider::KolmList<KolmTop>& tops);
}  // namespace RNVTopsDataProviderCells
