/*
 * Publishes the engine as a StatusNotifierItem tray icon with a dbusmenu menu, over a private
 * libdbus connection. SniTray's public calls (Show, Remove, SetMenu and Poll) work on one State,
 * which owns the connection, the icon, the flattened menu and a queue of pending events. Show
 * connects once, claims a per-process bus name and registers with the watcher. After that the bus
 * only advances inside Poll, whose dispatch runs OnItem, OnMenu and OnSignal; these answer
 * property, layout and event requests and queue clicks, which Poll hands to the caller and then
 * clears.
 */
#include "platform/sni_tray.h"

#include <dbus/dbus.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "base/sjis.h"

namespace kr::platform {
namespace {

constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kMenuPath[] = "/MenuBar";
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr char kMenuInterface[] = "com.canonical.dbusmenu";
constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
constexpr char kPropertiesInterface[] = "org.freedesktop.DBus.Properties";
constexpr char kIntrospectable[] = "org.freedesktop.DBus.Introspectable";

// Sent verbatim for Introspect on both object paths and lists both interfaces, so any change to
// the properties or methods handled below has to be made here as well.
constexpr char kIntrospection[] =
    "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n"
    "<node>\n"
    " <interface name=\"org.kde.StatusNotifierItem\">\n"
    "  <property name=\"Category\" type=\"s\" access=\"read\"/>\n"
    "  <property name=\"Id\" type=\"s\" access=\"read\"/>\n"
    "  <property name=\"Title\" type=\"s\" access=\"read\"/>\n"
    "  <property name=\"Status\" type=\"s\" access=\"read\"/>\n"
    "  <property name=\"WindowId\" type=\"i\" access=\"read\"/>\n"
    "  <property name=\"IconName\" type=\"s\" access=\"read\"/>\n"
    "  <property name=\"IconPixmap\" type=\"a(iiay)\" access=\"read\"/>\n"
    "  <property name=\"ToolTip\" type=\"(sa(iiay)ss)\" access=\"read\"/>\n"
    "  <property name=\"ItemIsMenu\" type=\"b\" access=\"read\"/>\n"
    "  <property name=\"Menu\" type=\"o\" access=\"read\"/>\n"
    "  <method name=\"Activate\"><arg name=\"x\" type=\"i\" direction=\"in\"/>"
    "<arg name=\"y\" type=\"i\" direction=\"in\"/></method>\n"
    "  <method name=\"SecondaryActivate\"><arg name=\"x\" type=\"i\" direction=\"in\"/>"
    "<arg name=\"y\" type=\"i\" direction=\"in\"/></method>\n"
    "  <method name=\"ContextMenu\"><arg name=\"x\" type=\"i\" direction=\"in\"/>"
    "<arg name=\"y\" type=\"i\" direction=\"in\"/></method>\n"
    "  <method name=\"Scroll\"><arg name=\"delta\" type=\"i\" direction=\"in\"/>"
    "<arg name=\"orientation\" type=\"s\" direction=\"in\"/></method>\n"
    "  <signal name=\"NewIcon\"/>\n"
    "  <signal name=\"NewToolTip\"/>\n"
    "  <signal name=\"NewTitle\"/>\n"
    " </interface>\n"
    " <interface name=\"com.canonical.dbusmenu\">\n"
    "  <property name=\"Version\" type=\"u\" access=\"read\"/>\n"
    "  <property name=\"TextDirection\" type=\"s\" access=\"read\"/>\n"
    "  <property name=\"Status\" type=\"s\" access=\"read\"/>\n"
    "  <method name=\"GetLayout\"><arg type=\"i\" direction=\"in\"/><arg type=\"i\" direction=\"in\"/>"
    "<arg type=\"as\" direction=\"in\"/><arg type=\"u\" direction=\"out\"/>"
    "<arg type=\"(ia{sv}av)\" direction=\"out\"/></method>\n"
    "  <method name=\"GetGroupProperties\"><arg type=\"ai\" direction=\"in\"/><arg type=\"as\" direction=\"in\"/>"
    "<arg type=\"a(ia{sv})\" direction=\"out\"/></method>\n"
    "  <method name=\"GetProperty\"><arg type=\"i\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
    "<arg type=\"v\" direction=\"out\"/></method>\n"
    "  <method name=\"Event\"><arg type=\"i\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
    "<arg type=\"v\" direction=\"in\"/><arg type=\"u\" direction=\"in\"/></method>\n"
    "  <method name=\"EventGroup\"><arg type=\"a(isvu)\" direction=\"in\"/><arg type=\"ai\" direction=\"out\"/></method>\n"
    "  <method name=\"AboutToShow\"><arg type=\"i\" direction=\"in\"/><arg type=\"b\" direction=\"out\"/></method>\n"
    "  <method name=\"AboutToShowGroup\"><arg type=\"ai\" direction=\"in\"/><arg type=\"ai\" direction=\"out\"/>"
    "<arg type=\"ai\" direction=\"out\"/></method>\n"
    "  <signal name=\"LayoutUpdated\"><arg type=\"u\"/><arg type=\"i\"/></signal>\n"
    " </interface>\n"
    "</node>\n";

// One entry of the exported menu: id 0 is the root.
struct MenuEntry {
  // Index of the parent entry in the flat menu vector; only the root keeps -1.
  int32_t parent = -1;
  std::string label;  // UTF-8, "_" before the access key
  // Returned in a kCommand TrayEvent when the entry is clicked.
  int64_t command = 0;
  bool separator = false, enabled = true, checked = false, submenu = false;
  // Indices of the direct children in the flat vector, in menu order.
  std::vector<int32_t> children;
};

// "&" marks the access key in the engine, "_" in dbusmenu.
std::string MenuLabel(const std::string& sjis_caption) {
  // The caption is converted to UTF-8 first and then rewritten byte by byte: a lone "&" becomes
  // "_", "&&" becomes a literal "&", and a literal "_" is doubled so dbusmenu does not read it as
  // a key. Example: "&Open a_b && c" gives "_Open a__b & c".
  const std::string utf8 = sjis::ToUtf8(sjis_caption);
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const char c = utf8[i];
    if (c == '&') {
      if (i + 1 < utf8.size() && utf8[i + 1] == '&') {
        out += '&';
        ++i;
      } else {
        out += '_';
      }
    } else if (c == '_') {
      out += "__";
    } else {
      out += c;
    }
  }
  return out;
}

// Appends items depth-first, so each entry's id is its index and a submenu's children follow it
// directly. The entry at index parent must already exist. Example: root plus [A, B{C}] gives A=1,
// B=2 and C=3, with root.children {1,2} and B.children {3}.
void Flatten(const std::vector<TrayMenuItem>& items, int32_t parent, std::vector<MenuEntry>* out) {
  for (const TrayMenuItem& item : items) {
    const int32_t id = static_cast<int32_t>(out->size());
    MenuEntry e;
    e.parent = parent;
    e.label = MenuLabel(item.caption);
    e.command = item.command;
    e.separator = item.separator;
    // Separators never count as enabled, so Clicked ignores them whatever the item says.
    e.enabled = item.enabled && !item.separator;
    e.checked = item.checked;
    e.submenu = !item.children.empty();
    out->push_back(std::move(e));
    (*out)[static_cast<size_t>(parent)].children.push_back(id);
    if (!item.children.empty()) Flatten(item.children, id, out);
  }
}

// --- Writing values ---------------------------------------------------------

void AppendString(DBusMessageIter* it, const std::string& s) {
  // libdbus takes the address of the char pointer, not the pointer itself.
  const char* p = s.c_str();
  dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &p);
}

