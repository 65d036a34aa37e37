// Owners of GLib's references and allocations: each given back exactly once, when its owner goes.
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <utility>

namespace vn {

namespace detail {
struct GObjectUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
struct GVariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct GFree {
    void operator()(gchar* p) const { g_free(p); }
};
struct GSourceDrop {
    void operator()(GSource* s) const {
        g_source_destroy(s);
        g_source_unref(s);
    }
};
}  // namespace detail

// One reference to a GObject (a transfer-full return, or one taken with g_object_ref).
template <typename T>
using GObjectPtr = std::unique_ptr<T, detail::GObjectUnref>;

// One reference to a GVariant. A floating one must be sunk first (sink_variant), or it is handed on instead.
using GVariantPtr = std::unique_ptr<GVariant, detail::GVariantUnref>;

// The reference to a GVariant, which is taken over when floating, added when not.
inline GVariantPtr sink_variant(GVariant* v) { return GVariantPtr(v ? g_variant_ref_sink(v) : nullptr); }

// An error that a GLib call set.
using GErrorPtr = std::unique_ptr<GError, detail::GErrorFree>;

// A string that GLib hands over, given back with g_free.
using GCharPtr = std::unique_ptr<gchar, detail::GFree>;

// A source made here (a timer, say): taken off its context, if attached, and let go with the owner.
using GSourcePtr = std::unique_ptr<GSource, detail::GSourceDrop>;

// The id of a source attached to the default context, removed from it when its owner goes or is given
// another. Give the id up (release) when the source ends itself, so that it is not removed twice.
class SourceId {
public:
    SourceId() = default;
    explicit SourceId(guint id) : id_(id) {}
    ~SourceId() { reset(); }
    SourceId(SourceId&& other) noexcept : id_(other.release()) {}
    SourceId& operator=(SourceId&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    SourceId(const SourceId&) = delete;
    SourceId& operator=(const SourceId&) = delete;

    guint get() const { return id_; }
    explicit operator bool() const { return id_ != 0; }
    guint release() { return std::exchange(id_, 0); }
    void reset(guint id = 0) {
        // The source's own clean-up may reach this holder again: it finds the new id already in place.
        if (const guint old = std::exchange(id_, id); old != 0) g_source_remove(old);
    }

private:
    guint id_ = 0;
};

}  // namespace vn
