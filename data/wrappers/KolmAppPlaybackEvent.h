#pragma once

#include "data/model/DataModel.h"
#include "data/wrappers/KolmBase.h"

// One tested stream waiting for the usage upload.
class KolmAppPlaybackEvent : public KolmBase {
public:
    static std::shared_ptr<KolmAppPlaybackEvent> create() {
        return std::shared_ptr<KolmAppPlaybackEvent>(new KolmAppPlaybackEvent);
    }
    static std::shared_ptr<KolmAppPlaybackEvent> createFromAppPlaybackEvent(const RNV::Data::AppPlaybackEvt& event);

    // Date texts: the test (connection) start, the play start (the test start again when the test
    // failed), the moment the event was recorded.
    KOLM_PROPERTY(std::optional<std::string>, startDate, setStartDate)
    KOLM_PROPERTY(std::optional<std::string>, playDate, setPlayDate)
    KOLM_PROPERTY(std::optional<std::string>, endDate, setEndDate)
    KOLM_PROPERTY(std::optional<std::string>, streamURL, setStreamURL)
    KOLM_PROPERTY(int64_t, stream, setStream)
    KOLM_PROPERTY(int64_t, radio, setRadio)
    KOLM_PROPERTY(bool, success, setSuccess)
    KOLM_PROPERTY(bool, hasMetadata, setHasMetadata)
    // -1, "" and "" without an error.
    KOLM_PROPERTY(int64_t, errorCode, setErrorCode)
    KOLM_PROPERTY(std::optional<std::string>, errorDomain, setErrorDomain)
    KOLM_PROPERTY(std::optional<std::string>, errorDescription, setErrorDescription)

    // The test start goes out as "connecting_date" and the play start as "start_date"; the stream
    // URL is not sent. Texts only when present; the other five keys always.
    nlohmann::json jsonData() const;

    // Same end date text (both present), radio and stream.
    bool isEqual(const KolmBase& other) const override;

    std::string className() const override { return "KolmAppPlaybackEvent"; }
    std::string description() const override;

protected:
    KolmAppPlaybackEvent() = default;
};
