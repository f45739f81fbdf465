#pragma once

#include "tests/support/TempDir.h"

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// A real icecast2 server for tests: started on 127.0.0.1 and a free port with a configuration and
// passwords generated into a TempDir (no system service), its mounts fed with a sine tone in MP3 by
// the ffmpeg tool at real-time pace. Listeners that ask with "Icy-MetaData: 1" get ICY metadata
// every metadataInterval() bytes; titles are changed through icecast's admin metadata request.
// Run as root, icecast changes its owner to nobody as it requires. Everything started is stopped by
// process id when the object goes.
//
// Threads: one test thread.
class IcecastServer {
public:
    explicit IcecastServer(int metadataInterval = 16000);
    ~IcecastServer();
    IcecastServer(const IcecastServer&) = delete;
    IcecastServer& operator=(const IcecastServer&) = delete;

    // Starts icecast2 and waits until it answers; false with the reason when it cannot start.
    bool start(std::string* whyNot = nullptr);
    void stop();

    int port() const { return m_port; }
    int metadataInterval() const { return m_metadataInterval; }
    // "http://127.0.0.1:<port>" followed by the mount ("/tone.mp3").
    std::string url(const std::string& mount) const;
    const std::string& sourcePassword() const { return m_sourcePassword; }
    const std::string& adminPassword() const { return m_adminPassword; }

    // Feeds a mount with a sine tone of the given frequency (ffmpeg -re ... -f mp3 icecast://...)
    // and waits until the mount is live. A mount fed already is fed anew. A mount named "*.aac"
    // gets AAC in ADTS, "*.ogg" Vorbis in Ogg, any other MP3.
    bool feed(const std::string& mount, int frequencyHz, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Feeds a mount like feed() with a clock tone: a new frequency every second, the n-th second
    // (from the feed's start) at clockToneFrequencies()[n % 60].
    bool feedClockTone(const std::string& mount, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    static std::vector<double> clockToneFrequencies();
    // Before start(): the server closes every listener of the mount after it has listened this
    // long (icecast's max-listener-duration), as some stations do.
    void limitListenerTime(const std::string& mount, std::chrono::seconds duration);
    // Before start(): listeners of the mount get ICY metadata every `bytes` bytes instead of every
    // metadataInterval().
    void setMetadataInterval(const std::string& mount, int bytes);
    // Stops the feeder of a mount; the mount goes away.
    void stopFeed(const std::string& mount);
    bool isLive(const std::string& mount) const;
    bool waitUntilLive(const std::string& mount, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

    // Sets the mount's title (StreamTitle) through /admin/metadata?mode=updinfo; true when icecast
    // accepted it.
    bool setTitle(const std::string& mount, const std::string& title);

    // Listeners of a mount, through /admin/listclients.
    int listenerCount(const std::string& mount) const;
    // Drops every listener of the mount (/admin/killclient), as a server does that closes a
    // connection; returns how many went.
    int dropListeners(const std::string& mount);

    const std::filesystem::path& folder() const { return m_dir.path(); }

private:
    bool startOnce(std::string* whyNot);
    std::string adminGet(const std::string& pathAndQuery, int* status = nullptr) const;
    std::vector<std::string> listenerIds(const std::string& mount) const;
    bool feedFrom(const std::string& mount, const std::string& lavfiSource, std::chrono::milliseconds timeout);

    int m_metadataInterval;
    TempDir m_dir{"quorvel-icecast"};
    std::string m_sourcePassword, m_adminPassword;
    int m_port = 0;
    pid_t m_server = -1;
    std::map<std::string, pid_t> m_feeders;
    std::map<std::string, std::chrono::seconds> m_listenerTimeLimits;
    std::map<std::string, int> m_metadataIntervals;
};

// Starts a program with its arguments (no shell), output to a file; returns its process id or -1.
pid_t spawnProcess(const std::vector<std::string>& arguments, const std::string& outputFile);
// Ends a process started by spawnProcess: SIGTERM, then SIGKILL after the grace time; reaps it.
void stopProcess(pid_t pid, std::chrono::milliseconds grace = std::chrono::seconds(5));
// True while the process has not exited (reaps it when it has).
bool processRunning(pid_t pid);

}  // namespace testsupport
