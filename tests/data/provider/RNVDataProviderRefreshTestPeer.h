#pragma once

#include "data/provider/RNVDataProvider.h"
#include "data/provider/RNVDataProviderRefresh.h"

// Reaches the catalogue refresh's state: test clock, version, body cap, end hook, its queue.
class RNVDataProviderRefreshTestPeer {
public:
    static RNVDataProviderRefreshState& state(RNVDataProvider& provider) { return provider.refreshState(); }
    // Returns once every task already given to the refresh queue has run.
    static void drain(RNVDataProvider& provider) {
        provider.refreshState().queue->sync([] {});
    }
    // Handles a catalogue answer on the refresh queue, as a received one is, and returns after.
    static void receive(RNVDataProvider& provider, const std::string& body) {
        provider.refreshState().queue->sync([&] { provider.receiveRadios(body); });
    }
};
