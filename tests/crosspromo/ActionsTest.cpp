/*
 * Checks which buttons an alert keeps, in what order and which of them show; how a button's action
 * text becomes an address; and how actions survive the trip through the pending-actions file. The
 * first two build objects straight from dictionaries and use no manager. The last feeds server
 * replies to a manager, clicks through an alert by hand, then builds a second manager over the
 * same cache folder and inspects what it read back.
 */
#include "crosspromo/CVCrossSelling2ActionImage.h"
#include "crosspromo/CVCrossSelling2ActionManagerImp.h"
#include "crosspromo/CVCrossSelling2ActionSystem.h"
#include "tests/crosspromo/CacheFolder.h"

using platform::PlistDictionary;
using platform::PlistValue;

namespace {

// Leaves the "action" key out altogether when no action is given, so such a button differs from
// one whose action is an empty text.
PlistDictionary alertButton(int64_t type, const std::string& id, std::optional<std::string> action = std::nullopt) {
    PlistDictionary button{{"type", type}, {"id", id}, {"txt", "T" + id}};
    if (action) button.set("action", *action);
    return button;
}

// The indices are positions in the alert's full button list, not places on screen. A button
// without an identifier gives "-", so it still takes up its place in the compared list.
std::vector<std::string> idsOf(const CVCrossSelling2ActionSystem& alert, const std::vector<std::size_t>& indices) {
    std::vector<std::string> ids;
    for (std::size_t index : indices) ids.push_back(alert.buttons()[index].identifier.value_or("-"));
    return ids;
}

std::vector<std::string> allIds(const CVCrossSelling2ActionSystem& alert) {
    std::vector<std::size_t> indices(alert.buttons().size());
    for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = i;
    return idsOf(alert, indices);
}

}  // namespace

// Buttons: cancel first, then by type, the last remind-later button at the end; the alert shows
// the first cancel button and each other button once, and each shown button maps to its entry.
TEST(CVCrossSelling2ActionSystem, ButtonOrderAndWhatTheAlertShows) {
    // With two cancel buttons the stored order is no2, no1, go: no1 keeps its entry at index 1
    // although the alert shows only entries 0 and 2. Remind-later buttons differ, as later1 is
    // dropped from the list itself.
    const struct {
        const char* name;
        PlistDictionary buttons;
        std::vector<std::string> ordered;
        std::vector<std::string> shown;
    } cases[] = {
        {"one of each, scrambled",
         {{"a", alertButton(2, "later")}, {"b", alertButton(3, "buy")}, {"c", alertButton(1, "go")},
          {"d", alertButton(0, "no")}, {"e", alertButton(7, "other")}},
         {"no", "go", "buy", "other", "later"},
         {"no", "go", "buy", "other", "later"}},
        {"the last remind-later button stays",
         {{"a", alertButton(2, "later1")}, {"b", alertButton(0, "no")}, {"c", alertButton(2, "later2")}},
         {"no", "later2"},
         {"no", "later2"}},
        {"no cancel button", {{"a", alertButton(1, "go")}, {"b", alertButton(2, "later")}}, {"go", "later"}, {"go", "later"}},
        {"two cancel buttons: the later one leads and only it shows",
         {{"a", alertButton(0, "no1")}, {"b", alertButton(1, "go")}, {"c", alertButton(0, "no2")}},
         {"no2", "no1", "go"},
         {"no2", "go"}},
        {"a button without settings is skipped", {{"a", PlistValue(3)}, {"b", alertButton(0, "no")}}, {"no"}, {"no"}},
    };
    for (const auto& c : cases) {
        CVCrossSelling2ActionSystem alert({{"type", 1}, {"id", 1}, {"title", "t"}, {"message", "m"}, {"buttons", c.buttons}});
        EXPECT_EQ(allIds(alert), c.ordered) << c.name;
        // The shown indices are looked up in the same list, so a wrong index appears as a wrong
        // identifier even when the count is right.
        EXPECT_EQ(idsOf(alert, alert.alertButtonIndices()), c.shown) << c.name;
    }
}

