#include "image_copy.h"

#include <gtk/gtk.h>

#include <array>

#include "gobject.h"
#include "isolated_world.h"
#include "script_copy_image.h"

namespace quorel::shell {

namespace {

constexpr std::string_view PNG_URL_PREFIX = "data:image/png;base64,";
// The PNG that these bounds allow, stored without compression, in base64:
// beyond it, the answer is not one of ours.
constexpr std::uint64_t MAX_PNG_URL =
    PNG_URL_PREFIX.size() + (COPY_MAX_PIXELS * 4 + (64 << 20)) / 3 * 4;
constexpr std::array<unsigned char, 8> PNG_SIGNATURE = {0x89, 'P',  'N',  'G',
                                                        '\r', '\n', 0x1a, '\n'};

std::uint32_t big_endian(const std::string& bytes, size_t at) {
    std::uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

GObjectPtr<GdkPixbuf> decode_png(const std::string& png) {
    const GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader) return {};
    const bool written = gdk_pixbuf_loader_write(
        loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
    // Closed in any case: a loader must be closed before it is let go.
    const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
    if (!written || !closed) return {};
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    return GObjectPtr<GdkPixbuf>(pixbuf ? GDK_PIXBUF(g_object_ref(pixbuf)) : nullptr);
}

void on_pixels(GObject* source, GAsyncResult* result, gpointer) {
    auto* view = WEBKIT_WEB_VIEW(source);
    const GObjectPtr<JSCValue> value(
        webkit_web_view_call_async_javascript_function_finish(view, result, nullptr));
    if (!value || !jsc_value_is_string(value.get())) return;
    const GCharPtr text(jsc_value_to_string(value.get()));
    const auto png = png_from_data_url(text.get());
    if (!png) return;
    const GObjectPtr<GdkPixbuf> pixbuf = decode_png(*png);
    if (!pixbuf) return;
    GtkClipboard* clipboard = gtk_clipboard_get_for_display(
        gtk_widget_get_display(GTK_WIDGET(view)), GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_image(clipboard, pixbuf.get());
}

}  // namespace

std::optional<std::string> png_from_data_url(std::string_view data_url) {
    if (!data_url.starts_with(PNG_URL_PREFIX) || data_url.size() > MAX_PNG_URL) return std::nullopt;
    const std::string encoded(data_url.substr(PNG_URL_PREFIX.size()));
    gsize length = 0;
    const std::unique_ptr<guchar, GRelease<g_free>> decoded(
        g_base64_decode(encoded.c_str(), &length));
    std::string png(reinterpret_cast<const char*>(decoded.get()), length);
    // Signature, then the IHDR chunk (length 13) with the width and height.
    if (png.size() < 24 ||
        !std::equal(PNG_SIGNATURE.begin(), PNG_SIGNATURE.end(), png.begin(),
                    [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); }))
        return std::nullopt;
    if (big_endian(png, 8) != 13 || png.compare(12, 4, "IHDR") != 0) return std::nullopt;
    const std::uint64_t width = big_endian(png, 16);
    const std::uint64_t height = big_endian(png, 20);
    if (width == 0 || height == 0 || width > COPY_MAX_SIDE || height > COPY_MAX_SIDE ||
        width * height > COPY_MAX_PIXELS)
        return std::nullopt;
    return png;
}

void copy_image_pixels(WebKitWebView* view, const std::string& url) {
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "url", "s", url.c_str());
    g_variant_dict_insert(&arguments, "maxSide", "u", COPY_MAX_SIDE);
    g_variant_dict_insert(&arguments, "maxPixels", "t", COPY_MAX_PIXELS);
    const std::string body =
        "return (" + std::string(embedded::script_copy_image) + ")(url, maxSide, maxPixels);";
    // WebKit reads the arguments without taking them: they are ours to free.
    const GVariantPtr values(g_variant_ref_sink(g_variant_dict_end(&arguments)));
    // In the shell's world: the page's scripts cannot stand in for the
    // image, the canvas or the reader this relies on.
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, values.get(), SHELL_WORLD, nullptr, nullptr, on_pixels, nullptr);
}

}  // namespace quorel::shell
