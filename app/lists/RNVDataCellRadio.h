#pragma once

#include "data/wrappers/KolmRadio.h"
#include "services/RNVDataCellProtocol.h"

#include <memory>
#include <optional>
#include <vector>

// A station row. It carries the texts it shows, its country's name included, from when it is
// made, so that drawing it reads nothing from the catalogue. Its stream list is read from the
// catalogue on the first streamURL request.
//
// Threads: the main thread only.
class RNVDataCellRadio : public RNVDataCellProtocol {
public:
    using Streams = std::optional<std::vector<std::shared_ptr<KolmStream>>>;

    // Reads the station's country name now.
    static std::shared_ptr<RNVDataCellRadio> cellWithRNVRadio(std::shared_ptr<KolmRadio> radio);
    // With the country name known already (the rows of a whole list).
    static std::shared_ptr<RNVDataCellRadio> cellWithRNVRadio(std::shared_ptr<KolmRadio> radio,
                                                              std::optional<std::string> countryName);
    // radioID is the station's objectID (0 when it has none).
    explicit RNVDataCellRadio(std::shared_ptr<KolmRadio> radio, std::optional<std::string> countryName = std::nullopt);

    const std::shared_ptr<KolmRadio>& radio() const { return m_radio; }
    void setRadio(std::shared_ptr<KolmRadio> radio) { m_radio = std::move(radio); }
    const Streams& streams() const { return m_streams; }
    void setStreams(Streams streams) { m_streams = std::move(streams); }
    int32_t radioID() const { return m_radioID; }
    void setRadioID(int32_t radioID) { m_radioID = radioID; }

    int32_t cellID() override { return m_radioID; }
    std::optional<std::string> displayName() override;
    // The name of the station's country; nothing without one.
    std::optional<std::string> displaySubName() override;
    std::optional<std::string> displayImageURL() override;
    // The first (highest-ranked) stream; reads the streams when none are held yet.
    std::optional<std::string> streamURL() override;
    std::optional<std::string> storeURL() override { return std::nullopt; }
    // The first stream's id as the list stands now; 0 before the streams were read.
    int32_t streamIdentifier() override;
    bool isFavorite() override;
    bool isRegistarable() override;
    bool hasMetadata() override;
    bool canComplete() override { return false; }
    bool isStationRow() const override { return true; }

private:
    std::shared_ptr<KolmRadio> m_radio;
    std::optional<std::string> m_countryName;
    Streams m_streams;
    int32_t m_radioID = 0;
};
