#include "quality/json_field.h"

#include <gtest/gtest.h>

namespace vn {
namespace {

TEST(JsonStringField, Table) {
    struct Case {
        std::string json;
        std::string name;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {R"({"requestId":"interception-job-1.0"})", "requestId", "interception-job-1.0"},
        {R"({"requestId":""})", "requestId", ""},
        {"  {\"requestId\" : \"a\\\"b\\u00e9\\n\"}\n\t ", "requestId", "a\"b\xc3\xa9\n"},
        {R"({"a":{"requestId":"nested"},"requestId":"top"})", "requestId", "top"},
        {R"({"requestId":42})", "requestId", std::nullopt},
        {R"({"requestId":null})", "requestId", std::nullopt},
        {R"({"requestId":["x"]})", "requestId", std::nullopt},
        {R"({"RequestId":"x"})", "requestId", std::nullopt},
        {R"({"other":"x"})", "requestId", std::nullopt},
        {R"(["requestId","x"])", "requestId", std::nullopt},
        {R"("requestId")", "requestId", std::nullopt},
        {R"({"requestId":"a"} {"requestId":"b"})", "requestId", std::nullopt},
        {R"({"requestId":"a"}x)", "requestId", std::nullopt},
        {R"({"requestId":"a")", "requestId", std::nullopt},
        {R"({"requestId":"a)", "requestId", std::nullopt},
        {"", "requestId", std::nullopt},
        {"   ", "requestId", std::nullopt},
        {"{\"requestId\":\"\xff\"}", "requestId", std::nullopt},
        {R"({"requestId":"x",})", "requestId", std::nullopt},
        {std::string("{\"requestId\":\"a\"}\0", 18), "requestId", std::nullopt},
        {std::string("{\"requestId\":\"a\"}\0garbage", 25), "requestId", std::nullopt},
        {std::string("{\"requestId\":\"a\0b\"}", 19), "requestId", std::nullopt},
        {"\xEF\xBB\xBF{\"requestId\":\"a\"}", "requestId", std::nullopt},  // a byte order mark is no white space
        {"{\"requestId\":\"a\"}\xEF\xBB\xBF", "requestId", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(json_string_field(c.json, c.name), c.want) << c.json;
}

TEST(JsonStringField, DeepNestingIsRefusedWithoutCrash) {
    const std::string deep = "{\"requestId\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    EXPECT_EQ(json_string_field(deep, "requestId"), std::nullopt);
}

}  // namespace
}  // namespace vn
