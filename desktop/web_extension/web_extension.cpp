// The web-process half of the page bridge: installs the page interface into the pages of the packaged origin,
// sends their calls to the program and hands answers and events back to the page. Runs on the web process's
// main thread only.
#include <dlfcn.h>
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <malloc.h>
#include <unistd.h>
#include <JavaScriptCore/JSBase.h>
#include <webkit2/webkit-web-extension.h>

#include "desktop/glib_ptr.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

extern const char* const ipc_shim;
extern const std::size_t ipc_shim_size;

namespace {

using desktop::GBytesPtr;
using desktop::GMallocPtr;
using desktop::GObjectPtr;

constexpr std::size_t kLargeMessage = 32 * 1024;

std::string g_origin;
WebKitWebExtension* g_extension = nullptr;
std::map<guint64, std::string> g_labels;
std::map<guint64, JSCValue*> g_dispatchers;  // page id -> the shim's dispatcher of the current document
guint64 g_next_call = 1;

bool is_packaged(const char* uri) {
  return uri != nullptr && std::strncmp(uri, g_origin.c_str(), g_origin.size()) == 0 && uri[g_origin.size()] == '/';
}

// Copies `size` bytes into a new memfd sealed against any change, so the program can map it and read it while it
// works without a copy of its own; -1 on failure.
int bytes_to_memfd(const std::uint8_t* data, std::size_t size) {
  int fd = memfd_create("desktop-bytes", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    ::close(fd);
    return -1;
  }
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return -1;
    }
    done += static_cast<std::size_t>(n);
  }
  if (fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

gdouble native_send(const char* command, const char* args, gpointer data) {
  guint64 page_id = *static_cast<guint64*>(data);
  guint64 id = g_next_call++;
  WebKitWebPage* page = webkit_web_extension_get_page(g_extension, page_id);
  if (page == nullptr || command == nullptr) return static_cast<gdouble>(id);
  if (args == nullptr) args = "{}";
  std::size_t size = std::strlen(args);
  WebKitUserMessage* message = nullptr;
  // The terminating NUL goes along.
  int fd = size >= kLargeMessage ? bytes_to_memfd(reinterpret_cast<const std::uint8_t*>(args), size + 1) : -1;
  if (fd >= 0) {
    const GObjectPtr<GUnixFDList> list(g_unix_fd_list_new_from_array(&fd, 1));
    message = webkit_user_message_new_with_fd_list(
        "desktop.invoke-fd", g_variant_new("(tsht)", id, command, 0, static_cast<guint64>(size)), list.get());
  } else {
    message = webkit_user_message_new("desktop.invoke", g_variant_new("(tss)", id, command, args));
  }
  webkit_web_page_send_message_to_view(page, message, nullptr, nullptr, nullptr);
  return static_cast<gdouble>(id);
}

// The bytes of a typed array or an ArrayBuffer, as the script engine holds them; false for any other value.
bool buffer_bytes(JSCValue* value, const std::uint8_t** data, std::size_t* size) {
  gsize length = 0;
  void* bytes = nullptr;
  if (jsc_value_is_typed_array(value)) {
    bytes = jsc_value_typed_array_get_data(value, nullptr);  // the view's offset is already applied
    length = jsc_value_typed_array_get_size(value);
  } else if (jsc_value_is_array_buffer(value)) {
    bytes = jsc_value_array_buffer_get_data(value, &length);
  } else {
    return false;
  }
  if (bytes == nullptr && length > 0) return false;
  *data = static_cast<const std::uint8_t*>(bytes);
  *size = length;
  return true;
}

// send with a buffer beside the arguments: the bytes are copied once, straight from the script engine's memory
// into shared memory that goes with the message. Answers the call id, or 0 when nothing was sent (no page, a
// value that is no buffer, no shared memory to be had).
gdouble native_send_bytes(const char* command, const char* args, JSCValue* buffer, gpointer data) {
  guint64 page_id = *static_cast<guint64*>(data);
  WebKitWebPage* page = webkit_web_extension_get_page(g_extension, page_id);
  if (page == nullptr || command == nullptr || buffer == nullptr) return 0;
  const std::uint8_t* bytes = nullptr;
  std::size_t size = 0;
  if (!buffer_bytes(buffer, &bytes, &size)) return 0;
  int fd = bytes_to_memfd(bytes, size);
  if (fd < 0) return 0;
  guint64 id = g_next_call++;
  const GObjectPtr<GUnixFDList> list(g_unix_fd_list_new_from_array(&fd, 1));
  WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
      "desktop.invoke-bytes",
      g_variant_new("(tssht)", id, command, args == nullptr ? "{}" : args, 0, static_cast<guint64>(size)), list.get());
  webkit_web_page_send_message_to_view(page, message, nullptr, nullptr, nullptr);
  return static_cast<gdouble>(id);
}