void AppendObjectPath(DBusMessageIter* it, const char* path) {
  dbus_message_iter_append_basic(it, DBUS_TYPE_OBJECT_PATH, &path);
}

void AppendInt(DBusMessageIter* it, int32_t v) { dbus_message_iter_append_basic(it, DBUS_TYPE_INT32, &v); }
void AppendUint(DBusMessageIter* it, uint32_t v) { dbus_message_iter_append_basic(it, DBUS_TYPE_UINT32, &v); }
void AppendBool(DBusMessageIter* it, bool v) {
  // The wire boolean is dbus_bool_t, not a C++ bool, so the value is widened first.
  dbus_bool_t b = v ? TRUE : FALSE;
  dbus_message_iter_append_basic(it, DBUS_TYPE_BOOLEAN, &b);
}

// a(iiay): the icon in ARGB32, bytes in network order.
void AppendPixmaps(DBusMessageIter* it, const TrayIconSpec& icon) {
  // An array is always written. It holds one (width, height, bytes) struct only when both sides
  // are positive and pixels has at least width*height*4 bytes; otherwise it stays empty, and that
  // empty form is how the ToolTip and overlay pixmaps are sent.
  DBusMessageIter array;
  dbus_message_iter_open_container(it, DBUS_TYPE_ARRAY, "(iiay)", &array);
  const size_t pixels = static_cast<size_t>(icon.width) * static_cast<size_t>(icon.height);
  if (icon.width > 0 && icon.height > 0 && icon.pixels.size() >= pixels * 4) {
    DBusMessageIter st, bytes;
    dbus_message_iter_open_container(&array, DBUS_TYPE_STRUCT, nullptr, &st);
    AppendInt(&st, icon.width);
    AppendInt(&st, icon.height);
    std::vector<uint8_t> argb(pixels * 4);
    // Reverses the four bytes of each pixel, so source b0 b1 b2 b3 goes out as b3 b2 b1 b0. A 2x2
    // icon is 4 pixels and 16 bytes.
    for (size_t i = 0; i < pixels; ++i) {
      argb[i * 4 + 0] = icon.pixels[i * 4 + 3];
      argb[i * 4 + 1] = icon.pixels[i * 4 + 2];
      argb[i * 4 + 2] = icon.pixels[i * 4 + 1];
      argb[i * 4 + 3] = icon.pixels[i * 4 + 0];
    }
    dbus_message_iter_open_container(&st, DBUS_TYPE_ARRAY, "y", &bytes);
    const uint8_t* data = argb.data();
    dbus_message_iter_append_fixed_array(&bytes, DBUS_TYPE_BYTE, &data, static_cast<int>(argb.size()));
    dbus_message_iter_close_container(&st, &bytes);
    dbus_message_iter_close_container(&array, &st);
  }
  dbus_message_iter_close_container(it, &array);
}

}  // namespace

