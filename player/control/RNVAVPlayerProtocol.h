#pragma once

#include "platform/foundation/Error.h"

#include <any>

// What an HLS player reports to its owner. All reports come on the main queue.
class RNVAVPlayerProtocol {
public:
    virtual void streamDidStartLoading() = 0;
    // The playback buffer ran empty (always 0).
    virtual void streamIsBufferingWithPercentage(int percentage) = 0;
    // Playback started or resumed after a refill (the object is always empty).
    virtual void streamDidStartPlayingObject(const std::any& object) = 0;
    virtual void streamDidStopWithResetMessage(bool reset) = 0;
    // The stream failed or could not be opened; nothing more comes.
    virtual void streamDidReceiveError(const platform::Error& error) = 0;
    // The stream played to its end.
    virtual void streamDidComplete() = 0;

protected:
    ~RNVAVPlayerProtocol() = default;
};
