/*
 * Tests resolve_capability, which expands a capability's permission names through groups into
 * group and command entries. A small document checks nested sets, the order of entries, unknown
 * permissions and cycles. The project's real capability file must resolve to the same list, entry
 * by entry, as CapabilityList::compiled().
 */
#include "capability_resolver.h"

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/capabilities.h"

using vn::shell::CapabilityList;

TEST(CapabilityResolver, ExpandsSetsRecursivelyAndRejectsUnknownsAndCycles) {
    nlohmann::json doc = {
        {"capability", {{"windows", {"main"}}, {"local", true}, {"permissions", {"top:default", "b:allow-y-z"}}}},
        {"groups",
         {{{"name", "top"}, {"commands", nlohmann::json::array()}, {"default", {"core:a:default"}}},
          {{"name", "core:a"}, {"commands", {"x", "w"}}, {"default", {"allow-x", "allow-w"}}},
          {{"name", "b"}, {"commands", {"y_z", "q"}}, {"default", {"allow-q"}}}}}};
    auto r = vn::tools::resolve_capability(doc);
    ASSERT_TRUE(r.error.empty()) << r.error;
    ASSERT_EQ(r.entries.size(), 3u);
    // Traced: top:default expands to core:a:default, which gives allow-x and allow-w, so x and w
    // under group a. Then b:allow-y-z gives y_z. Entries are sorted by group and then command, so
    // w comes before x. q is missing because b:default is never asked for.
    EXPECT_EQ(r.entries[0].group + "|" + r.entries[0].command, "a|w");
    EXPECT_EQ(r.entries[1].group + "|" + r.entries[1].command, "a|x");
    EXPECT_EQ(r.entries[2].group + "|" + r.entries[2].command, "b|y_z");

    auto bad = doc;
    bad["capability"]["permissions"].push_back("b:allow-nope");
    // The error text names the unknown permission.
    EXPECT_NE(vn::tools::resolve_capability(bad).error.find("b:allow-nope"), std::string::npos);
    auto cyclic = doc;
    // top's default now names itself, so the cycle must be reported.
    cyclic["groups"][0]["default"].push_back("top:default");
    EXPECT_NE(vn::tools::resolve_capability(cyclic).error.find("contains itself"), std::string::npos);
}

TEST(CapabilityResolver, ProjectFileResolvesToTheCompiledList) {
    std::ifstream in(VN_CAPABILITIES_JSON);
    auto doc = nlohmann::json::parse(in);
    auto r = vn::tools::resolve_capability(doc);
    ASSERT_TRUE(r.error.empty()) << r.error;
    const auto list = CapabilityList::compiled();
    // Same length and same order, so the generated list and the compiled one match.
    ASSERT_EQ(r.entries.size(), list.entries().size());
    for (size_t i = 0; i < r.entries.size(); ++i) {
        EXPECT_EQ(r.entries[i].group, list.entries()[i].group);
        EXPECT_EQ(r.entries[i].command, list.entries()[i].command);
    }
}