struct SniTray::State {
  // Bus address given to the constructor; when it is empty, Connect looks the bus up.
  std::string address;
  std::string id;
  DBusConnection* bus = nullptr;
  // Set on the first attempt, so a failed connection is not retried on every Show.
  bool tried = false;
  // Well-known name owned on the bus and passed to the watcher at registration.
  std::string service;
  // True once the registration call was queued for sending; cleared when the watcher's name loses
  // its owner, or by Remove.
  bool registered = false;
  // Drives the Status property and whether OnSignal registers again when a watcher appears.
  bool shown = false;
  TrayIconSpec icon;
  // Always starts with the root entry at index 0, so Flatten and Layout can index it.
  std::vector<MenuEntry> menu{MenuEntry{}};
  // Bumped by SetMenu and sent with both LayoutUpdated and GetLayout.
  uint32_t revision = 1;
  // Filled by the dispatch callbacks during Poll and drained at its end.
  std::vector<TrayEvent> events;

  // A private connection has to be closed before its last reference is dropped.
  ~State() {
    if (bus) {
      dbus_connection_close(bus);
      dbus_connection_unref(bus);
    }
  }

  // Tooltip text from the icon spec, used for both Title and the ToolTip title.
  std::string Title() const { return sjis::ToUtf8(icon.tooltip); }

  // --- Joining the bus --------------------------------------------------------

