/*
 * Sends a real HTTP request over loopback to the fixture server and checks both ends: the reply
 * the client gets, and the path, query and headers the server recorded.
 */
#include "tests/support/FixtureHttpServer.h"

#include <gtest/gtest.h>

TEST(FixtureHttpServer, ServesAndRecordsRequests) {
    testsupport::FixtureHttpServer server;
    server.serve("/radio.pls", "[playlist]\n", "audio/x-scpls");
    server.start();
    httplib::Client client("127.0.0.1", server.port());
    auto res = client.Get("/radio.pls?x=1", {{"X-Test", "yes"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "[playlist]\n");
    EXPECT_EQ(res->get_header_value("Content-Type"), "audio/x-scpls");
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/radio.pls");
    EXPECT_EQ(seen[0].query, "x=1");
    EXPECT_EQ(seen[0].headers.find("X-Test")->second, "yes");
    // With no connection there is no response at all, so the result itself is false.
    httplib::Client refused("127.0.0.1", testsupport::refusedPort());
    EXPECT_FALSE(refused.Get("/"));
}
