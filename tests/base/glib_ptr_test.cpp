#include "base/glib_ptr.h"

#include <gtest/gtest.h>

#include <utility>

#include "support/loop.h"

namespace vn {
namespace {

TEST(GlibPtrTest, AnObjectGoesWithItsLastHolder) {
    GObject* raw = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    gpointer watched = raw;
    g_object_add_weak_pointer(raw, &watched);
    GObjectPtr<GObject> holder(raw);
    GObjectPtr<GObject> other(G_OBJECT(g_object_ref(raw)));
    holder.reset();
    EXPECT_NE(watched, nullptr);
    other.reset();
    EXPECT_EQ(watched, nullptr);
}

TEST(GlibPtrTest, AFloatingVariantIsTakenOverAndAnOwnedOneGetsAReferenceOfItsOwn) {
    GVariant* floating = g_variant_new_int32(7);
    ASSERT_TRUE(g_variant_is_floating(floating));
    GVariantPtr taken = sink_variant(floating);
    EXPECT_EQ(taken.get(), floating);
    EXPECT_FALSE(g_variant_is_floating(taken.get()));

    // Both holders give their own reference back; the second still reads a live value after the first goes.
    GVariantPtr second = sink_variant(taken.get());
    taken.reset();
    EXPECT_EQ(g_variant_get_int32(second.get()), 7);
    EXPECT_EQ(sink_variant(nullptr), nullptr);
}

gboolean count_once(gpointer ran) {
    ++*static_cast<int*>(ran);
    return G_SOURCE_REMOVE;
}

// Idle sources of one priority run in the same turn of the loop: once a control source added after them has run,
// every one of them still attached has run too.
void run_until_control_ran() {
    int control = 0;
    g_idle_add(count_once, &control);
    ASSERT_TRUE(test::run_until([&] { return control == 1; }));
}

TEST(GlibPtrTest, ASourceIdIsRemovedWithItsLastHolderAndNotWhenReleased) {
    // Removing a source twice is a critical of GLib's: here it ends the test program.
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING));
    int held_ran = 0, moved_ran = 0, released_ran = 0, replaced_ran = 0;
    {
        SourceId held(g_idle_add(count_once, &held_ran));
        SourceId moved_from(g_idle_add(count_once, &moved_ran));
        SourceId moved_to = std::move(moved_from);
        EXPECT_FALSE(moved_from);
        SourceId assigned;
        assigned = std::move(moved_to);
        SourceId released(g_idle_add(count_once, &released_ran));
        (void)released.release();
        SourceId replaced(g_idle_add(count_once, &replaced_ran));
        replaced.reset();
        EXPECT_FALSE(replaced);
        ASSERT_TRUE(held && assigned);
    }
    run_until_control_ran();
    EXPECT_EQ(released_ran, 1);
    EXPECT_EQ(held_ran, 0);
    EXPECT_EQ(moved_ran, 0);
    EXPECT_EQ(replaced_ran, 0);
}

TEST(GlibPtrTest, AnAttachedSourceIsTakenOffItsContextWithItsHolder) {
    int ran = 0;
    {
        GSourcePtr source(g_idle_source_new());
        g_source_set_callback(
            source.get(),
            [](gpointer count) -> gboolean {
                ++*static_cast<int*>(count);
                return G_SOURCE_CONTINUE;
            },
            &ran, nullptr);
        g_source_attach(source.get(), nullptr);
        ASSERT_TRUE(test::run_until([&] { return ran > 0; }));
    }
    const int before = ran;
    run_until_control_ran();
    EXPECT_EQ(ran, before);
}

}  // namespace
}  // namespace vn