  bool Connect() {
    // Connects at most once: it returns true while connected and false for good after one failed
    // attempt. An explicit address comes first, then the session bus variable, then the socket in
    // the runtime dir.
    if (bus) return true;
    if (tried) return false;
    tried = true;
    std::string where = address;
    if (where.empty()) {
      const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS");
      if (env && *env) {
        where = env;
      } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        // The user bus of systemd; libdbus would otherwise start a bus of
        // its own through X11, which an engine must never do.
        const std::string socket = std::string(runtime) + "/bus";
        struct stat st;
        if (stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) where = "unix:path=" + socket;
      }
    }
    // With no bus found, the tray stays off and Show returns false.
    if (where.empty()) return false;
    DBusError err;
    dbus_error_init(&err);
    DBusConnection* c = dbus_connection_open_private(where.c_str(), &err);
    if (!c) {
      dbus_error_free(&err);
      return false;
    }
    // Keeps libdbus from ending the process when the bus goes away.
    dbus_connection_set_exit_on_disconnect(c, FALSE);
    // The Hello handshake; without it the connection has no unique name and cannot own names.
    if (!dbus_bus_register(c, &err)) {
      dbus_error_free(&err);
      dbus_connection_close(c);
      dbus_connection_unref(c);
      return false;
    }
    bus = c;
    // Example: process 4242 takes org.kde.StatusNotifierItem-4242-1. The result of the request is
    // not checked.
    service = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
    dbus_bus_request_name(bus, service.c_str(), DBUS_NAME_FLAG_DO_NOT_QUEUE, &err);
    dbus_error_free(&err);
    // Only the message callback is set, and each path calls back with this State as its data.
    static const DBusObjectPathVTable item_table = {nullptr, &State::OnItem, nullptr, nullptr, nullptr, nullptr};
    static const DBusObjectPathVTable menu_table = {nullptr, &State::OnMenu, nullptr, nullptr, nullptr, nullptr};
    dbus_connection_register_object_path(bus, kItemPath, &item_table, this);
    dbus_connection_register_object_path(bus, kMenuPath, &menu_table, this);
    // A tray host that starts (or restarts) later gets the item too.
    dbus_connection_add_filter(bus, &State::OnSignal, this, nullptr);
    // Subscribes to owner changes of the watcher's name, which OnSignal then sees.
    dbus_bus_add_match(bus,
                       "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                       "member='NameOwnerChanged',arg0='org.kde.StatusNotifierWatcher'",
                       &err);
    dbus_error_free(&err);
    return true;
  }

  // Tells the watcher about the item; false when no tray host runs.
  bool Register() {
    // Returns false without a bus, and sets registered false when no watcher owns its name.
    // Otherwise it sends the service name without waiting, so registered only means the call was
    // queued.
    if (!bus) return false;
    DBusError err;
    dbus_error_init(&err);
    const bool watcher = dbus_bus_name_has_owner(bus, kWatcherName, &err);
    dbus_error_free(&err);
    if (!watcher) return registered = false;
    DBusMessage* call = dbus_message_new_method_call(kWatcherName, kWatcherPath, kWatcherName,
                                                     "RegisterStatusNotifierItem");
    if (!call) return false;
    DBusMessageIter it;
    dbus_message_iter_init_append(call, &it);
    AppendString(&it, service);
    // Not waited for: the watcher may ask for the item's properties before
    // it answers, and those requests are answered in Poll.
    dbus_message_set_no_reply(call, TRUE);
    registered = dbus_connection_send(bus, call, nullptr) != 0;
    dbus_message_unref(call);
    // Pushes the call out now instead of leaving it until the next Poll.
    dbus_connection_flush(bus);
    return registered;
  }

  // Sends a signal with no arguments, except LayoutUpdated, which carries the revision and parent
  // id 0 to mark the whole tree as changed. Does nothing without a bus.
  void Emit(const char* path, const char* interface, const char* member) {
    if (!bus) return;
    if (DBusMessage* s = dbus_message_new_signal(path, interface, member)) {
      if (std::strcmp(member, "LayoutUpdated") == 0) {
        DBusMessageIter it;
        dbus_message_iter_init_append(s, &it);
        AppendUint(&it, revision);
        AppendInt(&it, 0);
      }
      dbus_connection_send(bus, s, nullptr);
      dbus_message_unref(s);
    }
  }

  // --- The item's properties --------------------------------------------------

  // Appends property `name` as a variant; false when the item has no such property.
  bool ItemProperty(DBusMessageIter* it, const std::string& name) {
    // Each branch opens a variant with the property's own signature inside it; the lambda covers
    // the plain string ones.
    DBusMessageIter v;
    auto text = [&](const std::string& s) {
      dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, "s", &v);
      AppendString(&v, s);
      dbus_message_iter_close_container(it, &v);
    };
    if (name == "Category") {
      text("ApplicationStatus");
    } else if (name == "Id") {
      text(id);
    } else if (name == "Title") {
      // Falls back to the item's id when the tooltip is empty.
      text(Title().empty() ? id : Title());
    } else if (name == "Status") {
      text(shown ? "Active" : "Passive");
    } else if (name == "IconName") {
      // Without a picture of its own the item shows the engine's icon.
      text(icon.pixels.empty() ? std::string("kirano") : std::string());
    } else if (name == "OverlayIconName" || name == "AttentionIconName" || name == "AttentionMovieName" ||
               name == "IconThemePath") {
      // Names a host may ask for that this item leaves blank. They are not in kItemProperties, so
      // GetAll leaves them out.
      text("");
    } else if (name == "WindowId") {
      dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, "i", &v);
      AppendInt(&v, 0);
      dbus_message_iter_close_container(it, &v);
    } else if (name == "IconPixmap" || name == "OverlayIconPixmap" || name == "AttentionIconPixmap") {
      dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, "a(iiay)", &v);
      // Only IconPixmap carries the picture; the overlay and attention pixmaps go out as an empty
      // array.
      AppendPixmaps(&v, name == "IconPixmap" ? icon : TrayIconSpec{});
      dbus_message_iter_close_container(it, &v);
    } else if (name == "ToolTip") {
      DBusMessageIter st;
      dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, "(sa(iiay)ss)", &v);
      // The struct is (icon name, pixmaps, title, body), and only the title is filled.
      dbus_message_iter_open_container(&v, DBUS_TYPE_STRUCT, nullptr, &st);
      AppendString(&st, "");
      AppendPixmaps(&st, TrayIconSpec{});
      AppendString(&st, Title());
      AppendString(&st, "");
      dbus_message_iter_close_container(&v, &st);
      dbus_message_iter_close_container(it, &v);
    } else if (name == "ItemIsMenu") {
      dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, "b", &v);
      // False: the item reports that it handles Activate itself.
      AppendBool(&v, false);
      dbus_message_iter_close_container(it, &v);
    } else if (name == "Menu") {
      dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, "o", &v);
      AppendObjectPath(&v, kMenuPath);
      dbus_message_iter_close_container(it, &v);
    } else {
      return false;
    }
    return true;
  }

  // Same contract as ItemProperty, for the menu object; the variant opened in each branch is
  // closed once at the end.
  bool MenuProperty(DBusMessageIter* it, const std::string& name) {
    DBusMessageIter v;
    if (name == "Version") {
      dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, "u", &v);
      // The dbusmenu protocol version this object reports.
      AppendUint(&v, 3);
    } else if (name == "TextDirection" || name == "Status") {
      dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, "s", &v);
      AppendString(&v, name == "Status" ? "normal" : "ltr");
    } else if (name == "IconThemePath") {
      DBusMessageIter a;
      dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, "as", &v);
      dbus_message_iter_open_container(&v, DBUS_TYPE_ARRAY, "s", &a);
      dbus_message_iter_close_container(&v, &a);
    } else {
      return false;
    }
    dbus_message_iter_close_container(it, &v);
    return true;
  }

  // The names GetAll reports, in order. Each one must be known to the matching Property function,
  // or its dict entry gets no value.
  static constexpr const char* kItemProperties[] = {"Category",  "Id",        "Title",    "Status",
                                                    "WindowId",  "IconName",  "IconPixmap", "ToolTip",
                                                    "ItemIsMenu", "Menu"};
  static constexpr const char* kMenuProperties[] = {"Version", "TextDirection", "Status", "IconThemePath"};

  // Answers Get, GetAll and every other Properties method for one object, with menu choosing the
  // table. Get with an unknown name returns an UnknownProperty error naming it, and any other
  // method, Set included, gets UnknownMethod. The message is reported as handled in every path
  // except a malformed Get.
  DBusHandlerResult Properties(DBusConnection* c, DBusMessage* m, bool menu) {
    const char* interface = nullptr;
    const char* name = nullptr;
    DBusMessage* reply = nullptr;
    if (dbus_message_is_method_call(m, kPropertiesInterface, "Get")) {
      // Get arguments that cannot be read are left to libdbus's default handling.
      if (!dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &name,
                                 DBUS_TYPE_INVALID))
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
      reply = dbus_message_new_method_return(m);
      DBusMessageIter it;
      dbus_message_iter_init_append(reply, &it);
      if (!(menu ? MenuProperty(&it, name) : ItemProperty(&it, name))) {
        dbus_message_unref(reply);
        reply = dbus_message_new_error(m, DBUS_ERROR_UNKNOWN_PROPERTY, name);
      }
    } else if (dbus_message_is_method_call(m, kPropertiesInterface, "GetAll")) {
      reply = dbus_message_new_method_return(m);
      DBusMessageIter it, array, entry;
      dbus_message_iter_init_append(reply, &it);
      dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{sv}", &array);
      auto add = [&](const char* p) {
        dbus_message_iter_open_container(&array, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
        AppendString(&entry, p);
        menu ? MenuProperty(&entry, p) : ItemProperty(&entry, p);
        dbus_message_iter_close_container(&array, &entry);
      };
      if (menu)
        for (const char* p : kMenuProperties) add(p);
      else
        for (const char* p : kItemProperties) add(p);
      dbus_message_iter_close_container(&it, &array);
    } else {
      reply = dbus_message_new_error(m, DBUS_ERROR_UNKNOWN_METHOD, "properties are read-only");
    }
    dbus_connection_send(c, reply, nullptr);
    dbus_message_unref(reply);
    return DBUS_HANDLER_RESULT_HANDLED;
  }

  static DBusHandlerResult Introspect(DBusConnection* c, DBusMessage* m) {
    DBusMessage* reply = dbus_message_new_method_return(m);
    DBusMessageIter it;
    dbus_message_iter_init_append(reply, &it);
    AppendString(&it, kIntrospection);
    dbus_connection_send(c, reply, nullptr);
    dbus_message_unref(reply);
    return DBUS_HANDLER_RESULT_HANDLED;
  }

  // Empty method return for calls whose only effect is queuing an event.
  static void Reply(DBusConnection* c, DBusMessage* m) {
    DBusMessage* reply = dbus_message_new_method_return(m);
    dbus_connection_send(c, reply, nullptr);
    dbus_message_unref(reply);
  }

  // Routes calls on the item path: Properties by interface whatever the method, then Introspect,
  // then the item's own methods. Activate and SecondaryActivate both queue kActivate, and
  // ContextMenu queues kContextMenu, each with the click position. Scroll is acknowledged and
  // dropped, and anything else is left unhandled.
  static DBusHandlerResult OnItem(DBusConnection* c, DBusMessage* m, void* data) {
    State& s = *static_cast<State*>(data);
    const char* interface = dbus_message_get_interface(m);
    if (interface && std::strcmp(interface, kPropertiesInterface) == 0) return s.Properties(c, m, false);
    if (dbus_message_is_method_call(m, kIntrospectable, "Introspect")) return Introspect(c, m);
    int32_t x = 0, y = 0;
    auto position = [&] {
      // Missing or wrongly typed coordinates become (0, 0).
      if (!dbus_message_get_args(m, nullptr, DBUS_TYPE_INT32, &x, DBUS_TYPE_INT32, &y, DBUS_TYPE_INVALID)) x = y = 0;
    };
    if (dbus_message_is_method_call(m, kItemInterface, "Activate") ||
        dbus_message_is_method_call(m, kItemInterface, "SecondaryActivate")) {
      position();
      s.events.push_back({TrayEvent::Kind::kActivate, x, y, 0});
    } else if (dbus_message_is_method_call(m, kItemInterface, "ContextMenu")) {
      position();
      s.events.push_back({TrayEvent::Kind::kContextMenu, x, y, 0});
    } else if (!dbus_message_is_method_call(m, kItemInterface, "Scroll")) {
      return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }
    Reply(c, m);
    return DBUS_HANDLER_RESULT_HANDLED;
  }

  // --- The menu ---------------------------------------------------------------

  bool Wanted(const std::vector<std::string>& names, const char* p) const {
    // An empty filter list means every property is wanted.
    if (names.empty()) return true;
    for (const auto& n : names)
      if (n == p) return true;
    return false;
  }

  // Writes the a{sv} property dict for one entry, filtered by names. The root (id 0) gets only
  // children-display, and separators get type and visible. Other entries get label, enabled and
  // visible, plus a checkmark toggle in state 1 when checked; unchecked entries send no toggle
  // properties.
  void EntryProperties(DBusMessageIter* it, int32_t id, const std::vector<std::string>& names) {
    DBusMessageIter array, entry, v;
    dbus_message_iter_open_container(it, DBUS_TYPE_ARRAY, "{sv}", &array);
    const MenuEntry& e = menu[static_cast<size_t>(id)];
    // value is taken by value, so decltype gives the plain type, and if constexpr picks the append
    // for std::string, bool or int32_t.
    auto put = [&](const char* key, const char* sig, auto value) {
      if (!Wanted(names, key)) return;
      dbus_message_iter_open_container(&array, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
      AppendString(&entry, key);
      dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, sig, &v);
      if constexpr (std::is_same_v<decltype(value), std::string>) {
        AppendString(&v, value);
      } else if constexpr (std::is_same_v<decltype(value), bool>) {
        AppendBool(&v, value);
      } else {
        AppendInt(&v, value);
      }
      dbus_message_iter_close_container(&entry, &v);
      dbus_message_iter_close_container(&array, &entry);
    };
    if (id != 0) {
      if (e.separator) {
        put("type", "s", std::string("separator"));
      } else {
        put("label", "s", e.label);
        put("enabled", "b", e.enabled);
        if (e.checked) {
          put("toggle-type", "s", std::string("checkmark"));
          put("toggle-state", "i", int32_t{1});
        }
      }
      put("visible", "b", true);
    }
    // Marks the root and every entry with children as submenus.
    if (id == 0 || e.submenu) put("children-display", "s", std::string("submenu"));
    dbus_message_iter_close_container(it, &array);
  }

  // Writes one (id, props, children) struct and recurses into the children, each wrapped in a
  // variant. A depth of -1 means unlimited, 0 means no children and n means n more levels; with
  // depth 1, the root's children are written with empty child arrays.
  void Layout(DBusMessageIter* it, int32_t id, int32_t depth, const std::vector<std::string>& names) {
    DBusMessageIter st, children, v;
    dbus_message_iter_open_container(it, DBUS_TYPE_STRUCT, nullptr, &st);
    AppendInt(&st, id);
    EntryProperties(&st, id, names);
    dbus_message_iter_open_container(&st, DBUS_TYPE_ARRAY, "v", &children);
    if (depth != 0) {
      for (int32_t child : menu[static_cast<size_t>(id)].children) {
        dbus_message_iter_open_container(&children, DBUS_TYPE_VARIANT, "(ia{sv}av)", &v);
        Layout(&v, child, depth < 0 ? -1 : depth - 1, names);
        dbus_message_iter_close_container(&children, &v);
      }
    }
    dbus_message_iter_close_container(&st, &children);
    dbus_message_iter_close_container(it, &st);
  }

  // Reads an array of strings at it without advancing it. Any other type gives an empty vector,
  // which Wanted treats as all names.
  static std::vector<std::string> ReadStrings(DBusMessageIter* it) {
    std::vector<std::string> out;
    if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_ARRAY) return out;
    DBusMessageIter a;
    dbus_message_iter_recurse(it, &a);
    while (dbus_message_iter_get_arg_type(&a) == DBUS_TYPE_STRING) {
      const char* s = nullptr;
      dbus_message_iter_get_basic(&a, &s);
      out.emplace_back(s ? s : "");
      dbus_message_iter_next(&a);
    }
    return out;
  }

  // Same as ReadStrings, but for int32 arrays.
  static std::vector<int32_t> ReadInts(DBusMessageIter* it) {
    std::vector<int32_t> out;
    if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_ARRAY) return out;
    DBusMessageIter a;
    dbus_message_iter_recurse(it, &a);
    while (dbus_message_iter_get_arg_type(&a) == DBUS_TYPE_INT32) {
      int32_t v = 0;
      dbus_message_iter_get_basic(&a, &v);
      out.push_back(v);
      dbus_message_iter_next(&a);
    }
    return out;
  }

  // Range check against the current flat menu, which SetMenu may have replaced since the host
  // fetched it.
  bool Valid(int32_t id) const { return id >= 0 && static_cast<size_t>(id) < menu.size(); }

  // A "clicked" event on an entry the user can choose.
  bool Clicked(int32_t id, const char* event) {
    // For an event other than a click, it only reports whether the id exists. A click on a valid
    // id returns true even when nothing is queued, because the root, disabled entries, submenus
    // and separators yield no command.
    if (!Valid(id) || !event || std::strcmp(event, "clicked") != 0) return Valid(id);
    const MenuEntry& e = menu[static_cast<size_t>(id)];
    if (id != 0 && e.enabled && !e.submenu && !e.separator)
      events.push_back({TrayEvent::Kind::kCommand, 0, 0, e.command});
    return true;
  }

  // Dispatches dbusmenu calls on the menu path. The reply is created up front and filled by the
  // chosen branch, and an unknown member drops it and leaves the message unhandled. Arguments are
  // read leniently: missing or wrongly typed ones keep their defaults, and only GetProperty
  // answers with an error.
  static DBusHandlerResult OnMenu(DBusConnection* c, DBusMessage* m, void* data) {
    State& s = *static_cast<State*>(data);
    const char* interface = dbus_message_get_interface(m);
    if (interface && std::strcmp(interface, kPropertiesInterface) == 0) return s.Properties(c, m, true);
    if (dbus_message_is_method_call(m, kIntrospectable, "Introspect")) return Introspect(c, m);
    if (!interface || std::strcmp(interface, kMenuInterface) != 0) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    DBusMessageIter in;
    // False when the call carries no arguments; the branches then use their defaults.
    const bool has_args = dbus_message_iter_init(m, &in);
    DBusMessage* reply = dbus_message_new_method_return(m);
    DBusMessageIter out;
    dbus_message_iter_init_append(reply, &out);
    // Reads an int32 and advances, or returns false and leaves in where it was.
    auto read_int = [&](int32_t* v) {
      if (dbus_message_iter_get_arg_type(&in) != DBUS_TYPE_INT32) return false;
      dbus_message_iter_get_basic(&in, v);
      dbus_message_iter_next(&in);
      return true;
    };
    const char* member = dbus_message_get_member(m);
    const std::string method = member ? member : "";
    if (method == "GetLayout") {
      int32_t parent = 0, depth = -1;
      // The default is the whole tree from the root. The && skips reading depth when parent is
      // missing.
      if (has_args) read_int(&parent) && read_int(&depth);
      const std::vector<std::string> names = has_args ? ReadStrings(&in) : std::vector<std::string>();
      // An unknown parent id falls back to the root instead of producing an error.
      if (!s.Valid(parent)) parent = 0;
      AppendUint(&out, s.revision);
      s.Layout(&out, parent, depth, names);
    } else if (method == "GetGroupProperties") {
      std::vector<int32_t> ids = has_args ? ReadInts(&in) : std::vector<int32_t>();
      // ReadInts does not advance in, so the id array is stepped past here before the names are
      // read.
      if (has_args) dbus_message_iter_next(&in);
      const std::vector<std::string> names = has_args ? ReadStrings(&in) : std::vector<std::string>();
      // An empty id list asks for every entry, from 0 through menu.size()-1.
      if (ids.empty())
        for (size_t i = 0; i < s.menu.size(); ++i) ids.push_back(static_cast<int32_t>(i));
      DBusMessageIter array, st;
      dbus_message_iter_open_container(&out, DBUS_TYPE_ARRAY, "(ia{sv})", &array);
      for (int32_t id : ids) {
        // Unknown ids are skipped without an error.
        if (!s.Valid(id)) continue;
        dbus_message_iter_open_container(&array, DBUS_TYPE_STRUCT, nullptr, &st);
        AppendInt(&st, id);
        s.EntryProperties(&st, id, names);
        dbus_message_iter_close_container(&array, &st);
      }
      dbus_message_iter_close_container(&out, &array);
    } else if (method == "GetProperty") {
      int32_t id = 0;
      const char* name = nullptr;
      // Both an id and a string name are needed; otherwise an InvalidArgs error replaces the
      // reply.
      if (has_args && read_int(&id) && dbus_message_iter_get_arg_type(&in) == DBUS_TYPE_STRING)
        dbus_message_iter_get_basic(&in, &name);
      if (!s.Valid(id) || !name) {
        dbus_message_unref(reply);
        reply = dbus_message_new_error(m, DBUS_ERROR_INVALID_ARGS, "no such entry");
      } else {
        // One property: the entry's table with only that name, unpacked.
        DBusMessageIter v;
        const MenuEntry& e = s.menu[static_cast<size_t>(id)];
        const std::string n = name;
        if (n == "label") {
          dbus_message_iter_open_container(&out, DBUS_TYPE_VARIANT, "s", &v);
          AppendString(&v, e.label);
        } else if (n == "enabled" || n == "visible") {
          dbus_message_iter_open_container(&out, DBUS_TYPE_VARIANT, "b", &v);
          // visible is always true, and enabled reports the entry's own flag. Any other name gives
          // an empty string.
          AppendBool(&v, n == "visible" || e.enabled);
        } else {
          dbus_message_iter_open_container(&out, DBUS_TYPE_VARIANT, "s", &v);
          AppendString(&v, "");
        }
        dbus_message_iter_close_container(&out, &v);
      }
    } else if (method == "Event") {
      int32_t id = 0;
      const char* event = nullptr;
      if (has_args && read_int(&id) && dbus_message_iter_get_arg_type(&in) == DBUS_TYPE_STRING)
        dbus_message_iter_get_basic(&in, &event);
      // The result is ignored, and Event replies empty whatever happened.
      s.Clicked(id, event);
    } else if (method == "EventGroup") {
      // Collects the ids that Clicked rejects, meaning ids outside the menu. A struct without an
      // int keeps id -1 and so is reported as -1.
      std::vector<int32_t> errors;
      if (has_args && dbus_message_iter_get_arg_type(&in) == DBUS_TYPE_ARRAY) {
        DBusMessageIter a, st;
        dbus_message_iter_recurse(&in, &a);
        while (dbus_message_iter_get_arg_type(&a) == DBUS_TYPE_STRUCT) {
          dbus_message_iter_recurse(&a, &st);
          int32_t id = -1;
          const char* event = nullptr;
          if (dbus_message_iter_get_arg_type(&st) == DBUS_TYPE_INT32) dbus_message_iter_get_basic(&st, &id);
          dbus_message_iter_next(&st);
          if (dbus_message_iter_get_arg_type(&st) == DBUS_TYPE_STRING) dbus_message_iter_get_basic(&st, &event);
          if (!s.Clicked(id, event)) errors.push_back(id);
          dbus_message_iter_next(&a);
        }
      }
      DBusMessageIter array;
      dbus_message_iter_open_container(&out, DBUS_TYPE_ARRAY, "i", &array);
      for (int32_t id : errors) AppendInt(&array, id);
      dbus_message_iter_close_container(&out, &array);
    } else if (method == "AboutToShow") {
      // Reports that no layout update is needed before the menu opens.
      AppendBool(&out, false);
    } else if (method == "AboutToShowGroup") {
      DBusMessageIter a1, a2;
      // Two empty arrays: no entries need updating and no ids are reported as unknown.
      dbus_message_iter_open_container(&out, DBUS_TYPE_ARRAY, "i", &a1);
      dbus_message_iter_close_container(&out, &a1);
      dbus_message_iter_open_container(&out, DBUS_TYPE_ARRAY, "i", &a2);
      dbus_message_iter_close_container(&out, &a2);
    } else {
      dbus_message_unref(reply);
      return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }
    dbus_connection_send(c, reply, nullptr);
    dbus_message_unref(reply);
    return DBUS_HANDLER_RESULT_HANDLED;
  }

  // Follows the watcher's bus name. When the name gains an owner while the item is shown, it
  // registers again; when the name loses its owner, it clears registered so the next Show
  // registers. It returns not-yet-handled so the signal still reaches libdbus's other handlers.
  static DBusHandlerResult OnSignal(DBusConnection*, DBusMessage* m, void* data) {
    State& s = *static_cast<State*>(data);
    if (!dbus_message_is_signal(m, "org.freedesktop.DBus", "NameOwnerChanged"))
      return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
    if (dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &old_owner, DBUS_TYPE_STRING,
                              &new_owner, DBUS_TYPE_INVALID) &&
        name && std::strcmp(name, kWatcherName) == 0) {
      if (new_owner && *new_owner && s.shown) {
        s.Register();
      } else if (!new_owner || !*new_owner) {
        s.registered = false;
      }
    }
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  }
};

