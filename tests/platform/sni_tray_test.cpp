// The tray icon on a session bus of the test's own (a private dbus-daemon)
// with a tray host played by the test: without a host the icon is state
// only; a host that starts later gets the item registered, reads its
// tooltip and menu, and its clicks come back as tray events.
#include <gtest/gtest.h>

#include <dbus/dbus.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/sjis.h"
#include "platform/posix_host.h"
#include "platform/sni_tray.h"
#include "platform/subprocess.h"
#include "tests/support/game_folder.h"

namespace kr::platform {
namespace {

namespace fs = std::filesystem;

// A bus of its own, ended with the test.
class PrivateBus {
 public:
  // Starts a private dbus-daemon on a socket inside a temporary folder; address() stays empty if
  // no daemon program is found or its socket never appears, which the tests read as a reason to
  // skip.
  PrivateBus() {
    const std::string daemon = FindProgram("dbus-daemon");
    if (daemon.empty()) return;
    const fs::path socket = folder_.path() / "bus";
    Subprocess::Options o;
    // --nofork keeps the started process as the daemon itself, so the Kill in the destructor ends
    // the bus.
    o.argv = {daemon, "--config-file=/usr/share/dbus-1/session.conf", "--nofork", "--nopidfile",
              "--address=unix:path=" + socket.string()};
    process_ = Subprocess::Start(o);
    // Wait (up to ten seconds) for the bus to listen.
    for (int i = 0; i < 1000 && process_ && !fs::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The address is set only once the socket exists, so a bus that never listened leaves it
    // empty.
    if (fs::exists(socket)) address_ = "unix:path=" + socket.string();
  }
  ~PrivateBus() {
    if (process_) process_->Kill();
  }
  const std::string& address() const { return address_; }

 private:
  testing::TempFolder folder_{"kirano-bus"};
  std::unique_ptr<Subprocess> process_;
  std::string address_;
};

// The tray host: owns the watcher name and records the items registered.
class FakeWatcher {
 public:
  // Opens its own private connection, registers it with the bus and installs OnMessage as a
  // filter. It then claims the watcher name, which makes this connection the tray host the item
  // registers with; without the name flag set, the request would otherwise queue behind an
  // existing owner.
  explicit FakeWatcher(const std::string& address) {
    DBusError err;
    dbus_error_init(&err);
    bus_ = dbus_connection_open_private(address.c_str(), &err);
    if (!bus_ || !dbus_bus_register(bus_, &err)) return;
    dbus_connection_add_filter(bus_, &FakeWatcher::OnMessage, this, nullptr);
    dbus_bus_request_name(bus_, "org.kde.StatusNotifierWatcher", DBUS_NAME_FLAG_DO_NOT_QUEUE, &err);
    dbus_error_free(&err);
  }
  ~FakeWatcher() {
    if (bus_) {
      dbus_connection_close(bus_);
      dbus_connection_unref(bus_);
    }
  }
  // Handles what arrived until `done` (or five seconds).
  template <class Done>
  bool PumpUntil(Done done) {
    // 500 rounds of a 10 ms read, write and dispatch make the five seconds; each round lets
    // OnMessage handle what arrived before done is checked.
    for (int i = 0; i < 500; ++i) {
      dbus_connection_read_write_dispatch(bus_, 10);
      if (done()) return true;
    }
    return false;
  }
  // A method call to the item, waiting for its answer.
  DBusMessage* Call(const std::string& service, const char* path, const char* interface, const char* method,
                    const std::function<void(DBusMessageIter*)>& args = {}) {
    // args, when given, appends the call's arguments in order; a call without args is sent with
    // none.
    DBusMessage* m = dbus_message_new_method_call(service.c_str(), path, interface, method);
    if (args) {
      DBusMessageIter it;
      dbus_message_iter_init_append(m, &it);
      args(&it);
    }
    DBusError err;
    dbus_error_init(&err);
    // Blocks up to 5000 ms; the reply, or null after an error or timeout, belongs to the caller,
    // who must unref it. The tray can answer meanwhile because Pump polls it on its own thread.
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus_, m, 5000, &err);
    dbus_message_unref(m);
    dbus_error_free(&err);
    return reply;
  }
  std::string registered() {
    // Locked because OnMessage writes the name while messages are dispatched.
    std::lock_guard lock(mutex_);
    return registered_;
  }

