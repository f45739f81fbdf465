#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/Url.h"

#include <any>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// One candidate stream URL that the player tries, with the record of that try.
//
// Threads: the player makes and starts tests on the main thread, records playing starts on the
// audio thread and ends of tests on the decode queue, and the stream manager reads the record on
// the main queue. Every member may be called from any thread; one mutex guards all fields.
class RNVKolmPlayerStream {
public:
    // Opaque context of the creator, passed through unread (for a station the stream's position
    // in its list as an int64_t; for chart songs the panel's row).
    using ContextData = std::any;
    using Date = std::chrono::system_clock::time_point;

    // The master URL itself (used for HLS masters).
    static std::shared_ptr<RNVKolmPlayerStream> streamWithMasterURL(std::optional<platform::Url> masterURL,
                                                                    int64_t streamID, int64_t entityID,
                                                                    ContextData contextData);
    // A resolved candidate.
    static std::shared_ptr<RNVKolmPlayerStream> streamWithMasterURL(std::optional<platform::Url> masterURL,
                                                                    std::optional<platform::Url> resolvedURL,
                                                                    int64_t streamID, int64_t entityID,
                                                                    std::optional<int64_t> replacedStreamID,
                                                                    std::optional<std::string> title,
                                                                    ContextData contextData);

    // URLMaster for a master stream, else URLResolved.
    std::optional<platform::Url> URL() const;
    std::optional<platform::Url> URLMaster() const;
    void setURLMaster(std::optional<platform::Url> url);
    std::optional<platform::Url> URLResolved() const;
    void setURLResolved(std::optional<platform::Url> url);
    int64_t streamID() const;
    void setStreamID(int64_t id);
    int64_t entityID() const;
    void setEntityID(int64_t id);
    std::optional<std::string> title() const;
    void setTitle(std::optional<std::string> title);
    std::optional<std::string> subtitle() const;
    void setSubtitle(std::optional<std::string> subtitle);
    bool isMaster() const;
    void setIsMaster(bool isMaster);
    std::optional<Date> startDateOfTest() const;
    std::optional<Date> startPlayingDate() const;
    std::optional<Date> endDateOfTest() const;
    std::optional<platform::Error> error() const;
    ContextData contextData() const;
    void setContextData(ContextData contextData);
    bool hasMetadata() const;
    void setHasMetadata(bool hasMetadata);
    // The group: candidates that stand for one playlist entry share it.
    std::optional<int64_t> replacedStreamID() const;
    void setReplacedStreamID(std::optional<int64_t> id);

    void registerTheStartOfTest();
    void registerPlayingStart();
    // A failed test has its playing start moved to the start of the test; nil clears the error.
    void registerTheEndOfTestWithError(std::optional<platform::Error> error);
    void registerTheEndOfTest();

    // URLs, ids, master flag, test dates and context; not title, subtitle, group, error,
    // playing start or the metadata flag.
    std::shared_ptr<RNVKolmPlayerStream> copy() const;
    std::string description() const;

    // Time texts of descriptions: "yyyy-MM-dd HH:mm:ss +0000".
    static std::string dateText(Date date);

private:
    RNVKolmPlayerStream() = default;

    mutable std::mutex m_mutex;
    std::optional<platform::Url> m_URLMaster;
    std::optional<platform::Url> m_URLResolved;
    int64_t m_streamID = 0;
    int64_t m_entityID = 0;
    std::optional<std::string> m_title;
    std::optional<std::string> m_subtitle;
    bool m_isMaster = false;
    std::optional<Date> m_startDateOfTest;
    std::optional<Date> m_startPlayingDate;
    std::optional<Date> m_endDateOfTest;
    std::optional<platform::Error> m_error;
    ContextData m_contextData;
    bool m_hasMetadata = false;
    std::optional<int64_t> m_replacedStreamID;
};