char* native_label(gpointer data) {
  guint64 page_id = *static_cast<guint64*>(data);
  auto it = g_labels.find(page_id);
  return g_strdup(it == g_labels.end() ? "" : it->second.c_str());
}

void forget_dispatcher(guint64 page_id) {
  auto it = g_dispatchers.find(page_id);
  if (it == g_dispatchers.end()) return;
  g_object_unref(it->second);
  g_dispatchers.erase(it);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  guint64 page_id = webkit_web_page_get_id(page);
  forget_dispatcher(page_id);
  if (!is_packaged(webkit_frame_get_uri(frame))) return;  // pages of any other origin get no interface
  const GObjectPtr<JSCContext> context(webkit_frame_get_js_context_for_script_world(frame, world));
  const GObjectPtr<JSCValue> install(jsc_context_evaluate(context.get(), ipc_shim, static_cast<gssize>(ipc_shim_size)));
  const GObjectPtr<JSCValue> native(jsc_value_new_object(context.get(), nullptr, nullptr));
  // Each function owns its copy of the page id and frees it with g_free.
  auto* send_id = g_new(guint64, 1);
  *send_id = page_id;
  const GObjectPtr<JSCValue> send(jsc_value_new_function(context.get(), "send", G_CALLBACK(native_send), send_id,
                                                         g_free, G_TYPE_DOUBLE, 2, G_TYPE_STRING, G_TYPE_STRING));
  auto* send_bytes_id = g_new(guint64, 1);
  *send_bytes_id = page_id;
  const GObjectPtr<JSCValue> send_bytes(
      jsc_value_new_function(context.get(), "sendBytes", G_CALLBACK(native_send_bytes), send_bytes_id, g_free,
                             G_TYPE_DOUBLE, 3, G_TYPE_STRING, G_TYPE_STRING, JSC_TYPE_VALUE));
  auto* label_id = g_new(guint64, 1);
  *label_id = page_id;
  const GObjectPtr<JSCValue> label(
      jsc_value_new_function(context.get(), "label", G_CALLBACK(native_label), label_id, g_free, G_TYPE_STRING, 0));
  jsc_value_object_set_property(native.get(), "send", send.get());
  jsc_value_object_set_property(native.get(), "sendBytes", send_bytes.get());
  jsc_value_object_set_property(native.get(), "label", label.get());
  const GObjectPtr<JSCValue> dispatcher(
      jsc_value_function_call(install.get(), JSC_TYPE_VALUE, native.get(), G_TYPE_NONE));
  if (JSCException* exception = jsc_context_get_exception(context.get())) {
    g_warning("page interface failed: %s", jsc_exception_get_message(exception));
    jsc_context_clear_exception(context.get());
  } else if (dispatcher && jsc_value_is_object(dispatcher.get())) {
    g_dispatchers[page_id] = JSC_VALUE(g_object_ref(dispatcher.get()));
  }
}

