// Linked into a test program whose tests start the program on a display: the whole test program runs as an
// ordinary user with a private home (support/test_user.h), from before its first test to its end.
#include <gtest/gtest.h>

#include <system_error>

#include "support/test_user.h"

namespace {

class AsTestUser : public ::testing::Environment {
public:
    void SetUp() override {
        std::string error;
        home_ = vn::test::become_test_user(error);
        ASSERT_TRUE(error.empty()) << error;
    }
    void TearDown() override {
        std::error_code ec;
        if (!home_.empty()) std::filesystem::remove_all(home_, ec);
    }

private:
    std::filesystem::path home_;
};

[[maybe_unused]] ::testing::Environment* const kAsTestUser = ::testing::AddGlobalTestEnvironment(new AsTestUser);

}  // namespace
