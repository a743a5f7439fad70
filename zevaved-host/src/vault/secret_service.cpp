// The session keyring through the Secret Service (libsecret). Every operation
// opens its own service proxy inside a private main context, so no proxy is
// shared between host threads and no queued signal outlives the operation.
// The store never prompts: a locked collection or item fails at once, and any
// prompt the service still asks for is dismissed and reported as locked.
#include <dlfcn.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <sys/stat.h>

#include "zevaved_contracts/text.h"
#include "zevaved_host/vault.h"

namespace zevaved_host::vault::secret_service {

namespace {

using credentials::VaultError;
using Kind = VaultError::Kind;

constexpr const char* kBusName = "org.freedesktop.secrets";
constexpr const char* kContentType = "application/octet-stream";
// Calls to the bus itself (who owns a name) answer at once or never.
constexpr int kBusCallTimeoutMs = 5000;

// The generic-password schema the desktop's own tools use, so that an item
// is found by its attributes alone (`secret-tool lookup service ... account
// credential`).
const SecretSchema kSchema = {
    "org.freedesktop.Secret.Generic",
    SECRET_SCHEMA_NONE,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// libsecret and the GLib libraries under it are loaded the first time the
// keyring is used: linked, they would be loaded at every start of the
// program, a few milliseconds of every command, most of which never touch
// the keyring. Every call below goes through these entry points.
// clang-format off
#define ZV_KEYRING_CALLS(X) \
  X(g_clear_error) X(g_dbus_address_escape_value) X(g_dbus_connection_call_sync) \
  X(g_dbus_connection_close_sync) X(g_dbus_connection_new_for_address_sync) \
  X(g_dbus_connection_set_exit_on_close) X(g_dbus_error_is_remote_error) X(g_dbus_error_quark) \
  X(g_dbus_error_strip_remote_error) X(g_dbus_proxy_call) X(g_dbus_proxy_get_connection) \
  X(g_error_free) X(g_free) X(g_hash_table_insert) X(g_hash_table_new) X(g_hash_table_unref) \
  X(g_intern_static_string) X(g_list_free_full) X(g_main_context_iteration) X(g_main_context_new) \
  X(g_main_context_pop_thread_default) X(g_main_context_push_thread_default) \
  X(g_main_context_unref) X(g_object_unref) X(g_quark_from_static_string) X(g_set_error_literal) \
  X(g_str_equal) X(g_str_hash) X(g_task_new) X(g_task_propagate_pointer) X(g_task_return_new_error) \
  X(g_type_register_static_simple) X(g_variant_get) X(g_variant_new) X(g_variant_unref) \
  X(secret_collection_for_alias_sync) X(secret_collection_get_locked) \
  X(secret_collection_search_sync) X(secret_error_get_quark) X(secret_item_create_sync) \
  X(secret_item_delete_sync) X(secret_item_get_locked) X(secret_item_get_secret) \
  X(secret_item_load_secret_sync) X(secret_service_get_type) X(secret_service_open_sync) \
  X(secret_value_get) X(secret_value_new) X(secret_value_unref)
// clang-format on

struct KeyringCalls {
#define ZV_KEYRING_ENTRY(name) decltype(&::name) name;
  ZV_KEYRING_CALLS(ZV_KEYRING_ENTRY)
#undef ZV_KEYRING_ENTRY
};

constexpr const char* kKeyringLibrary = "libsecret-1.so.0";

// Loads the library once and keeps it for the life of the process; nothing
// when it or one of its entry points is missing.
std::optional<KeyringCalls> load_keyring_calls() {
  void* library = ::dlopen(kKeyringLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!library) return std::nullopt;
  KeyringCalls calls{};
  bool found = true;
#define ZV_KEYRING_LOOK_UP(name) \
  found = found && (calls.name = reinterpret_cast<decltype(calls.name)>(::dlsym(library, #name))) != nullptr;
  ZV_KEYRING_CALLS(ZV_KEYRING_LOOK_UP)
#undef ZV_KEYRING_LOOK_UP
  if (!found) return std::nullopt;
  return calls;
}

const std::optional<KeyringCalls>& loaded_keyring_calls() {
  static const std::optional<KeyringCalls> loaded = load_keyring_calls();
  return loaded;
}

// Only reached once loaded_keyring_calls() answered: each operation asks it
// first.
const KeyringCalls& calls() { return *loaded_keyring_calls(); }

GQuark prompt_refused_quark() { return calls().g_quark_from_static_string("zevaved-secret-prompt-refused"); }

// --- A Secret Service proxy that refuses every prompt. ---

struct QuietService {
  SecretService parent;
};
struct QuietServiceClass {
  SecretServiceClass parent_class;
};

void dismiss(SecretPrompt* prompt) {
  calls().g_dbus_proxy_call(reinterpret_cast<GDBusProxy*>(prompt), "Dismiss", nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                            nullptr, nullptr, nullptr);
}

GVariant* refuse_prompt_sync(SecretService*, SecretPrompt* prompt, GCancellable*, const GVariantType*,
                             GError** error) {
  dismiss(prompt);
  calls().g_set_error_literal(error, prompt_refused_quark(), 1, "prompt refused");
  return nullptr;
}

void refuse_prompt_async(SecretService* self, SecretPrompt* prompt, const GVariantType*, GCancellable*,
                         GAsyncReadyCallback callback, gpointer user_data) {
  dismiss(prompt);
  GTask* task = calls().g_task_new(self, nullptr, callback, user_data);
  calls().g_task_return_new_error(task, prompt_refused_quark(), 1, "prompt refused");
  calls().g_object_unref(task);
}

GVariant* refuse_prompt_finish(SecretService*, GAsyncResult* result, GError** error) {
  return static_cast<GVariant*>(calls().g_task_propagate_pointer(reinterpret_cast<GTask*>(result), error));
}

void quiet_service_class_init(gpointer klass, gpointer) {
  auto* service_class = static_cast<SecretServiceClass*>(klass);
  service_class->prompt_sync = refuse_prompt_sync;
  service_class->prompt_async = refuse_prompt_async;
  service_class->prompt_finish = refuse_prompt_finish;
}

GType quiet_service_type() {
  static const GType type = calls().g_type_register_static_simple(
      calls().secret_service_get_type(), calls().g_intern_static_string("QuietService"), sizeof(QuietServiceClass),
      quiet_service_class_init, sizeof(QuietService), nullptr, static_cast<GTypeFlags>(0));
  return type;
}

// --- Owned GLib values. ---

struct ObjectUnref {
  void operator()(gpointer p) const { calls().g_object_unref(p); }
};
template <class T>
using Owned = std::unique_ptr<T, ObjectUnref>;

struct ErrorFree {
  void operator()(GError* e) const { calls().g_error_free(e); }
};
using OwnedError = std::unique_ptr<GError, ErrorFree>;

struct ItemList {
  GList* items = nullptr;
  ~ItemList() { calls().g_list_free_full(items, calls().g_object_unref); }
};

struct Attributes {
  GHashTable* table;
  explicit Attributes(const std::string& service)
      : table(calls().g_hash_table_new(calls().g_str_hash, calls().g_str_equal)) {
    calls().g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    calls().g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(ACCOUNT.data()));
  }
  ~Attributes() { calls().g_hash_table_unref(table); }
};

VaultError absent() { return {Kind::Absent, std::string(ABSENT_TEXT)}; }
VaultError locked() { return {Kind::Locked, std::string(LOCKED_TEXT)}; }

VaultError from_gerror(GError* raw) {
  OwnedError error(raw);
  if (!error) return {Kind::Failed, zevaved_contracts::fill(FAILED_TEXT, {"unknown error"})};
  if (error->domain == prompt_refused_quark()) return locked();
  if (error->domain == calls().secret_error_get_quark() && error->code == SECRET_ERROR_IS_LOCKED) return locked();
  if (error->domain == calls().g_dbus_error_quark() &&
      (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER))
    return absent();
  if (calls().g_dbus_error_is_remote_error(error.get())) calls().g_dbus_error_strip_remote_error(error.get());
  return {Kind::Failed, zevaved_contracts::fill(FAILED_TEXT, {error->message ? error->message : "unknown error"})};
}

// The session bus address: DBUS_SESSION_BUS_ADDRESS, else the bus socket in
// the user's runtime folder. No autolaunch: a session without a bus has no
// Secret Service.
std::optional<std::string> session_bus_address() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return address;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || runtime[0] != '/') return std::nullopt;
  const std::string socket = std::string(runtime) + "/bus";
  struct stat st;
  if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
  gchar* escaped = calls().g_dbus_address_escape_value(socket.c_str());
  std::string out = std::string("unix:path=") + escaped;
  calls().g_free(escaped);
  return out;
}

bool name_has_owner(GDBusConnection* connection, const char* name) {
  GVariant* reply = calls().g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      calls().g_variant_new("(s)", name), reinterpret_cast<const GVariantType*>("(b)"), G_DBUS_CALL_FLAGS_NONE,
      kBusCallTimeoutMs, nullptr, nullptr);
  if (!reply) return false;
  gboolean owned = FALSE;
  calls().g_variant_get(reply, "(b)", &owned);
  calls().g_variant_unref(reply);
  return owned;
}

// Whether a bus answers in this session and somebody serves the Secret
// Service name on it. Asked over a private connection, so that a session
// without a bus never reaches the shared connection (which would try to
// launch a bus) and nobody is started through activation (a daemon started
// that way could only prompt).
bool service_answers() {
  const auto address = session_bus_address();
  if (!address) return false;
  GError* error = nullptr;
  Owned<GDBusConnection> connection(calls().g_dbus_connection_new_for_address_sync(
      address->c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error));
  if (!connection) {
    calls().g_clear_error(&error);
    return false;
  }
  const bool owned = name_has_owner(connection.get(), kBusName);
  calls().g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
  return owned;
}

// One operation's service proxy and default collection, made inside a
// private main context that is dropped with them.
class Session {
 public:
  Session() : context_(calls().g_main_context_new()) { calls().g_main_context_push_thread_default(context_); }
  ~Session() {
    collection_.reset();
    service_.reset();
    while (calls().g_main_context_iteration(context_, FALSE)) {
    }
    calls().g_main_context_pop_thread_default(context_);
    calls().g_main_context_unref(context_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Finds the default collection, refusing a locked one.
  std::expected<void, VaultError> open() {
    if (!service_answers()) return std::unexpected(absent());
    GError* error = nullptr;
    SecretService* service =
        calls().secret_service_open_sync(quiet_service_type(), nullptr, SECRET_SERVICE_NONE, nullptr, &error);
    if (!service) return std::unexpected(from_gerror(error));
    service_.reset(service);
    // The shared session connection must not end the host if the bus goes.
    calls().g_dbus_connection_set_exit_on_close(
        calls().g_dbus_proxy_get_connection(reinterpret_cast<GDBusProxy*>(service)), FALSE);
    SecretCollection* collection = calls().secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                            SECRET_COLLECTION_NONE, nullptr, &error);
    if (!collection) {
      if (error) return std::unexpected(from_gerror(error));
      return std::unexpected(VaultError{Kind::Unavailable, std::string(NO_DEFAULT_TEXT)});
    }
    collection_.reset(collection);
    if (calls().secret_collection_get_locked(collection)) return std::unexpected(locked());
    return {};
  }

  // The collection's items of the service, none locked.
  std::expected<void, VaultError> find(const std::string& item_service, ItemList& out) {
    Attributes attributes(item_service);
    GError* error = nullptr;
    out.items = calls().secret_collection_search_sync(collection_.get(), &kSchema, attributes.table, SECRET_SEARCH_ALL,
                                                      nullptr, &error);
    if (error) return std::unexpected(from_gerror(error));
    for (GList* l = out.items; l; l = l->next)
      if (calls().secret_item_get_locked(static_cast<SecretItem*>(l->data))) return std::unexpected(locked());
    return {};
  }

  SecretCollection* collection() const { return collection_.get(); }

 private:
  GMainContext* context_;
  Owned<SecretService> service_;
  Owned<SecretCollection> collection_;
};

bool reachable() { return loaded_keyring_calls() && session_bus_address(); }

}  // namespace

// Each operation below first looks for the library and a session bus:
// without them there is no service to ask, and the answer comes before a
// main context is made for nothing (the host asks on every request while no
// account is stored). A machine without libsecret has no keyring, as one
// whose session has no Secret Service.
Keyring::Keyring(std::string item_service, std::string item_label)
    : item_service_(std::move(item_service)), item_label_(std::move(item_label)) {}

std::expected<std::optional<std::string>, VaultError> Keyring::load() {
  if (!reachable()) return std::unexpected(absent());
  Session session;
  if (auto opened = session.open(); !opened) return std::unexpected(opened.error());
  ItemList found;
  if (auto r = session.find(item_service_, found); !r) return std::unexpected(r.error());
  if (!found.items) return std::optional<std::string>();
  auto* item = static_cast<SecretItem*>(found.items->data);
  GError* error = nullptr;
  if (!calls().secret_item_load_secret_sync(item, nullptr, &error)) return std::unexpected(from_gerror(error));
  SecretValue* value = calls().secret_item_get_secret(item);
  if (!value) return std::unexpected(locked());
  gsize size = 0;
  const gchar* bytes = calls().secret_value_get(value, &size);
  std::optional<std::string> out(std::in_place, bytes, size);
  calls().secret_value_unref(value);
  return out;
}

std::expected<void, VaultError> Keyring::save(std::string_view bytes) {
  if (!reachable()) return std::unexpected(absent());
  Session session;
  if (auto opened = session.open(); !opened) return std::unexpected(opened.error());
  {
    // A locked item of this service would be replaced only after a prompt.
    ItemList found;
    if (auto r = session.find(item_service_, found); !r) return std::unexpected(r.error());
  }
  Attributes attributes(item_service_);
  SecretValue* value = calls().secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), kContentType);
  GError* error = nullptr;
  SecretItem* item =
      calls().secret_item_create_sync(session.collection(), &kSchema, attributes.table, item_label_.c_str(), value,
                                      SECRET_ITEM_CREATE_REPLACE, nullptr, &error);
  calls().secret_value_unref(value);
  if (!item) return std::unexpected(from_gerror(error));
  calls().g_object_unref(item);
  return {};
}

std::expected<void, VaultError> Keyring::clear() {
  if (!reachable()) return std::unexpected(absent());
  Session session;
  if (auto opened = session.open(); !opened) return std::unexpected(opened.error());
  ItemList found;
  if (auto r = session.find(item_service_, found); !r) return std::unexpected(r.error());
  for (GList* l = found.items; l; l = l->next) {
    GError* error = nullptr;
    if (!calls().secret_item_delete_sync(static_cast<SecretItem*>(l->data), nullptr, &error))
      return std::unexpected(from_gerror(error));
  }
  return {};
}

}  // namespace zevaved_host::vault::secret_service

#undef ZV_KEYRING_CALLS
