// The setup hook's title and its fallback; no main window before the hook has made it, none and no tray
// when it cannot be built.
#include <gtest/gtest.h>

#include "main/context.h"
#include "main/setup.h"
#include "shell/assets.h"
#include "support/loop.h"
#include "support/temp_dir.h"

using vn::shell::Builder;
using vn::shell::Context;

// Each case builds an app from a bare Context whose only setting is product_name. A named product
// becomes the title, while an unset name and an empty one both fall back to "Vantrel". The setup
// hook never runs here, so no main window may exist yet.
TEST(Setup, TitleIsTheProductNameElseVantrel) {
    struct Case {
        std::optional<std::string> product;
        const char* title;
    } cases[] = {
        {std::string("Vantrel YouTube"), "Vantrel YouTube"}, {std::nullopt, "Vantrel"}, {std::string(), "Vantrel"}};
    for (const auto& c : cases) {
        Context ctx;
        ctx.config.product_name = c.product;
        auto app = Builder().build(std::move(ctx));
        ASSERT_TRUE(app);
        EXPECT_EQ(vn::app_title(app.value()), c.title);
        EXPECT_FALSE(vn::main_window(app.value()));
    }
}

// The data root is a fresh temporary directory, and VN_BROWSER names a file that does not exist in
// it, so setup_app fails with "browser executable not found". That failure must leave neither a
// main window nor a tray behind. VN_BROWSER is unset before the assertions so a failing one cannot
// leak it.
TEST(Setup, AMainWindowThatCannotBeBuiltEndsTheHookBeforeTheTray) {
    vn::test::TempDir dir;
    setenv("LOCALAPPDATA", dir.path().c_str(), 1);
    setenv("VN_BROWSER", ((dir.path() / "no-such-browser").string()).c_str(), 1);
    auto app = Builder().build(vn::build_context(vn::shell::embedded_assets()));
    ASSERT_TRUE(app);
    auto outcome = vn::setup_app(app.value());
    unsetenv("VN_BROWSER");
    ASSERT_FALSE(outcome);
    EXPECT_NE(outcome.error().message.find("browser executable not found"), std::string::npos)
        << outcome.error().message;
    EXPECT_FALSE(vn::main_window(app.value()));
    EXPECT_EQ(app.value().tray(), nullptr);
}
