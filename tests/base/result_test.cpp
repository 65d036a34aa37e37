/*
 * Tests VN_TRY, which unwraps a Result inside an expression: on success it yields the value, on
 * failure it returns the error from the enclosing function at once. Steps chains three calls and
 * records which ran, so a table of cases checks both the outcome and that nothing after the first
 * failure runs. sum_of_boxes and the lambda check a move-only value, several uses in one
 * expression, a function whose Result type differs from the one unwrapped, and that the return
 * leaves only the innermost function.
 */
#include "base/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace vn {
namespace {

// Three steps in a row: a number, a check, a text; each fails when told to, and records that it ran.
struct Steps {
    bool fail_number = false;
    bool fail_check = false;
    bool fail_text = false;
    // Names in call order; each case compares the whole list, so an extra or missing step fails
    // it.
    std::vector<std::string> ran;

    Result<int> number() {
        ran.push_back("number");
        if (fail_number) return make_error("no number");
        return 40;
    }
    Result<void> check() {
        ran.push_back("check");
        // A kind other than the default, so a case can check that VN_TRY keeps the kind as well as
        // the message.
        if (fail_check) return make_error(ErrorKind::already_running, "held elsewhere");
        return success();
    }
    Result<std::string> text(int n) {
        ran.push_back("text");
        if (fail_text) return make_error("no text");
        return "n=" + std::to_string(n);
    }

    // The chain the helper replaces, written with it.
    Result<std::string> chain() {
        const int n = VN_TRY(number());
        VN_TRY(check());
        // All succeeding: number gives 40, text(42) gives "n=42", and the appended "!" makes
        // "n=42!".
        return VN_TRY(text(n + 2)) + "!";
    }
};

TEST(TryTest, YieldsEachValueOrReturnsTheFirstErrorAndRunsNothingAfterIt) {
    struct Case {
        const char* name;
        bool fail_number, fail_check, fail_text;
        std::vector<std::string> ran;
        const char* value;  // null: fails
        const char* error;
        ErrorKind kind;
    };
    const Case cases[] = {
        {"all succeed", false, false, false, {"number", "check", "text"}, "n=42!", "", ErrorKind::other},
        {"value fails first", true, false, false, {"number"}, nullptr, "no number", ErrorKind::other},
        {"void step fails",
         false,
         true,
         false,
         {"number", "check"},
         nullptr,
         "held elsewhere",
         ErrorKind::already_running},
        {"last step fails", false, false, true, {"number", "check", "text"}, nullptr, "no text", ErrorKind::other},
        {"first of several failures counts", true, true, true, {"number"}, nullptr, "no number", ErrorKind::other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Aggregate order: the three flags from the case, then an empty ran.
        Steps steps{c.fail_number, c.fail_check, c.fail_text, {}};
        const Result<std::string> r = steps.chain();
        // Checked for every case, failing or not, so steps after an error must not have run.
        EXPECT_EQ(steps.ran, c.ran);
        if (c.value) {
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(r.value(), c.value);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message, c.error);
            EXPECT_EQ(r.error().kind, c.kind);
        }
    }
}

Result<std::unique_ptr<int>> boxed(bool ok, int value) {
    if (!ok) return make_error("no box");
    return std::make_unique<int>(value);
}

Result<int> number(bool ok, int value) {
    if (!ok) return make_error("no number");
    return value;
}

// A function of another Result type, a move-only value, and two uses in one expression.
Result<void> sum_of_boxes(bool first, bool second, int& sum) {
    // boxed yields a unique_ptr, which cannot be copied, so VN_TRY must move it out.
    const std::unique_ptr<int> one = VN_TRY(boxed(first, 2));
    // 2 + 3 + 4 = 9. When a number fails, the function returns before the assignment, so sum keeps
    // its earlier value.
    sum = *one + VN_TRY(number(second, 3)) + VN_TRY(number(true, 4));
    return success();
}

TEST(TryTest, MovesValuesOutAndReturnsFromTheInnermostFunction) {
    int sum = 0;
    EXPECT_TRUE(sum_of_boxes(true, true, sum));
    EXPECT_EQ(sum, 9);

    for (const auto& [first, second, error] :
         {std::tuple{false, true, "no box"}, std::tuple{true, false, "no number"}}) {
        // A value sum_of_boxes never produces, so finding it after the call proves nothing was
        // written.
        sum = -1;
        const Result<void> failed = sum_of_boxes(first, second, sum);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().message, error);
        EXPECT_EQ(sum, -1);
    }

    // The error leaves the lambda, not the test.
    auto inner = [](bool ok) -> Result<int> { return *VN_TRY(boxed(ok, 5)) + 1; };
    // The error returns from the lambda only; the test goes on to the next checks.
    const Result<int> from_lambda = inner(false);
    ASSERT_FALSE(from_lambda);
    EXPECT_EQ(from_lambda.error().message, "no box");
    // 5 from the box plus 1.
    EXPECT_EQ(inner(true).value(), 6);
}

}  // namespace
}  // namespace vn
