#pragma once
// A session bus of the test's own for as long as the object lives, inherited
// by the programs the test starts. Bringing the bus up unsets DISPLAY, which
// those programs need: it is put back.
#include <gio/gio.h>

#include <string>

namespace quorel::test {

class BusPrive {
  public:
    BusPrive() {
        const std::string ecran = g_getenv("DISPLAY") ? g_getenv("DISPLAY") : "";
        bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(bus_);
        g_setenv("DISPLAY", ecran.c_str(), TRUE);
    }
    ~BusPrive() {
        g_test_dbus_down(bus_);
        g_object_unref(bus_);
    }
    BusPrive(const BusPrive&) = delete;
    BusPrive& operator=(const BusPrive&) = delete;

  private:
    GTestDBus* bus_;
};

}  // namespace quorel::test
