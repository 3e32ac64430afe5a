#pragma once
// Ownership of GLib and GObject handles without manual unref or free calls.
#include <gio/gio.h>
#include <glib-object.h>

#include <memory>

namespace quorel::shell {

// Calls GLib's own release function for the type, when there is a handle.
template <auto Release>
struct GRelease {
    template <class T>
    void operator()(T* p) const {
        if (p) Release(p);
    }
};

template <class T>
using GObjectPtr = std::unique_ptr<T, GRelease<g_object_unref>>;
using GCharPtr = std::unique_ptr<char, GRelease<g_free>>;
using GErrorPtr = std::unique_ptr<GError, GRelease<g_error_free>>;
using GVariantPtr = std::unique_ptr<GVariant, GRelease<g_variant_unref>>;
using GMainLoopPtr = std::unique_ptr<GMainLoop, GRelease<g_main_loop_unref>>;
using GSourcePtr = std::unique_ptr<GSource, GRelease<g_source_unref>>;

// A GList of GObjects, each released with the list.
struct GObjectListRelease {
    void operator()(GSList* list) const { g_slist_free_full(list, g_object_unref); }
};
using GObjectSListPtr = std::unique_ptr<GSList, GObjectListRelease>;

// For a C function's out-parameter (GError**, gchar**): the holder takes what
// the function put there once the full expression ends.
//     GErrorPtr error;
//     if (!g_file_load_contents(..., out_ptr(error))) report(error->message);
template <class Holder>
class OutPtr {
  public:
    explicit OutPtr(Holder& holder) : holder_(holder) {}
    ~OutPtr() { holder_.reset(raw_); }
    OutPtr(const OutPtr&) = delete;
    OutPtr& operator=(const OutPtr&) = delete;
    operator typename Holder::pointer *() { return &raw_; }

  private:
    Holder& holder_;
    typename Holder::pointer raw_ = nullptr;
};

template <class Holder>
OutPtr<Holder> out_ptr(Holder& holder) {
    return OutPtr<Holder>(holder);
}

}  // namespace quorel::shell
