// The setup hook's title and its fallback; no main window before the hook has made it.
#include <gtest/gtest.h>

#include "main/setup.h"

using vn::shell::Builder;
using vn::shell::Context;

TEST(Setup, TitleIsTheProductNameElseVantrel) {
    struct Case {
        std::optional<std::string> product;
        const char* title;
    } cases[] = {{std::string("Vantrel YouTube"), "Vantrel YouTube"}, {std::nullopt, "Vantrel"}, {std::string(), "Vantrel"}};
    for (const auto& c : cases) {
        Context ctx;
        ctx.config.product_name = c.product;
        auto app = Builder().build(std::move(ctx));
        ASSERT_TRUE(app);
        EXPECT_EQ(vn::app_title(app.value()), c.title);
        EXPECT_FALSE(vn::main_window(app.value()));
    }
}