 private:
  // Filter for every incoming message: only RegisterStatusNotifierItem calls on the watcher
  // interface are taken, and their first string argument is recorded as the registered service.
  // Anything else is passed on as not handled.
  static DBusHandlerResult OnMessage(DBusConnection* c, DBusMessage* m, void* data) {
    auto* self = static_cast<FakeWatcher*>(data);
    if (!dbus_message_is_method_call(m, "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem"))
      return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    const char* service = nullptr;
    // With no error object, a call without a string argument leaves service null, and an empty
    // name is recorded.
    dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &service, DBUS_TYPE_INVALID);
    {
      std::lock_guard lock(self->mutex_);
      self->registered_ = service ? service : "";
    }
    // A reply goes out only when the caller waits for one, so a registering item is not left
    // blocked.
    if (!dbus_message_get_no_reply(m)) {
      DBusMessage* reply = dbus_message_new_method_return(m);
      dbus_connection_send(c, reply, nullptr);
      dbus_message_unref(reply);
    }
    return DBUS_HANDLER_RESULT_HANDLED;
  }
  DBusConnection* bus_ = nullptr;
  std::mutex mutex_;
  std::string registered_;
};

// Runs the tray's Poll on a thread of its own while the host talks to it.
class Pump {
 public:
  // The thread starts in the initializer, so polling begins as soon as Pump is built; thread_ is
  // declared last, so stop_, mutex_ and events_ already exist when the lambda first uses them.
  explicit Pump(SniTray& tray) : thread_([this, &tray] {
    while (!stop_) {
      std::vector<TrayEvent> got;
      tray.Poll(&got);
      std::lock_guard lock(mutex_);
      // Events are appended under the lock in the order the tray produced them, which the test's
      // event order depends on.
      events_.insert(events_.end(), got.begin(), got.end());
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }) {}
  ~Pump() { Stop(); }
  void Stop() {
    // After the join, a second call, such as the destructor's after an explicit Stop, finds no
    // joinable thread and only sets the flag again.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::vector<TrayEvent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<TrayEvent> events_;
  std::thread thread_;
};

// Returns the string inside a Properties Get reply's variant, or empty for a null reply, a first
// argument that is not a variant, or a value that is not a string.
std::string StringOfVariant(DBusMessage* reply) {
  DBusMessageIter it, v;
  if (!reply || !dbus_message_iter_init(reply, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_VARIANT)
    return {};
  dbus_message_iter_recurse(&it, &v);
  // The tooltip's structure: its third field is the title.
  if (dbus_message_iter_get_arg_type(&v) == DBUS_TYPE_STRUCT) {
    DBusMessageIter st;
    dbus_message_iter_recurse(&v, &st);
    // Two steps past the struct's first two fields reach the third, the title.
    dbus_message_iter_next(&st);
    dbus_message_iter_next(&st);
    v = st;
  }
  const char* s = nullptr;
  if (dbus_message_iter_get_arg_type(&v) == DBUS_TYPE_STRING) dbus_message_iter_get_basic(&v, &s);
  return s ? s : "";
}

// The labels of the menu's first level, from a GetLayout reply.
std::vector<std::string> TopLabels(DBusMessage* reply) {
  std::vector<std::string> labels;
  DBusMessageIter it, layout, children, child, st, props, entry, value;
  // A GetLayout reply holds the revision, then a struct of id, properties and the array of
  // children, each child a variant wrapping the same struct shape.
  if (!reply || !dbus_message_iter_init(reply, &it)) return labels;
  dbus_message_iter_next(&it);  // the revision
  dbus_message_iter_recurse(&it, &layout);
  dbus_message_iter_next(&layout);  // id
  dbus_message_iter_next(&layout);  // properties
  dbus_message_iter_recurse(&layout, &children);
  while (dbus_message_iter_get_arg_type(&children) == DBUS_TYPE_VARIANT) {
    dbus_message_iter_recurse(&children, &child);
    dbus_message_iter_recurse(&child, &st);
    // Steps past the child's id to its property dictionary.
    dbus_message_iter_next(&st);
    dbus_message_iter_recurse(&st, &props);
    // A child without a label property keeps "-", which is how the separator shows up.
    std::string label = "-";
    while (dbus_message_iter_get_arg_type(&props) == DBUS_TYPE_DICT_ENTRY) {
      dbus_message_iter_recurse(&props, &entry);
      const char* key = nullptr;
      dbus_message_iter_get_basic(&entry, &key);
      dbus_message_iter_next(&entry);
      dbus_message_iter_recurse(&entry, &value);
      // Only the label entry is read; other properties are passed over.
      if (std::string(key) == "label") {
        const char* s = nullptr;
        dbus_message_iter_get_basic(&value, &s);
        label = s;
      }
      dbus_message_iter_next(&props);
    }
    labels.push_back(label);
    dbus_message_iter_next(&children);
  }
  return labels;
}

TEST(SniTray, WithoutAHostTheIconIsStateAndAHostThatComesLaterGetsIt) {
  PrivateBus bus;
  if (bus.address().empty()) GTEST_SKIP() << "no dbus-daemon";
  SniTray tray(bus.address(), "kirano-test");
  TrayIconSpec icon;
  icon.tooltip = sjis::FromUtf8("ゲーム");
  // With no watcher on the bus Show fails and nothing is registered, but the icon is kept and a
  // service name is already chosen.
  EXPECT_FALSE(tray.Show(icon));
  EXPECT_FALSE(tray.registered());
  EXPECT_FALSE(tray.service_name().empty());
  // The middle entry is a separator; & marks mnemonics, and the last caption is converted to the
  // engine's SJIS form.
  std::vector<TrayMenuItem> menu(3);
  menu[0].caption = "&Open";
  menu[0].command = 11;
  menu[1].separator = true;
  menu[2].caption = sjis::FromUtf8("終了(&Q)");
  menu[2].command = 12;
  tray.SetMenu(menu);

  // The host appears only after Show and SetMenu, so registration has to come from the tray
  // noticing the new watcher while Pump polls it.
  FakeWatcher host(bus.address());
  Pump pump(tray);
  // PumpUntil drives the host's connection while Pump drives the tray's, so each side can answer
  // the other.
  ASSERT_TRUE(host.PumpUntil([&] { return host.registered() == tray.service_name(); }));
  DBusMessage* tip = host.Call(tray.service_name(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                               [](DBusMessageIter* it) {
                                 const char* iface = "org.kde.StatusNotifierItem";
                                 const char* prop = "ToolTip";
                                 dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &iface);
                                 dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &prop);
                               });
  EXPECT_EQ(StringOfVariant(tip), "ゲーム");
  if (tip) dbus_message_unref(tip);
  DBusMessage* layout = host.Call(tray.service_name(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                  [](DBusMessageIter* it) {
                                    // Parent 0 and depth -1 ask for the whole tree from the root;
                                    // the empty name list asks for all properties.
                                    int32_t parent = 0, depth = -1;
                                    DBusMessageIter names;
                                    dbus_message_iter_append_basic(it, DBUS_TYPE_INT32, &parent);
                                    dbus_message_iter_append_basic(it, DBUS_TYPE_INT32, &depth);
                                    dbus_message_iter_open_container(it, DBUS_TYPE_ARRAY, "s", &names);
                                    dbus_message_iter_close_container(it, &names);
                                  });
  // & turns into _, the separator reads "-", and the SJIS caption comes back as UTF-8.
  EXPECT_EQ(TopLabels(layout), (std::vector<std::string>{"_Open", "-", "終了(_Q)"}));
  if (layout) dbus_message_unref(layout);
  // Choosing the third entry (id 3), and a click on the icon.
  DBusMessage* clicked = host.Call(tray.service_name(), "/MenuBar", "com.canonical.dbusmenu", "Event",
                                   [](DBusMessageIter* it) {
                                     // Ids count menu entries from 1, so id 3 is menu[2], whose
                                     // command 12 is what events[0] must carry.
                                     int32_t id = 3;
                                     const char* event = "clicked";
                                     uint32_t stamp = 0;
                                     DBusMessageIter v;
                                     dbus_message_iter_append_basic(it, DBUS_TYPE_INT32, &id);
                                     dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &event);
                                     // The event's data is a variant holding an int, followed by
                                     // the timestamp.
                                     dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, "i", &v);
                                     dbus_message_iter_append_basic(&v, DBUS_TYPE_INT32, &id);
                                     dbus_message_iter_close_container(it, &v);
                                     dbus_message_iter_append_basic(it, DBUS_TYPE_UINT32, &stamp);
                                   });
  ASSERT_NE(clicked, nullptr);
  dbus_message_unref(clicked);
  DBusMessage* activated = host.Call(tray.service_name(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                     "Activate", [](DBusMessageIter* it) {
                                       int32_t x = 5, y = 6;
                                       dbus_message_iter_append_basic(it, DBUS_TYPE_INT32, &x);
                                       dbus_message_iter_append_basic(it, DBUS_TYPE_INT32, &y);
                                     });
  ASSERT_NE(activated, nullptr);
  dbus_message_unref(activated);
  // Stopping first means no later poll can add events after the count is checked.
  pump.Stop();
  const std::vector<TrayEvent> events = pump.events();
  // Exactly two events, in call order: the menu command, then the activation with the coordinates
  // passed to Activate.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, TrayEvent::Kind::kCommand);
  EXPECT_EQ(events[0].command, 12);
  EXPECT_EQ(events[1].kind, TrayEvent::Kind::kActivate);
  EXPECT_EQ(events[1].x, 5);
  EXPECT_TRUE(tray.registered());
}

TEST(SniTray, WithoutASessionBusNothingFails) {
  // An address with no bus behind it: every call below must return without error and yield no
  // events.
  SniTray tray("unix:path=/nonexistent/kirano-no-bus", "kirano-test");
  EXPECT_FALSE(tray.Show({}));
  tray.SetMenu({});
  std::vector<TrayEvent> events;
  tray.Poll(&events);
  tray.Remove();
  EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace kr::platform