// A JSON string whose body is plain printable ASCII needs no parse: the page gets the bytes as they are.
JSCValue* plain_string_value(JSCContext* context, const char* text, std::size_t size) {
  if (size < 2 || text[0] != '"' || text[size - 1] != '"') return nullptr;
  for (std::size_t i = 1; i + 1 < size; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') return nullptr;
  }
  const GBytesPtr bytes(g_bytes_new_static(text + 1, size - 2));
  return jsc_value_new_string_from_bytes(context, bytes.get());
}

// Hands one answer to the page: `text` is the JSON of the value, `size` bytes, NUL-terminated.
void settle(guint64 page_id, guint64 id, bool ok, const char* text, std::size_t size) {
  auto it = g_dispatchers.find(page_id);
  if (it == g_dispatchers.end()) return;
  JSCValue* dispatcher = it->second;
  JSCContext* context = jsc_value_get_context(dispatcher);
  GObjectPtr<JSCValue> value(plain_string_value(context, text, size));
  if (!value) value.reset(jsc_value_new_from_json(context, text));
  if (!value || jsc_context_get_exception(context) != nullptr) {
    jsc_context_clear_exception(context);
    value.reset(jsc_value_new_string(context, "invalid answer"));
    ok = false;
  }
  const GObjectPtr<JSCValue> result(
      jsc_value_object_invoke_method(dispatcher, "settle", G_TYPE_DOUBLE, static_cast<gdouble>(id), G_TYPE_BOOLEAN,
                                     ok ? TRUE : FALSE, JSC_TYPE_VALUE, value.get(), G_TYPE_NONE));
}

constexpr const char* kUnreadable = "\"answer unreadable\"";

void settle_from_fd(guint64 page_id, guint64 id, bool ok, int fd, guint64 size) {
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || static_cast<guint64>(st.st_size) < size + 1) {
    settle(page_id, id, false, kUnreadable, std::strlen(kUnreadable));
    return;
  }
  void* map = mmap(nullptr, size + 1, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) {
    settle(page_id, id, false, kUnreadable, std::strlen(kUnreadable));
    return;
  }
  const char* text = static_cast<const char*>(map);
  if (text[size] == '\0') {
    settle(page_id, id, ok, text, size);
  } else {
    settle(page_id, id, false, kUnreadable, std::strlen(kUnreadable));
  }
  munmap(map, size + 1);
}

