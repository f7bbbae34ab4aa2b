// The published method table against the page API contract that the page is also
// tested against: a method added, renamed or changed on one side only fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "backend/bridge/bridge.h"
#include "backend/bridge/page_api.h"
#include "support/page_contract.h"

namespace tolvane {
namespace {

using testing::page_contract;

// The table as the contract writes it: [{"name", "params": [{"name", "default"?}]}].
Json table_as_contract() {
    Json methods = Json::array();
    for (const auto& method : page_methods()) {
        Json params = Json::array();
        for (const auto& param : method.params) {
            Json entry = {{"name", param.name}};
            if (param.default_value) {
                entry["default"] = *param.default_value;
            }
            params.push_back(std::move(entry));
        }
        methods.push_back({{"name", method.name}, {"params", std::move(params)}});
    }
    return methods;
}

TEST(PageContract, ThePublishedTableIsTheContractsMethodList) {
    const Json& expected = page_contract().at("methods");
    const Json actual = table_as_contract();
    // Method by method, so that a drift names the method.
    for (size_t i = 0; i < std::max(expected.size(), actual.size()); ++i) {
        const Json want = i < expected.size() ? expected[i] : Json();
        const Json have = i < actual.size() ? actual[i] : Json();
        EXPECT_EQ(have, want) << "page method " << i << " differs from page_api.json";
    }
    EXPECT_EQ(actual.size(), expected.size());
}

TEST(PageContract, TheEventConstantsAreTheContractsEvents) {
    std::vector<std::string> contract_events;
    for (const Json& event : page_contract().at("events")) {
        contract_events.push_back(event.at("name"));
    }
    std::vector<std::string> constants = {EVT_TOAST,  EVT_BLOCKED,           EVT_PROGRESS,
                                          EVT_STATUS, EVT_INSTALLED_CHANGED, EVT_GAME_STATUS};
    std::sort(contract_events.begin(), contract_events.end());
    std::sort(constants.begin(), constants.end());
    EXPECT_EQ(constants, contract_events);
}

}  // namespace
}  // namespace tolvane
