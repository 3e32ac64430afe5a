/*
 * Rebuilds WebKit's context menu each time it is about to open. The constructor makes the
 * application's own actions and listens for the view's "context-menu" signal; the handler calls
 * fill(), which empties the menu and builds it again from what the hit test found under the
 * pointer. The menu widget is then given the dark look, at once and again from an idle callback.
 * Addresses are compared with the asset base to decide which link and image items are offered.
 */
#include "context_menu.h"

#include <vector>

#include "dark_look.h"
#include "image_copy.h"
#include "url.h"

namespace quorel::shell {

namespace {

// WebKit carries out a stock action itself, so these items need no handler here; only the label is
// the application's.
WebKitContextMenuItem* stock(WebKitContextMenuAction action, const std::string& label) {
    return webkit_context_menu_item_new_from_stock_action_with_label(action, label.c_str());
}

GSimpleAction* simple_action(const char* name, const GVariantType* parameter, GCallback activate,
                             gpointer data) {
    GSimpleAction* action = g_simple_action_new(name, parameter);
    g_signal_connect(action, "activate", activate, data);
    return action;
}

// The menu WebKit pops up is attached to the web view: it gets the window's
// dark look, once.
void darken_menus(WebKitWebView* view) {
    for (GList* m = gtk_menu_get_for_attach_widget(GTK_WIDGET(view)); m; m = m->next) {
        GtkWidget* menu = GTK_WIDGET(m->data);
        // The signal handler leads here twice for one menu, and each dark_look() call connects one
        // more "map" handler, so the mark keeps a menu from collecting them.
        if (g_object_get_data(G_OBJECT(menu), "quorel-dark")) continue;
        g_object_set_data(G_OBJECT(menu), "quorel-dark", GINT_TO_POINTER(1));
        dark_look(menu);
        // The menu sits in a popup window, which is darkened too. For a widget with no window
        // above it GTK returns the widget itself, hence the comparison.
        if (GtkWidget* top = gtk_widget_get_toplevel(menu); top && top != menu) dark_look(top);
    }
}

}  // namespace

ContextMenu::ContextMenu(WebKitWebView* view, const WindowTexts& texts, Opener& opener,
                         std::string asset_base)
    : view_(view), texts_(texts), opener_(opener), asset_base_(std::move(asset_base)) {
    back_.reset(simple_action("back", nullptr,
                              G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer v) {
                                  webkit_web_view_go_back(WEBKIT_WEB_VIEW(v));
                              }),
                              view_));
    forward_.reset(simple_action("forward", nullptr,
                                 G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer v) {
                                     webkit_web_view_go_forward(WEBKIT_WEB_VIEW(v));
                                 }),
                                 view_));
    reload_.reset(simple_action("reload", nullptr,
                                G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer v) {
                                    webkit_web_view_reload(WEBKIT_WEB_VIEW(v));
                                }),
                                view_));
    // This handler gets the object rather than the view, since it needs the opener and the asset
    // base. The address comes as the action's string parameter, set as the target of the menu item
    // in fill().
    open_outside_.reset(simple_action(
        "open-outside", G_VARIANT_TYPE_STRING,
        G_CALLBACK(+[](GSimpleAction*, GVariant* url, gpointer data) {
            auto* self = static_cast<ContextMenu*>(data);
            open_web_address(self->opener_, g_variant_get_string(url, nullptr), self->asset_base_);
        }),
        this));
    copy_image_.reset(simple_action("copy-image", G_VARIANT_TYPE_STRING,
                                    G_CALLBACK(+[](GSimpleAction*, GVariant* url, gpointer v) {
                                        copy_image_pixels(WEBKIT_WEB_VIEW(v),
                                                          g_variant_get_string(url, nullptr));
                                    }),
                                    view_));
    g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
}

ContextMenu::~ContextMenu() {
    // The view is held without a reference, so it must still exist here. Disconnecting keeps a
    // later signal from calling into a destroyed object.
    g_signal_handlers_disconnect_by_data(view_, this);
}

gboolean ContextMenu::on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent*,
                                      WebKitHitTestResult* hit, gpointer data) {
    auto* self = static_cast<ContextMenu*>(data);
    self->fill(menu, hit);
    if (webkit_context_menu_get_n_items(menu) == 0) return TRUE;  // nothing to offer
    darken_menus(view);
    // In case WebKit makes its menu only once this signal has been handled.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer v) -> gboolean {
            // The idle source holds a reference to the view, released when the source is removed,
            // so the view is still there when this runs.
            darken_menus(WEBKIT_WEB_VIEW(v));
            return G_SOURCE_REMOVE;
        },
        g_object_ref(view), g_object_unref);
    // FALSE lets WebKit show the menu as fill() left it; TRUE would suppress it.
    return FALSE;
}