// Reads `size` bytes of an fd into `out`; false when they are not all there.
bool read_all(int fd, std::uint8_t* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// An answer of a JSON object with a buffer: the page gets the object with the buffer as its member "bytes". The
// buffer is the script engine's own (it refuses memory from outside its cage): the bytes are read into it once.
void settle_with_bytes(guint64 page_id, guint64 id, const char* text, int fd, guint64 size) {
  auto it = g_dispatchers.find(page_id);
  if (it == g_dispatchers.end()) return;
  JSCContext* context = jsc_value_get_context(it->second);
  GObjectPtr<JSCValue> value(jsc_value_new_from_json(context, text));
  GObjectPtr<JSCValue> buffer;
  bool ok = fd >= 0 && value && jsc_context_get_exception(context) == nullptr && jsc_value_is_object(value.get());
  if (ok) {
    const GObjectPtr<JSCValue> global(jsc_context_get_global_object(context));
    const GObjectPtr<JSCValue> constructor(jsc_value_object_get_property(global.get(), "ArrayBuffer"));
    buffer.reset(jsc_value_constructor_call(constructor.get(), G_TYPE_DOUBLE, static_cast<gdouble>(size), G_TYPE_NONE));
    gsize length = 0;
    void* data = buffer && jsc_value_is_array_buffer(buffer.get())
                     ? jsc_value_array_buffer_get_data(buffer.get(), &length)
                     : nullptr;
    ok = jsc_context_get_exception(context) == nullptr && length == size &&
         (size == 0 || (data != nullptr && read_all(fd, static_cast<std::uint8_t*>(data), length)));
  }
  if (!ok) {
    jsc_context_clear_exception(context);
    settle(page_id, id, false, kUnreadable, std::strlen(kUnreadable));
    return;
  }
  jsc_value_object_set_property(value.get(), "bytes", buffer.get());
  const GObjectPtr<JSCValue> result(jsc_value_object_invoke_method(it->second, "settle", G_TYPE_DOUBLE,
                                                                   static_cast<gdouble>(id), G_TYPE_BOOLEAN, TRUE,
                                                                   JSC_TYPE_VALUE, value.get(), G_TYPE_NONE));
}

void send_event(guint64 page_id, const char* name, const char* payload) {
  auto it = g_dispatchers.find(page_id);
  if (it == g_dispatchers.end()) return;
  JSCContext* context = jsc_value_get_context(it->second);
  GObjectPtr<JSCValue> value(jsc_value_new_from_json(context, payload));
  if (!value || jsc_context_get_exception(context) != nullptr) {
    jsc_context_clear_exception(context);
    value.reset(jsc_value_new_null(context));
  }
  const GObjectPtr<JSCValue> result(jsc_value_object_invoke_method(it->second, "event", G_TYPE_STRING, name,
                                                                   JSC_TYPE_VALUE, value.get(), G_TYPE_NONE));
}

// Calls the page's global function `name` with the JSON `text` (none when empty), if the page defines it.
void call_hook(guint64 page_id, const char* name, const char* text, std::size_t size) {
  auto it = g_dispatchers.find(page_id);
  if (it == g_dispatchers.end()) return;
  JSCContext* context = jsc_value_get_context(it->second);
  const GObjectPtr<JSCValue> global(jsc_context_get_global_object(context));
  const GObjectPtr<JSCValue> function(jsc_value_object_get_property(global.get(), name));
  if (function && jsc_value_is_function(function.get())) {
    GObjectPtr<JSCValue> result;
    if (size == 0) {
      result.reset(jsc_value_function_call(function.get(), G_TYPE_NONE));
    } else {
      GObjectPtr<JSCValue> value(plain_string_value(context, text, size));
      if (!value) value.reset(jsc_value_new_from_json(context, text));
      if (value && jsc_context_get_exception(context) == nullptr) {
        result.reset(jsc_value_function_call(function.get(), JSC_TYPE_VALUE, value.get(), G_TYPE_NONE));
      }
    }
  }
  if (JSCException* exception = jsc_context_get_exception(context)) {
    g_message("page hook %s failed: %s", name, jsc_exception_get_message(exception));
    jsc_context_clear_exception(context);
  }
}

void call_hook_from_fd(guint64 page_id, const char* name, int fd, guint64 size) {
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || static_cast<guint64>(st.st_size) < size + 1) return;
  void* map = mmap(nullptr, size + 1, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) return;
  const char* text = static_cast<const char*>(map);
  if (text[size] == '\0') call_hook(page_id, name, text, size);
  munmap(map, size + 1);
}

// The script engine's collection that runs now, to its end (JSGarbageCollect only notes that objects were let go,
// and the engine may then wait for more allocations before it collects). Exported by the engine's library for
// its test runners but not in its public headers: looked up at run time, so an engine without it still loads this
// extension and falls back to JSGarbageCollect.
using CollectNow = void (*)(JSContextRef);
CollectNow collect_now() {
  static const auto found =
      reinterpret_cast<CollectNow>(dlsym(RTLD_DEFAULT, "JSSynchronousGarbageCollectForDebugging"));
  return found;
}

// The engine's own allocator keeps the pages of large buffers it freed (a 4K canvas is 33 MB) for reuse until its
// scavenger gets to them; this hands them back now. Exported by the engine's library for its own processes, not in
// its public headers: looked up at run time, and skipped when missing.
using ReleaseFreeMemory = void (*)();
ReleaseFreeMemory release_free_memory() {
  static const auto found =
      reinterpret_cast<ReleaseFreeMemory>(dlsym(RTLD_DEFAULT, "_ZN3WTF27releaseFastMallocFreeMemoryEv"));
  return found;
}