// Types 1 and 3 yield an address, types 0 and 2 none, even for the same text. A text that already
// has a scheme stays as written, and an empty one gives no address rather than a bare prefix.
TEST(CVCrossSelling2ActionSystem, LinkAddressesGetAnHttpPrefixOnlyForLinkTypes) {
    const struct {
        int64_t type;
        const char* action;
        std::optional<std::string> url;
    } cases[] = {
        {1, "example.org/x", "http://example.org/x"},
        {3, "https://example.org/y", "https://example.org/y"},
        {1, "file:///etc/passwd", "file:///etc/passwd"},  // kept here, never opened (see the windows' tests)
        {0, "example.org/x", std::nullopt},
        {2, "example.org/x", std::nullopt},
        {1, "", std::nullopt},
    };
    for (const auto& c : cases) {
        auto button = CVCrossSelling2ActionSystemButton::buttonWithKey("k", alertButton(c.type, "b", c.action));
        EXPECT_EQ(button.actionURL, c.url) << c.type << " " << c.action;
    }
    EXPECT_TRUE(CVCrossSelling2Action::isOpenableWebAddress("https://example.org/buy"));
    // A web scheme alone is not enough: one without a host fails too, as does a path without any
    // scheme. This check is separate from the prefixing above, which leaves a file address
    // unchanged.
    for (const char* unsafe : {"javascript:alert(1)", "file:///etc/passwd", "http://", "ftp://example.org/", "relative/path"}) {
        EXPECT_FALSE(CVCrossSelling2Action::isOpenableWebAddress(unsafe)) << unsafe;
    }
}

// Each test gets its own cache folder, so pendingActions.plist starts out missing.
class ActionArchiveTest : public CrossPromoCacheFolder {};

// An alert and an image action go to pendingActions.plist and come back as the same kinds, with
// their run count and the remind-later flag.
TEST_F(ActionArchiveTest, ActionsComeBackAsTheirOwnKinds) {
    class NoDelegate : public CVCrossSelling2ActionManagerDelegate {
        void actionDidFinishWithType(const PlistValue&, const std::optional<PlistValue>&,
                                     const std::optional<std::string>&, const PlistValue&) override {}
    };
    auto delegate = std::make_shared<NoDelegate>();
    // Drops every run it is handed, so nothing the manager schedules ever starts.
    auto noDelay = [](int64_t, std::function<void()>) {};
    auto manager = CVCrossSelling2ActionManagerImp::actionManagerWithDelegate(delegate, nullptr, noDelay);
    const PlistDictionary alertSettings{{"type", 4},         {"id", 1}, {"trigger_type", 0}, {"title", "t"},
                                        {"message", "m"}, {"buttons", PlistDictionary{{"a", alertButton(2, "later")},
                                                                                      {"b", alertButton(0, "no")}}}};
    // Parsing alone puts the actions on the unfinished list, in the order of the replies; the
    // indices 0 and 1 below rely on that order.
    manager->parseActionsFromServerResponse({{"iam", alertSettings}});
    manager->parseActionsFromServerResponse(
        {{"iam", PlistDictionary{{"type", 5}, {"id", 2}, {"landscape_url", "https://example.org/l.png"},
                                 {"dismiss_button_identifier", "d"}}}});
    ASSERT_EQ(manager->unfinishedActions().size(), 2u);
    auto alert = std::dynamic_pointer_cast<CVCrossSelling2ActionSystem>(manager->unfinishedActions()[0]);
    ASSERT_TRUE(alert);
    // Starts the alert by hand, as there is no presenter or timer to do it. The two clicks below
    // are judged by whether this executing state ends.
    alert->execute();
    alert->clickedButtonAtIndex(9);  // past the end: ignored, still showing
    EXPECT_TRUE(alert->isExecuting());
    // The cancel button sorts to index 0, so index 1 is "later", although the settings list it
    // first.
    alert->clickedButtonAtIndex(1);  // remind later: no run counted, saved at once
    EXPECT_FALSE(alert->isExecuting());

    // The first manager is still alive here, so the second can see the remind-later flag only if
    // the click itself wrote the file.
    auto reloaded = CVCrossSelling2ActionManagerImp::actionManagerWithDelegate(delegate, nullptr, noDelay);
    ASSERT_EQ(reloaded->unfinishedActions().size(), 2u);
    auto alertAgain = std::dynamic_pointer_cast<CVCrossSelling2ActionSystem>(reloaded->unfinishedActions()[0]);
    ASSERT_TRUE(alertAgain);
    EXPECT_TRUE(alertAgain->alreadyRemindedLater());
    EXPECT_EQ(alertAgain->timesExecuted(), 0u);
    // Once the user has chosen to be reminded, the alert stops offering "later", which leaves "no"
    // as the one shown button.
    EXPECT_EQ(idsOf(*alertAgain, alertAgain->alertButtonIndices()), std::vector<std::string>{"no"});
    auto image = std::dynamic_pointer_cast<CVCrossSelling2ActionImage>(reloaded->unfinishedActions()[1]);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->type(), 5);
    EXPECT_EQ(image->landscapeImageURL(), "https://example.org/l.png");
    EXPECT_EQ(image->dismissClickedIdentifier(), "d");
    // An identifier the settings did not give comes back as no value.
    EXPECT_FALSE(image->actionClickedIdentifier());
}
