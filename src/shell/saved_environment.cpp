/*
 * Records variables through GLib and writes them back on restore, on destruction or before taking
 * over another record.
 */
#include "saved_environment.h"

#include <glib.h>

namespace quorel::shell {

SavedEnvironment::SavedEnvironment(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        const char* value = g_getenv(name);
        // An unset variable is kept apart from an empty one, so that restore removes it rather
        // than setting it to nothing.
        saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
}

SavedEnvironment::SavedEnvironment(SavedEnvironment&& other) noexcept
    : saved_(std::exchange(other.saved_, {})) {}

SavedEnvironment& SavedEnvironment::operator=(SavedEnvironment&& other) noexcept {
    if (this == &other) return *this;
    restore();
    saved_ = std::exchange(other.saved_, {});
    return *this;
}

SavedEnvironment::~SavedEnvironment() {
    restore();
}

void SavedEnvironment::restore() {
    for (const auto& [name, value] : saved_)
        if (value)
            g_setenv(name.c_str(), value->c_str(), TRUE);
        else
            g_unsetenv(name.c_str());
    // Emptying the list makes a second restore, such as the destructor's, do nothing.
    saved_.clear();
}

}  // namespace quorel::shell
