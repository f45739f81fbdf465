#include "platform/foundation/JsonReader.h"
#include "platform/foundation/Log.h"
#include "platform/net/HttpEngine.h"
#include "tests/support/HostileJson.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

std::vector<testsupport::HostileShape> readerShapes() { return testsupport::hostileShapes("[", "]"); }

// Every hostile shape is refused with its reason, as the reader and as the HTTP answer's JSON,
// which says so in one log line that names the address without its query.
TEST(JsonReader, RefusesHostileShapesWithAClearLogLine) {
    const auto shapes = readerShapes();
    const char* reasons[] = {"nested deeper than 256 levels", "nested deeper than 256 levels",
                             "nested deeper than 256 levels", "nested deeper than 256 levels", "more than 1048576 values"};
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        SCOPED_TRACE(shapes[i].name);
        std::string why;
        EXPECT_FALSE(platform::readJson(shapes[i].text, {}, &why));
        EXPECT_EQ(why, reasons[i]);
        EXPECT_FALSE(platform::readOrderedJson(shapes[i].text));

        platform::Log::Capture log;
        platform::HttpResponse response;
        response.url = "http://127.0.0.1:1/api/v1/list/?token=secret";
        response.body = shapes[i].text;
        EXPECT_FALSE(response.json());
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0], std::string("Answer of http://127.0.0.1:1/api/v1/list/ refused: ") + reasons[i]);
    }
}

TEST(JsonReader, KeepsWhatIsWithinTheLimits) {
    struct Case {
        const char* name;
        std::string text;
        platform::JsonLimits limits;
        bool kept;
    } cases[] = {
        {"256 levels", testsupport::nestedArrays(256), {}, true},
        {"257 levels", testsupport::nestedArrays(257), {}, false},
        {"an ordinary answer", R"({"objects": {"list": [{"id": 1, "name": "A"}, {"id": 2, "name": "B"}]}})", {}, true},
        {"as many values as allowed", "[1,2,3]", {256, 4, 24, 1 << 20}, true},
        {"one value more", "[1,2,3,4]", {256, 4, 24, 1 << 20}, false},
        {"more memory than allowed", R"(["a long text that takes its own heap block"])", {256, 100, 1, 0}, false},
        {"not JSON", "[1,", {}, false},
        {"trailing text", "[1] x", {}, false},
    };
    for (const auto& c : cases) {
        platform::JsonReadOptions options;
        options.limits = c.limits;
        auto value = platform::readJson(c.text, options);
        EXPECT_EQ(value.has_value(), c.kept) << c.name;
        if (value && c.kept) {
            EXPECT_EQ(*value, nlohmann::json::parse(c.text)) << c.name;
        }
    }
}

// Entries the reader does not want go as soon as they end, and give back what they took: a list
// of a million id-less entries fits a budget that a million kept ones would break.
TEST(JsonReader, DroppedEntriesGoWhileReading) {
    std::string text = "[";
    for (int i = 0; i < 1000000; ++i) text += "{},";
    text += R"({"id": 7}, {"id": 8, "x": [{}]}])";
    platform::JsonReadOptions options;
    options.limits.maxElements = 1000;
    options.keepElement = [](std::size_t depth, const nlohmann::json& element) {
        return depth != 1 || (element.is_object() && element.contains("id"));
    };
    auto value = platform::readJson(text, options);
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, nlohmann::json::parse(R"([{"id": 7}, {"id": 8, "x": [{}]}])"));
}

TEST(JsonReader, LogTextIsCut) {
    nlohmann::json value = {{"text", std::string(10000, 'x')}};
    auto text = platform::jsonForLog(value, 100);
    EXPECT_EQ(text.size(), 103u);
    EXPECT_EQ(text.substr(0, 9), "{\"text\":\"");
    EXPECT_EQ(text.substr(100), "...");
}

// Run alone by the memory test: makes every shape and, when asked, reads the one named.
TEST(JsonReader, PeakMemoryProbe) {
    auto probe = testsupport::peakProbe();
    if (!probe) GTEST_SKIP() << "runs as the child of the memory test";
    const auto shapes = readerShapes();
    if (probe->read) platform::readJson(shapes.at(probe->shape).text);
}

TEST(JsonReader, PeakMemoryStaysWithinTheBound) {
    testsupport::expectReadingWithinBound("JsonReader.PeakMemoryProbe", readerShapes());
}

}  // namespace
