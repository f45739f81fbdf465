/*
 * Checks how posts reach observers, including observers that are removed while a post is under
 * way. A callback runs on the posting thread for as long as the token from addObserver() is held;
 * resetting the token ends the registration. The tests therefore keep their tokens in locals and
 * reset them from inside a callback or from another thread.
 */
#include "platform/foundation/NotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using platform::NotificationCenter;
using platform::Notification;

TEST(NotificationCenter, DeliversByNameOnThePostingThreadWithUserInfo) {
    NotificationCenter center;
    std::vector<std::string> got;
    auto a = center.addObserver("rnv.data_provider_notif.new_data_from_server", [&](const Notification& n) {
        got.push_back(n.name + (n.userInfo.is_null() ? "" : n.userInfo.dump()));
    });
    auto b = center.addObserver("other", [&](const Notification&) { got.push_back("other"); });
    center.post("rnv.data_provider_notif.new_data_from_server");
    // No one observes this name, so the post passes without effect.
    center.post("kRNVFeedbackManagerGAEvent", {{"category", "c"}});
    center.post("other", {{"k", 1}});
    EXPECT_EQ(got, (std::vector<std::string>{"rnv.data_provider_notif.new_data_from_server", "other"}));
}

TEST(NotificationCenter, ObserverMayRemoveItselfAndOthersDuringAPost) {
    NotificationCenter center;
    int first = 0, second = 0;
    // Declared before the first observer so that its callback can refer to it; it is filled only
    // afterwards, before the first post.
    NotificationCenter::Token t2;
    NotificationCenter::Token t1 = center.addObserver("n", [&](const Notification&) {
        ++first;
        t1.reset();  // itself
        t2.reset();  // one not yet called in this post
    });
    t2 = center.addObserver("n", [&](const Notification&) { ++second; });
    center.post("n");
    center.post("n");
    EXPECT_EQ(first, 1);
    // Observers are called in the order they were added, so the first removes the second before
    // its turn, even in the post already running.
    EXPECT_EQ(second, 0);
}

TEST(NotificationCenter, NoCallAfterTheTokenIsDroppedOnAnotherThread) {
    NotificationCenter center;
    std::atomic<bool> dropped{false};
    std::atomic<bool> calledAfterDrop{false};
    std::atomic<int> calls{0};
    auto token = center.addObserver("tick", [&](const Notification&) {
        if (dropped) calledAfterDrop = true;
        ++calls;
    });
    std::atomic<bool> stop{false};
    std::thread poster([&] {
        while (!stop) center.post("tick");
    });
    while (calls < 100) std::this_thread::yield();
    token.reset();
    // Set only once reset() has returned. A callback that still starts, or has yet to read the
    // flag, after that point would be caught.
    dropped = true;
    // Gives the poster time for more posts, in which a late call could show up.
    for (int i = 0; i < 1000; ++i) std::this_thread::yield();
    stop = true;
    poster.join();
    EXPECT_FALSE(calledAfterDrop);
}