void ContextMenu::fill(WebKitContextMenu* menu, WebKitHitTestResult* hit) {
    // WebKit's spelling suggestions for the word under the pointer are kept;
    // nothing else of its menu is.
    std::vector<GObjectPtr<WebKitContextMenuItem>> guesses;
    // Each guess gets a reference of its own, since clearing the menu below drops the menu's.
    for (GList* i = webkit_context_menu_get_items(menu); i; i = i->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(i->data);
        if (webkit_context_menu_item_get_stock_action(item) ==
            WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS)
            guesses.emplace_back(WEBKIT_CONTEXT_MENU_ITEM(g_object_ref(item)));
    }
    webkit_context_menu_remove_all(menu);
    auto add = [menu](WebKitContextMenuItem* item) { webkit_context_menu_append(menu, item); };
    // Each call is followed by an item, and an empty menu gets no separator, so none comes first,
    // last or twice in a row.
    auto separate = [menu] {
        if (webkit_context_menu_get_n_items(menu) > 0)
            webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
    };

    // These can hold together. For a selection on an image inside an ordinary web link, the menu
    // becomes: copy, separator, open in browser, copy link, separator, copy image.
    const bool editable = webkit_hit_test_result_context_is_editable(hit);
    const bool link = webkit_hit_test_result_context_is_link(hit);
    const bool image = webkit_hit_test_result_context_is_image(hit);
    const bool selection = webkit_hit_test_result_context_is_selection(hit);

    // Editable content ends here: a link or image inside it gets no items of its own.
    if (editable) {
        for (auto& guess : guesses) add(guess.get());
        separate();
        add(stock(WEBKIT_CONTEXT_MENU_ACTION_CUT, texts_.cut));
        add(stock(WEBKIT_CONTEXT_MENU_ACTION_COPY, texts_.copy));
        add(stock(WEBKIT_CONTEXT_MENU_ACTION_PASTE, texts_.paste));
        separate();
        add(stock(WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, texts_.select_all));
        return;
    }
    if (selection) add(stock(WEBKIT_CONTEXT_MENU_ACTION_COPY, texts_.copy));
    if (link) {
        const char* uri = webkit_hit_test_result_get_link_uri(hit);
        // An asset address is neither copied nor opened: its secret stays here.
        if (uri && is_web_address(uri) && !is_asset_address(uri, asset_base_)) {
            separate();
            add(webkit_context_menu_item_new_from_gaction(G_ACTION(open_outside_.get()),
                                                          texts_.open_in_browser.c_str(),
                                                          g_variant_new_string(uri)));
            add(stock(WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, texts_.copy_link));
        }
    }
    if (const char* uri = webkit_hit_test_result_get_image_uri(hit); image && uri) {
        separate();
        // WebKit's own copy offers the image's address with its pixels: for
        // an asset, whose address carries the secret, the pixels go alone.
        if (is_asset_address(uri, asset_base_))
            add(webkit_context_menu_item_new_from_gaction(
                G_ACTION(copy_image_.get()), texts_.copy_image.c_str(), g_variant_new_string(uri)));
        else
            add(stock(WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD, texts_.copy_image));
    }
    // The page's own items, also where a link has nothing to offer (an asset
    // address), so that a right click never shows nothing.
    if (webkit_context_menu_get_n_items(menu) > 0) return;
    // The same actions serve every menu, so their state is brought up to date each time; a
    // disabled one shows its item greyed out.
    g_simple_action_set_enabled(back_.get(), webkit_web_view_can_go_back(view_));
    g_simple_action_set_enabled(forward_.get(), webkit_web_view_can_go_forward(view_));
    add(webkit_context_menu_item_new_from_gaction(G_ACTION(back_.get()), texts_.back.c_str(),
                                                  nullptr));
    add(webkit_context_menu_item_new_from_gaction(G_ACTION(forward_.get()), texts_.forward.c_str(),
                                                  nullptr));
    add(webkit_context_menu_item_new_from_gaction(G_ACTION(reload_.get()), texts_.reload.c_str(),
                                                  nullptr));
}

}  // namespace quorel::shell
