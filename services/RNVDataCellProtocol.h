#pragma once

#include <cstdint>
#include <optional>
#include <string>

// One row of the panel's lists: a station or a chart song. Rows are shared by reference
// (std::shared_ptr) between the filter manager, the favourites manager and the panel; two rows are
// the same only when they are the same object, and lists are matched by cellID.
// The row classes live with the application; the analytics builder reads rows through this class.
//
// Threads: the main thread only.
class RNVDataCellProtocol {
public:
    virtual ~RNVDataCellProtocol() = default;

    virtual int32_t cellID() = 0;
    virtual std::optional<std::string> displayName() = 0;
    virtual std::optional<std::string> displaySubName() = 0;
    virtual std::optional<std::string> displayImageURL() = 0;
    virtual std::optional<std::string> streamURL() = 0;
    virtual std::optional<std::string> storeURL() = 0;
    virtual int32_t streamIdentifier() = 0;
    virtual bool isFavorite() = 0;
    virtual bool isRegistarable() = 0;
    virtual bool hasMetadata() = 0;
    virtual bool canComplete() = 0;

    // Stands in for asking the row's class: true only for a station row.
    virtual bool isStationRow() const { return false; }
};
