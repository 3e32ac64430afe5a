#pragma once
// A session bus of the test's own for as long as the object lives, inherited
// by the programs the test starts. Bringing the bus up (and down) unsets
// DISPLAY and XDG_RUNTIME_DIR, which those programs need to reach their
// display (a Wayland socket named in WAYLAND_DISPLAY lies in XDG_RUNTIME_DIR):
// the ones that were set are put back. Clients still reach this bus, its
// address being in DBUS_SESSION_BUS_ADDRESS.
#include <gio/gio.h>

#include <array>
#include <optional>
#include <string>

namespace quorel::test {

class BusPrive {
  public:
    BusPrive() {
        for (size_t i = 0; i < GARDEES.size(); ++i)
            if (const char* v = g_getenv(GARDEES[i])) valeurs_[i] = v;
        bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(bus_);
        remettre();
    }
    ~BusPrive() {
        g_test_dbus_down(bus_);
        g_object_unref(bus_);
        remettre();
    }
    BusPrive(const BusPrive&) = delete;
    BusPrive& operator=(const BusPrive&) = delete;

  private:
    static constexpr std::array<const char*, 2> GARDEES{"DISPLAY", "XDG_RUNTIME_DIR"};
    void remettre() const {
        for (size_t i = 0; i < GARDEES.size(); ++i)
            if (valeurs_[i]) g_setenv(GARDEES[i], valeurs_[i]->c_str(), TRUE);
    }
    std::array<std::optional<std::string>, GARDEES.size()> valeurs_;
    GTestDBus* bus_;
};

}  // namespace quorel::test
