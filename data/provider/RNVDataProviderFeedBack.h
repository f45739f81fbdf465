#pragma once

// Told how long a catalogue update took. Held weakly by the data provider; called on the refresh
// queue.
class RNVDataProviderFeedBack {
public:
    virtual ~RNVDataProviderFeedBack() = default;
    // Seconds from the start of the parsing to the end of the writes.
    virtual void sendReportDataBaseUpdate(double seconds) { (void)seconds; }
};
