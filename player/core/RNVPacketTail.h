#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string_view>
#include <vector>

namespace RNV {

// The fingerprints of the last compressed packets whose audio a recording holds. A server hands a
// listener that connects again a burst of what it sent just before, byte for byte the packets
// received before the drop: after join(), the packets that repeat the tail are left out until the
// overlap is passed. Packets that overlap nothing are written at once, so a burst that reaches no
// packet of the tail is written whole: a gap or a rare repeat is better than lost audio.
// The tail is the recording's, across the files of its songs (startFile): a repeated packet is
// known to be held by the current file or by one before it.
// Threads: one owner at a time (a recorder or its reader, under the reader's recorder mutex).
class RNVPacketTail {
public:
    // Far more than a server's burst (icecast's is 64 KB) at any usual bit rate.
    static constexpr std::size_t kMaxBytes = 256 * 1024;
    static constexpr std::size_t kMaxPackets = 2048;

    // The next packet: true when its audio goes into the recording (and the tail), false when it
    // repeats one the recording holds.
    bool admit(const uint8_t* data, std::size_t size);
    // The packet admit() was given last repeats one that a file before the current one holds.
    bool repeatedEarlierFile() const { return m_repeatedEarlierFile; }
    // The packets from here on come over a new connection to the same source.
    void join();
    // The packets from here on go into the recording's next file.
    void startFile() { m_fileStart = m_tail.size(); }

private:
    struct Print {
        uint64_t hash;
        std::size_t size;
        bool operator==(const Print&) const = default;
    };
    void remember(const Print& print);

    std::deque<Print> m_tail;
    std::size_t m_tailBytes = 0;
    bool m_joining = false;
    std::size_t m_bytesSinceJoin = 0;
    std::size_t m_packetsSinceJoin = 0;
    // The tail's packets written before the join: the only ones a burst can repeat (those written
    // since may repeat among themselves, as a steady tone does).
    std::size_t m_joinEnd = 0;
    // Indexes in the tail of the last packet matched, one per alignment still possible (several
    // when packets repeat, as silence does); empty before the first match. Nothing is added to
    // the tail while there are any, so they stay valid.
    std::vector<std::size_t> m_matches;
    std::size_t m_fileStart = 0;  // index in the tail of the current file's first packet
    bool m_repeatedEarlierFile = false;
};

inline bool RNVPacketTail::admit(const uint8_t* data, std::size_t size) {
    const Print print{std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(data), size)), size};
    m_repeatedEarlierFile = false;
    if (!m_joining) {
        remember(print);
        return true;
    }
    m_bytesSinceJoin += size;
    ++m_packetsSinceJoin;
    std::vector<std::size_t> next;
    if (m_matches.empty()) {
        for (std::size_t i = 0; i < m_joinEnd; ++i)
            if (m_tail[i] == print) next.push_back(i);
    } else {
        for (std::size_t i : m_matches)
            if (i + 1 < m_joinEnd && m_tail[i + 1] == print) next.push_back(i + 1);
    }
    if (next.empty()) {
        // Matched before: the overlap is passed (or the tail's last packet was cut by the drop).
        // Never matched: a burst may start inside a packet, or further back than the tail (a
        // recording started just before the drop), so keep looking as far as a burst reaches.
        if (!m_matches.empty() || m_bytesSinceJoin > kMaxBytes || m_packetsSinceJoin > kMaxPackets) m_joining = false;
        m_matches.clear();
        remember(print);
        return true;
    }
    // Every alignment still possible is followed, so packets that repeat (silence, a steady tone)
    // are never written twice: at worst a stretch of them is missing.
    m_matches = std::move(next);
    m_repeatedEarlierFile =
        std::all_of(m_matches.begin(), m_matches.end(), [this](std::size_t i) { return i < m_fileStart; });
    return false;
}

inline void RNVPacketTail::join() {
    if (m_tail.empty()) return;
    m_joining = true;
    m_bytesSinceJoin = 0;
    m_packetsSinceJoin = 0;
    m_joinEnd = m_tail.size();
    m_matches.clear();
}

inline void RNVPacketTail::remember(const Print& print) {
    m_tail.push_back(print);
    m_tailBytes += print.size;
    while (m_tail.size() > 1 && (m_tailBytes > kMaxBytes || m_tail.size() > kMaxPackets)) {
        m_tailBytes -= m_tail.front().size;
        m_tail.pop_front();
        if (m_joinEnd > 0) --m_joinEnd;
        if (m_fileStart > 0) --m_fileStart;
    }
}

}  // namespace RNV
