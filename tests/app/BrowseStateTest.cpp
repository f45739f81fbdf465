/*
 * Checks the browse state held by RNVFilterManager: data type, option and country, with the texts
 * and signals that follow from them. The setters run on a manager owned by the fixture, while
 * texts, context key and country code are read through static methods, so the fixture installs its
 * manager as the shared instance before each test. GoogleTest builds a new fixture for each test,
 * so no state carries over.
 */
#include "app/lists/RNVFilterManager.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {
class BrowseState : public ::testing::Test {
protected:
    void SetUp() override { RNVFilterManager::setSharedInstanceForTesting(&manager); }
    // The manager dies with the fixture after this, so the shared instance must stop pointing at
    // it here.
    void TearDown() override { RNVFilterManager::setSharedInstanceForTesting(nullptr); }

    static std::shared_ptr<KolmCountry> country(std::optional<std::string> code) {
        auto c = KolmCountry::create();
        c->setCountryCode(std::move(code));
        return c;
    }

    RNVFilterManager manager{RNVFilterManager::Sources{}};
};
}  // namespace

TEST_F(BrowseState, StartsOnPopularStationsForAllCountries) {
    EXPECT_EQ(manager.currentDataType(), RNVFilterDataTypeRadios);
    EXPECT_EQ(manager.currentOption(), RNVFilterOptionPopular);
    EXPECT_EQ(manager.currentCountry(), nullptr);
    EXPECT_EQ(RNVFilterManager::currentContextKey(), "PopularRadios");
    EXPECT_EQ(RNVFilterManager::currentCountryCode(), "all");
}

TEST_F(BrowseState, TextsAndContextKeysFollowTheState) {
    struct Case {
        int32_t dataType, option;
        const char *dataTypeText, *optionText, *contextKey;
    } cases[] = {
        {RNVFilterDataTypeRadios, RNVFilterOptionPopular, "Radios", "Popular", "PopularRadios"},
        {RNVFilterDataTypeRadios, RNVFilterOptionFavorites, "Radios", "Favorites", "FavoritesRadios"},
        {RNVFilterDataTypePodcasts, RNVFilterOptionPopular, "Podcasts", "Popular", "PopularPodcasts"},
        {RNVFilterDataTypeTops, RNVFilterOptionFavorites, "Tops", "Favorites", "FavoritesTops"},
        {RNVFilterDataTypeTops, RNVFilterOptionPopular, "Tops", "Popular", "PopularTops"},
    };
    // One manager serves all rows, so each row sets both values. The key is the option text
    // followed by the data type text: "Favorites" and "Tops" give "FavoritesTops".
    for (const auto& c : cases) {
        manager.setCurrentDataType(c.dataType);
        manager.setCurrentOption(c.option);
        EXPECT_EQ(RNVFilterManager::currentDataTypeString(), c.dataTypeText);
        EXPECT_EQ(RNVFilterManager::currentOptionString(), c.optionText);
        EXPECT_EQ(RNVFilterManager::currentContextKey(), c.contextKey);
    }
}

TEST_F(BrowseState, CountryCodeIsAllWithoutACountry) {
    manager.setCurrentCountry(country("de"));
    EXPECT_EQ(RNVFilterManager::currentCountryCode(), "de");
    manager.setCurrentCountry(nullptr);
    EXPECT_EQ(RNVFilterManager::currentCountryCode(), "all");
}

TEST_F(BrowseState, EverySetterCallSignalsEvenWithTheSameValue) {
    QSignalSpy dataType(&manager, &RNVFilterManager::currentDataTypeChanged);
    QSignalSpy option(&manager, &RNVFilterManager::currentOptionChanged);
    QSignalSpy countryChanged(&manager, &RNVFilterManager::currentCountryChanged);

    manager.setCurrentDataType(RNVFilterDataTypeTops);
    manager.setCurrentDataType(RNVFilterDataTypeTops);
    // An assert, because the indexing below needs both entries. Argument 0 is the new value and 1
    // the old: first Tops from the initial Radios, then Tops from Tops.
    ASSERT_EQ(dataType.count(), 2);
    EXPECT_EQ(dataType[0][0].toInt(), RNVFilterDataTypeTops);
    EXPECT_EQ(dataType[0][1].toInt(), RNVFilterDataTypeRadios) << "old value";
    EXPECT_EQ(dataType[1][0].toInt(), RNVFilterDataTypeTops);
    EXPECT_EQ(dataType[1][1].toInt(), RNVFilterDataTypeTops);

    // Popular is already the initial option, so this single call changes nothing.
    manager.setCurrentOption(RNVFilterOptionPopular);
    ASSERT_EQ(option.count(), 1) << "unchanged value, still signalled";
    EXPECT_EQ(option[0][0].toInt(), RNVFilterOptionPopular);

    auto ch = country("ch");
    manager.setCurrentCountry(ch);
    manager.setCurrentCountry(ch);
    manager.setCurrentCountry(nullptr);
    manager.setCurrentCountry(nullptr);
    // One signal per call: none to ch, ch to ch, ch to none, none to none.
    EXPECT_EQ(countryChanged.count(), 4);
}
