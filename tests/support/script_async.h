#pragma once
// Runs the body of an async JavaScript function in a web view, as the tests,
// the test build of the application and the benchmarks do. `fini` receives,
// on the main loop, the function's result when it is a string (nullopt for
// any other value), or the error's text when it threw or could not run.
// `arguments` (a{sv}, may be floating) is taken: the web view only reads it.
#include <webkit2/webkit2.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quorel::test {

using FinScript = std::function<void(std::expected<std::optional<std::string>, std::string>)>;

inline void lancer_script(WebKitWebView* vue, const std::string& corps, GVariant* arguments,
                          FinScript fini) {
    if (arguments) g_variant_ref_sink(arguments);
    webkit_web_view_call_async_javascript_function(
        vue, corps.c_str(), -1, arguments, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* resultat, gpointer donnees) {
            std::unique_ptr<FinScript> fini(static_cast<FinScript*>(donnees));
            GError* erreur = nullptr;
            JSCValue* valeur = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), resultat, &erreur);
            if (!valeur) {
                std::string texte = erreur->message;
                g_error_free(erreur);
                return (*fini)(std::unexpected(std::move(texte)));
            }
            std::optional<std::string> texte;
            if (jsc_value_is_string(valeur)) {
                gchar* s = jsc_value_to_string(valeur);
                texte = s;
                g_free(s);
            }
            g_object_unref(valeur);
            (*fini)(std::move(texte));
        },
        new FinScript(std::move(fini)));
    if (arguments) g_variant_unref(arguments);
}

}  // namespace quorel::test
