/*
 * Tests the shell's application. The Builder runs the setup hook on the main loop and turns setup
 * and build errors into fatal messages; closures from other threads run on the main thread; plugin
 * commands are routed by name; the application ends when its last handle goes; and only the first
 * answer a Responder gets counts. Tests that run the loop do so inside a death-test child, so exit
 * ends only that child.
 */
#include "shell/app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "base/main_thread.h"
#include "main/commands.h"
#include "main/setup.h"
#include "support/loop.h"
#include "support/temp_dir.h"

namespace vn::shell {
namespace {

class AppRun : public ::testing::Test {
protected:
    // With the threadsafe style, the death-test child runs the test binary again for that test
    // alone, so its loop and threads start fresh.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(AppRun, SetupHookRunsOnceOnTheLoopAndExitEndsTheProcessWithItsCode) {
    EXPECT_EXIT(
        {
            static int calls = 0;
            static std::thread::id main_id = std::this_thread::get_id();
            Builder()
                .setup([](AppHandle app) -> Result<void> {
                    ++calls;
                    // Returning an error here would end the child with the fatal setup message
                    // instead of code 7.
                    if (std::this_thread::get_id() != main_id) return make_error("not on the main thread");
                    // A second pass through the loop proves the hook is not run again.
                    app.run_on_main_thread([app] { app.exit(calls == 1 ? 7 : 9); });
                    return success();
                })
                .run(Context{});
        },
        ::testing::ExitedWithCode(7), "");
}

TEST_F(AppRun, SetupErrorIsFatalWithItsText) {
    EXPECT_DEATH(Builder().setup([](AppHandle) -> Result<void> { return make_error("sem janela"); }).run(Context{}),
                 "Failed to setup app: sem janela");
}

TEST_F(AppRun, BuildFailureIsFatalWithItsText) {
    // Registering the process plugin twice makes build fail, and run reports it with its own
    // prefix, not the setup one.
    EXPECT_DEATH(Builder().plugin(process_plugin()).plugin(process_plugin()).run(Context{}),
                 "erro ao iniciar o Vantrel: plugin \"process\" registered twice");
}

TEST_F(AppRun, ClosuresFromOtherThreadsRunOnTheMainThread) {
    EXPECT_EXIT(
        {
            static std::thread::id main_id = std::this_thread::get_id();
            Builder()
                .setup([](AppHandle app) -> Result<void> {
                    // The detached thread only queues the exit; code 3 proves the closure ran on
                    // the thread that started the loop.
                    std::thread([app] {
                        app.run_on_main_thread([app] { app.exit(std::this_thread::get_id() == main_id ? 3 : 4); });
                    }).detach();
                    return success();
                })
                .run(Context{});
        },
        ::testing::ExitedWithCode(3), "");
}

TEST_F(AppRun, ProgramSetupHookSucceeds) {
    // The hook opens the main window, whose browser profile belongs in a folder of the test's own.
    vn::test::TempDir local;
    vn::test::ScopedEnv env("LOCALAPPDATA", local.path().string());
    // The tray needs the default window icon.
    Context context;
    context.default_window_icon = Icon{1, 1, {0, 0, 0, 255}};
    EXPECT_EXIT(Builder()
                    .setup([](AppHandle app) -> Result<void> {
                        auto outcome = vn::setup_app(app);
                        // The exit code carries setup_app's outcome, so a setup failure shows up
                        // as code 1 while the hook itself succeeds.
                        app.exit(outcome ? 0 : 1);
                        return success();
                    })
                    .run(std::move(context)),
                ::testing::ExitedWithCode(0), "");
}

TEST(Dispatch, PluginCommandsReachTheirPluginAndOthersTheHandler) {
    auto built = Builder()
                     .plugin(Plugin{"echo",
                                    [](CommandRequest& r) {
                                        // The handler returns false to decline a command and true
                                        // once it has answered it.
                                        if (r.command != "say") return false;
                                        r.responder.resolve(r.args.at("text"));
                                        return true;
                                    }})
                     .invoke_handler(vn::invoke_handler)
                     .build(Context{});
    ASSERT_TRUE(built.ok());
    const AppHandle app = built.value();

    nlohmann::json answer;
    bool ok = false;
    // The name splits into plugin echo and command say; the responder records whether the command
    // succeeded and what it answered.
    CommandRequest say{"plugin:echo|say", {{"text", "oi"}}, "main", {}, Responder([&](bool o, nlohmann::json p) {
                           ok = o;
                           answer = std::move(p);
                       })};
    EXPECT_TRUE(dispatch_command(app, say));
    EXPECT_TRUE(ok);
    EXPECT_EQ(answer, "oi");

    // These are an unknown command, an unknown plugin, a name with no command part and names
    // without the plugin prefix; none is handled, so each returns false.
    for (const char* declined : {"plugin:echo|other", "plugin:missing|say", "plugin:echo", "Client_log", "x"}) {
        SCOPED_TRACE(declined);
        CommandRequest r{declined, nlohmann::json::object(), "main", {}, {}};
        EXPECT_FALSE(dispatch_command(app, r));
    }
}

TEST(Tasks, ATaskHoldingTheLastHandleEndsTheApplicationOnTheMainThread) {
    set_main_thread();
    const std::thread::id main_id = std::this_thread::get_id();
    std::atomic<bool> stopped = false;
    std::atomic<bool> stopped_on_main = false;
    auto built = Builder()
                     .plugin(Plugin{"probe", [](CommandRequest&) { return false; },
                                    [&] {
                                        stopped_on_main = std::this_thread::get_id() == main_id;
                                        stopped = true;
                                    }})
                     .build(Context{});
    ASSERT_TRUE(built.ok());
    std::promise<void> go;
    {
        const AppHandle app = built.value();
        // Replacing built drops its handle, which leaves app and the task's copy as the only
        // holders.
        built = make_error("released");
        // The task keeps its copy of the handle until the promise is set.
        app.spawn([held = app, wait = go.get_future().share()] { wait.wait(); });
    }
    // Only the task holds the application now; when it ends, the application ends on this thread.
    go.set_value();
    ASSERT_TRUE(vn::test::run_until([&] { return stopped.load(); }));
    EXPECT_TRUE(stopped_on_main);
}

TEST(ResponderTest, FirstAnswerWinsAcrossCopiesAndThreads) {
    std::atomic<int> answers{0};
    bool last_ok = false;
    Responder responder([&](bool ok, nlohmann::json) {
        ++answers;
        last_ok = ok;
    });
    const Responder copy = responder;
    // The copy's reject, made first and on another thread, is the one answer counted; the later
    // resolve is ignored, so last_ok stays false.
    std::thread other([copy] { copy.reject("late"); });
    other.join();
    responder.resolve(1);
    EXPECT_EQ(answers.load(), 1);
    EXPECT_FALSE(last_ok);
    EXPECT_TRUE(responder.answered());
}

}  // namespace
}  // namespace vn::shell