// The engine's own answer to memory pressure, as when the system runs short: its caches, decoded images, compiled
// code (which keeps the objects it was compiled against alive), a full collection, then the allocator's free
// pages. Exported for its own processes only; looked up at run time. Both arguments are the engine's bool-sized
// enums: critical, synchronous.
using PressureHandler = void* (*)();
using ReleaseMemory = void (*)(void*, bool, bool);
bool release_as_under_pressure() {
  static const auto singleton =
      reinterpret_cast<PressureHandler>(dlsym(RTLD_DEFAULT, "_ZN3WTF21MemoryPressureHandler9singletonEv"));
  static const auto release = reinterpret_cast<ReleaseMemory>(
      dlsym(RTLD_DEFAULT, "_ZN3WTF21MemoryPressureHandler13releaseMemoryENS_8CriticalENS_11SynchronousE"));
  if (singleton == nullptr || release == nullptr) return false;
  release(singleton(), true, true);
  return true;
}

// After a burst of work the program asks for its memory back: the collector frees what the closed pages left (the
// frozen screens' and selections' pixel buffers, 33 MB each at 4K, the canvases), or, when asked and found, the
// engine releases as it does under memory pressure, which also frees what a collection alone left (the closed pin
// host's canvases); a little later both allocators give the pages they hold free back to the system (glibc keeps
// them for reuse otherwise: 10-15 MiB after the start).
constexpr guint kTrimAfterCollectSeconds = 3;
guint g_trim_source = 0;