// Only stores the address and id; the bus is joined by the first Show.
SniTray::SniTray(std::string bus_address, std::string id) : state_(std::make_unique<State>()) {
  state_->address = std::move(bus_address);
  state_->id = std::move(id);
}

SniTray::~SniTray() = default;

const std::string& SniTray::service_name() const { return state_->service; }
bool SniTray::registered() const { return state_->registered; }

// Stores the icon, marks the item shown and connects if needed. The first Show, or any Show while
// unregistered, registers with the watcher, and later ones signal hosts to reread the icon,
// tooltip and title. NewStatus is sent either way. Returns registered, so the result is false both
// with no bus and with no watcher.
bool SniTray::Show(const TrayIconSpec& icon) {
  State& s = *state_;
  const bool first = !s.shown;
  s.icon = icon;
  s.shown = true;
  if (!s.Connect()) return false;
  if (first || !s.registered) {
    s.Register();
  } else {
    s.Emit(kItemPath, kItemInterface, "NewIcon");
    s.Emit(kItemPath, kItemInterface, "NewToolTip");
    s.Emit(kItemPath, kItemInterface, "NewTitle");
  }
  s.Emit(kItemPath, kItemInterface, "NewStatus");
  if (s.bus) dbus_connection_flush(s.bus);
  return s.registered;
}

