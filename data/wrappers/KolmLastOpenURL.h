/*
 * Keeps a station, a stream and its URL together in one shared object that the data model or a
 * caller fills.
 */
#pragma once

#include "data/model/DataModel.h"
#include "data/wrappers/KolmBase.h"

// The last stream that played for a station.
class KolmLastOpenURL : public KolmBase {
public:
    static std::shared_ptr<KolmLastOpenURL> create() { return std::shared_ptr<KolmLastOpenURL>(new KolmLastOpenURL); }
    static std::shared_ptr<KolmLastOpenURL> createFromLastOpenURL(const RNV::Data::LastOpenURL& lastOpenURL);

    // Unlike the URL, the three numbers are plain integers and cannot show that they were never
    // set.
    KOLM_PROPERTY(int64_t, identifier, setIdentifier)
    KOLM_PROPERTY(int64_t, radioID, setRadioID)
    KOLM_PROPERTY(int64_t, streamID, setStreamID)
    KOLM_PROPERTY(std::optional<std::string>, streamUrl, setStreamUrl)

    std::string className() const override { return "KolmLastOpenURL"; }
    std::string description() const override;

protected:
    KolmLastOpenURL() = default;
};
