#pragma once

#include <string>

namespace RNV {

// FFmpeg's and LAME's libraries are loaded when a stream is first opened, not when the program
// starts: with the hundred libraries they bring, they would be about a fifth of what an idle tray
// program maps, and of the time it takes to start.
//
// Every FFmpeg and LAME function the program calls is defined in RNVCodecLibraries.cpp as a
// forwarder that loads the libraries on its first call, so callers use FFmpeg's own headers as
// they are. A forwarder called when the libraries cannot be loaded ends the process (as the
// dynamic loader would have at start): callers that can report a failure call
// loadCodecLibraries first.
//
// Any thread: the loading runs once, under a once-guard; the libraries are never unloaded.

// Loads the libraries. False, with the loader's reason in `whyNot`, when one cannot be loaded.
bool loadCodecLibraries(std::string* whyNot = nullptr);

}  // namespace RNV