void SniTray::Remove() {
  State& s = *state_;
  // Does nothing unless the item is shown.
  if (!s.shown) return;
  s.shown = false;
  if (!s.bus) return;
  // Hosts drop an item whose bus name goes away.
  DBusError err;
  dbus_error_init(&err);
  // Releasing and then requesting the name again makes hosts drop the item while it keeps the same
  // name.
  dbus_bus_release_name(s.bus, s.service.c_str(), &err);
  dbus_error_free(&err);
  dbus_connection_flush(s.bus);
  // The next Show publishes the item again under its name.
  dbus_bus_request_name(s.bus, s.service.c_str(), DBUS_NAME_FLAG_DO_NOT_QUEUE, &err);
  dbus_error_free(&err);
  // Makes the next Show register again.
  s.registered = false;
}

// Replaces the whole tree: it resets to the root alone, flattens the items under it, bumps the
// revision and sends LayoutUpdated. It works without a bus too, and hosts see the new menu when
// they next fetch it.
void SniTray::SetMenu(const std::vector<TrayMenuItem>& items) {
  State& s = *state_;
  s.menu.assign(1, MenuEntry{});
  Flatten(items, 0, &s.menu);
  ++s.revision;
  s.Emit(kMenuPath, kMenuInterface, "LayoutUpdated");
  if (s.bus) dbus_connection_flush(s.bus);
}

// The only place incoming bus traffic is processed: one non-blocking read and write, then dispatch
// until nothing is left, which runs the callbacks above. Events they queue, plus any queued
// earlier, are appended to out in order and then cleared. Without a bus it only drains the queue.
void SniTray::Poll(std::vector<TrayEvent>* out) {
  State& s = *state_;
  if (s.bus) {
    dbus_connection_read_write(s.bus, 0);
    while (dbus_connection_dispatch(s.bus) == DBUS_DISPATCH_DATA_REMAINS) {
    }
  }
  out->insert(out->end(), s.events.begin(), s.events.end());
  s.events.clear();
}

}  // namespace kr::platform
