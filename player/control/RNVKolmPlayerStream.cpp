/*
 * Holds the record of one stream try as plain fields behind a single mutex. The two factories fill
 * a new object before anyone else can see it, so they take no lock; after that the getters,
 * setters and register calls lock once per call and hand out copies. The register calls stamp the
 * current system time as a try starts, plays and ends, and the description reads those stamps back
 * as text. Two getters called in a row are two separate locks, so another thread may change the
 * record between them.
 */
#include "player/control/RNVKolmPlayerStream.h"

#include <ctime>

using Lock = std::lock_guard<std::mutex>;

// Setting the master flag is what makes URL() answer with the master URL; the resolved URL stays
// empty.
std::shared_ptr<RNVKolmPlayerStream> RNVKolmPlayerStream::streamWithMasterURL(std::optional<platform::Url> masterURL,
                                                                              int64_t streamID, int64_t entityID,
                                                                              ContextData contextData) {
    std::shared_ptr<RNVKolmPlayerStream> stream(new RNVKolmPlayerStream);
    stream->m_URLMaster = std::move(masterURL);
    stream->m_streamID = streamID;
    stream->m_entityID = entityID;
    stream->m_isMaster = true;
    stream->m_contextData = std::move(contextData);
    return stream;
}

// The master flag keeps its default of false, so URL() answers with resolvedURL even when that is
// nullopt; it does not fall back to the master URL.
std::shared_ptr<RNVKolmPlayerStream> RNVKolmPlayerStream::streamWithMasterURL(
    std::optional<platform::Url> masterURL, std::optional<platform::Url> resolvedURL, int64_t streamID,
    int64_t entityID, std::optional<int64_t> replacedStreamID, std::optional<std::string> title,
    ContextData contextData) {
    // The constructor is private, so std::make_shared could not reach it; a plain new inside the
    // member can.
    std::shared_ptr<RNVKolmPlayerStream> stream(new RNVKolmPlayerStream);
    stream->m_URLMaster = std::move(masterURL);
    stream->m_URLResolved = std::move(resolvedURL);
    stream->m_streamID = streamID;
    stream->m_entityID = entityID;
    stream->m_replacedStreamID = replacedStreamID;
    stream->m_title = std::move(title);
    stream->m_contextData = std::move(contextData);
    return stream;
}

std::optional<platform::Url> RNVKolmPlayerStream::URL() const {
    Lock lock(m_mutex);
    return m_isMaster ? m_URLMaster : m_URLResolved;
}

// The setter takes its value by copy, so the caller's copying happens before the lock and only a
// move runs under it.
#define RNV_STREAM_PROPERTY(Type, getter, setter, member) \
    Type RNVKolmPlayerStream::getter() const {             \
        Lock lock(m_mutex);                                \
        return member;                                     \
    }                                                      \
    void RNVKolmPlayerStream::setter(Type value) {         \
        Lock lock(m_mutex);                                \
        member = std::move(value);                         \
    }

RNV_STREAM_PROPERTY(std::optional<platform::Url>, URLMaster, setURLMaster, m_URLMaster)
RNV_STREAM_PROPERTY(std::optional<platform::Url>, URLResolved, setURLResolved, m_URLResolved)
RNV_STREAM_PROPERTY(int64_t, streamID, setStreamID, m_streamID)
RNV_STREAM_PROPERTY(int64_t, entityID, setEntityID, m_entityID)
RNV_STREAM_PROPERTY(std::optional<std::string>, title, setTitle, m_title)
RNV_STREAM_PROPERTY(std::optional<std::string>, subtitle, setSubtitle, m_subtitle)
RNV_STREAM_PROPERTY(bool, isMaster, setIsMaster, m_isMaster)
RNV_STREAM_PROPERTY(RNVKolmPlayerStream::ContextData, contextData, setContextData, m_contextData)
RNV_STREAM_PROPERTY(bool, hasMetadata, setHasMetadata, m_hasMetadata)
RNV_STREAM_PROPERTY(std::optional<int64_t>, replacedStreamID, setReplacedStreamID, m_replacedStreamID)
#undef RNV_STREAM_PROPERTY

std::optional<RNVKolmPlayerStream::Date> RNVKolmPlayerStream::startDateOfTest() const {
    Lock lock(m_mutex);
    return m_startDateOfTest;
}

std::optional<RNVKolmPlayerStream::Date> RNVKolmPlayerStream::startPlayingDate() const {
    Lock lock(m_mutex);
    return m_startPlayingDate;
}

std::optional<RNVKolmPlayerStream::Date> RNVKolmPlayerStream::endDateOfTest() const {
    Lock lock(m_mutex);
    return m_endDateOfTest;
}

std::optional<platform::Error> RNVKolmPlayerStream::error() const {
    Lock lock(m_mutex);
    return m_error;
}

// An end date, playing start or error from an earlier try stays until its own register call
// overwrites it.
void RNVKolmPlayerStream::registerTheStartOfTest() {
    Lock lock(m_mutex);
    m_startDateOfTest = std::chrono::system_clock::now();
}

void RNVKolmPlayerStream::registerPlayingStart() {
    Lock lock(m_mutex);
    m_startPlayingDate = std::chrono::system_clock::now();
}

void RNVKolmPlayerStream::registerTheEndOfTestWithError(std::optional<platform::Error> error) {
    Lock lock(m_mutex);
    m_endDateOfTest = std::chrono::system_clock::now();
    // Replaces a playing start already noted: a test begun at 10:00:00 that played at 10:00:04 and
    // then failed reads 10:00:00. Without a registered test start it becomes nullopt.
    if (error) m_startPlayingDate = m_startDateOfTest;
    m_error = std::move(error);
}

// Leaves the error and the playing start as they are, unlike the variant that takes an error.
void RNVKolmPlayerStream::registerTheEndOfTest() {
    Lock lock(m_mutex);
    m_endDateOfTest = std::chrono::system_clock::now();
}

std::shared_ptr<RNVKolmPlayerStream> RNVKolmPlayerStream::copy() const {
    Lock lock(m_mutex);
    // Only the source needs its lock, since the new object is not shared yet.
    std::shared_ptr<RNVKolmPlayerStream> other(new RNVKolmPlayerStream);
    other->m_URLMaster = m_URLMaster;
    other->m_URLResolved = m_URLResolved;
    other->m_streamID = m_streamID;
    other->m_entityID = m_entityID;
    other->m_isMaster = m_isMaster;
    other->m_startDateOfTest = m_startDateOfTest;
    other->m_endDateOfTest = m_endDateOfTest;
    other->m_contextData = m_contextData;
    return other;
}

std::string RNVKolmPlayerStream::dateText(Date date) {
    const std::time_t t = std::chrono::system_clock::to_time_t(date);
    std::tm tm{};
    // Converts to UTC, which is why the format can carry a fixed +0000.
    gmtime_r(&t, &tm);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &tm);
    return text;
}

std::string RNVKolmPlayerStream::description() const {
    // Must come before the lock: URL() takes the same non-recursive mutex and would deadlock under
    // it.
    const auto url = URL();
    Lock lock(m_mutex);
    std::string dates;
    // With only one of the two dates set, the text shows neither.
    if (m_startDateOfTest && m_endDateOfTest)
        dates = "[" + dateText(*m_startDateOfTest) + ", " + dateText(*m_endDateOfTest) + "]";
    return "<RNVKolmPlayerStream URL='" + (url ? url->str() : std::string("(null)")) + "' isMaster='" +
           (m_isMaster ? "YES" : "NO") + "' Error='" + (m_error ? m_error->description : std::string("none")) +
           "' " + dates + ">";
}