void release_memory(WebKitWebPage* page, bool as_under_pressure) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  // The one JavaScript heap of this process's pages; the context is only the way to name it.
  JSGlobalContextRef context = webkit_frame_get_javascript_global_context(webkit_web_page_get_main_frame(page));
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (!(as_under_pressure && release_as_under_pressure()) && context != nullptr) {
    if (const CollectNow collect = collect_now(); collect != nullptr) {
      collect(context);
    } else {
      JSGarbageCollect(context);
    }
  }
  if (g_trim_source != 0) return;
  g_trim_source = g_timeout_add_seconds(
      kTrimAfterCollectSeconds,
      [](gpointer) {
        g_trim_source = 0;
        if (const ReleaseFreeMemory release = release_free_memory(); release != nullptr) release();
        malloc_trim(0);
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  guint64 page_id = webkit_web_page_get_id(page);
  const char* name = webkit_user_message_get_name(message);
  // The program's ping: answered as soon as this process's main loop gets to it, which a busy page's process does
  // in its turn and a stopped or stuck one never does. The answer names the process, so the program can see
  // whether it runs while it owes the next one.
  if (std::strcmp(name, "desktop.ping") == 0) {
    webkit_user_message_send_reply(
        message, webkit_user_message_new("desktop.pong", g_variant_new("(t)", static_cast<guint64>(getpid()))));
    return TRUE;
  }
  GVariant* params = webkit_user_message_get_parameters(message);
  if (params == nullptr) return FALSE;
  if (std::strcmp(name, "desktop.release-memory") == 0 && g_variant_is_of_type(params, G_VARIANT_TYPE("(b)"))) {
    gboolean as_under_pressure = FALSE;
    g_variant_get(params, "(b)", &as_under_pressure);
    release_memory(page, as_under_pressure != FALSE);
    return TRUE;
  }
  if (std::strcmp(name, "desktop.label") == 0 && g_variant_is_of_type(params, G_VARIANT_TYPE("(s)"))) {
    const char* label = nullptr;
    g_variant_get(params, "(&s)", &label);
    g_labels[page_id] = label;
    return TRUE;
  }
  if (std::strcmp(name, "desktop.reply") == 0 && g_variant_is_of_type(params, G_VARIANT_TYPE("(tbs)"))) {
    guint64 id = 0;
    gboolean ok = FALSE;
    const char* text = nullptr;
    g_variant_get(params, "(tb&s)", &id, &ok, &text);
    settle(page_id, id, ok != FALSE, text, std::strlen(text));
    return TRUE;
  }
  if (std::strcmp(name, "desktop.reply-fd") == 0 && g_variant_is_of_type(params, G_VARIANT_TYPE("(tbht)"))) {
    guint64 id = 0;
    gboolean ok = FALSE;
    gint32 index = 0;
    guint64 size = 0;
    g_variant_get(params, "(tbht)", &id, &ok, &index, &size);
    GUnixFDList* list = webkit_user_message_get_fd_list(message);
    int fd = list != nullptr ? g_unix_fd_list_get(list, index, nullptr) : -1;
    settle_from_fd(page_id, id, ok != FALSE, fd, size);
    if (fd >= 0) ::close(fd);
    return TRUE;
  }
  if (std::strcmp(name, "desktop.reply-bytes") == 0 && g_variant_is_of_type(params, G_VARIANT_TYPE("(tsht)"))) {
    guint64 id = 0;
    const char* text = nullptr;
    gint32 index = 0;
    guint64 size = 0;
    g_variant_get(params, "(t&sht)", &id, &text, &index, &size);
    GUnixFDList* list = webkit_user_message_get_fd_list(message);
    int fd = list != nullptr ? g_unix_fd_list_get(list, index, nullptr) : -1;
    settle_with_bytes(page_id, id, text, fd, size);
    if (fd >= 0) ::close(fd);
    return TRUE;
  }
  if (std::strcmp(name, "desktop.hook") == 0 && g_variant_is_of_type(params, G_VARIANT_TYPE("(ss)"))) {
    const char* hook = nullptr;
    const char* text = nullptr;
    g_variant_get(params, "(&s&s)", &hook, &text);
    call_hook(page_id, hook, text, std::strlen(text));
    return TRUE;
  }
  if (std::strcmp(name, "desktop.hook-fd") == 0 && g_variant_is_of_type(params, G_VARIANT_TYPE("(sht)"))) {
    const char* hook = nullptr;
    gint32 index = 0;
    guint64 size = 0;
    g_variant_get(params, "(&sht)", &hook, &index, &size);
    GUnixFDList* list = webkit_user_message_get_fd_list(message);
    int fd = list != nullptr ? g_unix_fd_list_get(list, index, nullptr) : -1;
    call_hook_from_fd(page_id, hook, fd, size);
    if (fd >= 0) ::close(fd);
    return TRUE;
  }
  if (std::strcmp(name, "desktop.event") == 0 && g_variant_is_of_type(params, G_VARIANT_TYPE("(ss)"))) {
    const char* event = nullptr;
    const char* payload = nullptr;
    g_variant_get(params, "(&s&s)", &event, &payload);
    send_event(page_id, event, payload);
    return TRUE;
  }
  return FALSE;
}

// The page's records go with the page.
void on_page_gone(gpointer data, GObject*) {
  const GMallocPtr<guint64> owned(static_cast<guint64*>(data));  // the notification owns the page id
  const guint64 page_id = *owned;
  forget_dispatcher(page_id);
  g_labels.erase(page_id);
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
  auto* page_id = g_new(guint64, 1);
  *page_id = webkit_web_page_get_id(page);
  g_object_weak_ref(G_OBJECT(page), on_page_gone, page_id);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* user_data) {
  g_extension = extension;
  if (user_data != nullptr && g_variant_is_of_type(const_cast<GVariant*>(user_data), G_VARIANT_TYPE_STRING)) {
    g_origin = g_variant_get_string(const_cast<GVariant*>(user_data), nullptr);
  }
  if (g_origin.empty()) return;  // without the origin no page is trusted
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
