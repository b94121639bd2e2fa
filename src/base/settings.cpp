/*
 * Turns JSON of any shape into a complete settings record, and records back into JSON. Reading
 * starts from the defaults and overwrites a field only when its member has the right type and
 * range, so one bad member does not spoil the others. Writing goes through one ordered tree that
 * fixes the names and order of the members, except for the sync group written on its own, which
 * lists its members again. A new setting therefore needs both a reading and a writing step under
 * the same name.
 */
#include "src/base/settings.h"

#include <nlohmann/json.hpp>

#include "kit/utf8.h"

namespace varnel {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// One shared object that lives until the program ends, so references to it can be handed out
// freely. With it a missing group takes the same path as an empty one.
const Json& empty_object() {
  static const Json kEmpty = Json::object();
  return kEmpty;
}

// The members of `value` when it is an object, else an empty object.
const Json& object_or_empty(const Json& value) { return value.is_object() ? value : empty_object(); }

// The pointer leads into the object and holds only while that object lives unchanged. Null means
// the member is absent; a member holding JSON null gives a real pointer, and the callers' type
// checks turn it away.
const Json* member(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Trimmed text: a non-blank string, trimmed; else the default.
void settle_trimmed(const Json& group, const char* key, std::string& field, std::size_t limit = 0) {
  const Json* v = member(group, key);
  // The type is checked first because get_ref throws on a value of another type.
  if (v == nullptr || !v->is_string()) return;
  std::string_view text = kit::trim_unicode_white_space(v->get_ref<const std::string&>());
  if (text.empty()) return;
  // Cut after trimming, so blanks at the front do not use up the limit. A limit of 0 means no cut.
  if (limit != 0) text = kit::first_characters(text, limit);
  field.assign(text);
}

// A string, trimmed, empty allowed, cut to `limit` characters; any other value gives "".
std::string trimmed_or_empty(const Json& group, const char* key, std::size_t limit) {
  const Json* v = member(group, key);
  if (v == nullptr || !v->is_string()) return {};
  return std::string(kit::first_characters(kit::trim_unicode_white_space(v->get_ref<const std::string&>()), limit));
}

// An integer in 0..bound written without fraction or exponent; anything else keeps the default.
void settle_bounded(const Json& group, const char* key, std::int64_t& field, std::int64_t bound) {
  const Json* v = member(group, key);
  if (v == nullptr) return;
  std::int64_t n = 0;
  // The parser stores non-negative integers as unsigned, and is_number_integer is true for those
  // too, so this case comes first. Comparing before the cast refuses values beyond the signed
  // range. With a bound of 100, 100 is taken, while 101, -1 and 90.0 leave the field as it was.
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(bound)) return;
    n = static_cast<std::int64_t>(u);
  } else if (v->is_number_integer()) {
    n = v->get<std::int64_t>();
  } else {
    return;
  }
  if (n >= 0 && n <= bound) field = n;
}

// Takes only JSON true or false; 1 or "true" leaves the field unchanged.
void settle_bool(const Json& group, const char* key, bool& field) {
  const Json* v = member(group, key);
  if (v != nullptr && v->is_boolean()) field = v->get<bool>();
}

bool is_lower_ascii(char c) { return c >= 'a' && c <= 'z'; }
bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Accepts two or three lower-case letters, optionally followed by one "-" and two to eight letters
// or digits: "en" and "pt-BR" pass, "EN" and "zh-Hant-TW" do not. Without a dash the first part is
// the whole tag.
bool valid_language(std::string_view tag) {
  const std::size_t dash = tag.find('-');
  const std::string_view first = tag.substr(0, dash);
  if (first.size() < 2 || first.size() > 3) return false;
  for (char c : first)
    if (!is_lower_ascii(c)) return false;
  if (dash == std::string_view::npos) return true;
  const std::string_view second = tag.substr(dash + 1);
  if (second.size() < 2 || second.size() > 8) return false;
  for (char c : second)
    if (!is_ascii_alnum(c)) return false;  // also rejects a further "-"
  return true;
}

// Gives a relative folder with single slashes and none at the end: "a//b/" becomes "a/b". A
// leading slash, or a piece that is exactly "." or "..", discards the whole value for the default,
// so the result cannot climb out of its base. A name such as "..a" is kept.
std::string remote_dir(const Json& group) {
  static const std::string kDefault = SyncSettings{}.remote_dir;
  std::string_view text = kDefault;
  if (const Json* v = member(group, "remoteDir"); v != nullptr && v->is_string()) {
    const std::string_view trimmed = kit::trim_unicode_white_space(v->get_ref<const std::string&>());
    if (!trimmed.empty()) text = trimmed;
  }
  if (text.starts_with('/')) return kDefault;
  std::string joined;
  std::size_t pos = 0;
  // The end position itself is still visited, so a text ending in "/" yields one last empty piece,
  // which is skipped. After that pos lies past the end and the loop stops.
  while (pos <= text.size()) {
    std::size_t next = text.find('/', pos);
    if (next == std::string_view::npos) next = text.size();
    const std::string_view piece = text.substr(pos, next - pos);
    if (piece == "." || piece == "..") return kDefault;
    if (!piece.empty()) {
      if (!joined.empty()) joined += '/';
      joined += piece;
    }
    pos = next + 1;
  }
  return joined.empty() ? kDefault : joined;
}

// The ordered type keeps members in the order they are added, which becomes their order in the
// output. The names must match those normalize_settings reads, or a saved value would fall back to
// its default on the next load.
OrderedJson to_ordered(const Settings& s) {
  OrderedJson j = OrderedJson::object();
  j["language"] = s.language;
  j["theme"] = s.theme;
  j["hotkeys"] = {{"snip", s.hotkeys.snip},
                  {"pin", s.hotkeys.pin},
                  {"togglePins", s.hotkeys.toggle_pins},
                  {"toggleClickThrough", s.hotkeys.toggle_click_through}};
  j["output"] = {{"jpegQuality", s.output.jpeg_quality},
                 {"namingTemplate", s.output.naming_template},
                 {"quickSavePath", s.output.quick_save_path}};
  j["behavior"] = {{"cancelOnBlur", s.behavior.cancel_on_blur},    {"restorePinCount", s.behavior.restore_pin_count},
                   {"historyCount", s.behavior.history_count},     {"launchAtLogin", s.behavior.launch_at_login},
                   {"ocrEnabled", s.behavior.ocr_enabled},         {"frameShot", s.behavior.frame_shot},
                   {"frameShotFrame", s.behavior.frame_shot_frame}};
  j["sync"] = {{"enabled", s.sync.enabled},
               {"serverUrl", s.sync.server_url},
               {"username", s.sync.username},
               {"remoteDir", s.sync.remote_dir}};
  return j;
}

// Invalid UTF-8 can only come from code that built a record by hand; it is replaced rather than thrown on.
std::string dump(const OrderedJson& j, int indent) {
  return j.dump(indent, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace

Settings default_settings() { return Settings{}; }

Settings normalize_settings(const nlohmann::json& value) {
  Settings s = default_settings();
  const Json& root = object_or_empty(value);

  // The tag is not trimmed, so one with blanks around it is refused and the default stays.
  if (const Json* v = member(root, "language");
      v != nullptr && v->is_string() && valid_language(v->get_ref<const std::string&>()))
    s.language = v->get<std::string>();
  if (const Json* v = member(root, "theme"); v != nullptr && v->is_string()) {
    const auto& t = v->get_ref<const std::string&>();
    if (t == "dark" || t == "light") s.theme = t;
  }

  // A group that is missing or not an object reads as empty, so its fields get the same values as
  // if each member were absent.
  const Json* hotkeys_member = member(root, "hotkeys");
  const Json& hotkeys = hotkeys_member ? object_or_empty(*hotkeys_member) : empty_object();
  settle_trimmed(hotkeys, "snip", s.hotkeys.snip);
  settle_trimmed(hotkeys, "pin", s.hotkeys.pin);
  settle_trimmed(hotkeys, "togglePins", s.hotkeys.toggle_pins);
  settle_trimmed(hotkeys, "toggleClickThrough", s.hotkeys.toggle_click_through);

  const Json* output_member = member(root, "output");
  const Json& output = output_member ? object_or_empty(*output_member) : empty_object();
  settle_bounded(output, "jpegQuality", s.output.jpeg_quality, 100);
  settle_trimmed(output, "namingTemplate", s.output.naming_template, 80);
  // Cleared first, so without a usable member the path ends up empty, whatever the record starts
  // with.
  s.output.quick_save_path.clear();
  if (const Json* v = member(output, "quickSavePath");
      v != nullptr && v->is_string() && !kit::trim_unicode_white_space(v->get_ref<const std::string&>()).empty()) {
    s.output.quick_save_path =
        kit::first_characters(kit::trim_unicode_white_space(v->get_ref<const std::string&>()), 240);
  } else if (const Json* d = member(output, "quickSaveDir"); d != nullptr && d->is_string()) {
    const std::string_view dir = kit::trim_unicode_white_space(d->get_ref<const std::string&>());
    if (!dir.empty()) {
      const std::string path = std::string(dir) + "/Screenshot-$yyyyMMdd-HHmmss$.png";
      s.output.quick_save_path = kit::first_characters(path, 240);
    }
  }

  const Json* behavior_member = member(root, "behavior");
  const Json& behavior = behavior_member ? object_or_empty(*behavior_member) : empty_object();
  settle_bool(behavior, "cancelOnBlur", s.behavior.cancel_on_blur);
  settle_bounded(behavior, "restorePinCount", s.behavior.restore_pin_count, 20);
  settle_bounded(behavior, "historyCount", s.behavior.history_count, 200);
  settle_bool(behavior, "launchAtLogin", s.behavior.launch_at_login);
  settle_bool(behavior, "ocrEnabled", s.behavior.ocr_enabled);
  settle_bool(behavior, "frameShot", s.behavior.frame_shot);
  settle_trimmed(behavior, "frameShotFrame", s.behavior.frame_shot_frame, 40);

  const Json* sync_member = member(root, "sync");
  const Json& sync = sync_member ? object_or_empty(*sync_member) : empty_object();
  settle_bool(sync, "enabled", s.sync.enabled);
  // Unlike the trimmed settings above, these two may be emptied: a blank or wrongly typed value
  // gives an empty text, not a default.
  s.sync.server_url = trimmed_or_empty(sync, "serverUrl", 500);
  s.sync.username = trimmed_or_empty(sync, "username", 120);
  s.sync.remote_dir = remote_dir(sync);
  return s;
}

// Appends and leaves what the buffer already holds, so a larger text can be built in place.
void serialize_settings(const Settings& settings, std::string& out) { out += dump(to_ordered(settings), -1); }

std::string serialize_settings(const Settings& settings) {
  std::string out;
  serialize_settings(settings, out);
  return out;
}

// Appends one member, such as "sync":{...}, without surrounding braces or a comma; the caller
// supplies those. The name is dumped as a JSON string so that it is quoted and escaped.
void serialize_sync_config(std::string& out, std::string_view name, const SyncSettings& sync) {
  out += dump(OrderedJson(std::string(name)), -1);
  out += ':';
  OrderedJson j = {{"enabled", sync.enabled},
                   {"serverUrl", sync.server_url},
                   {"username", sync.username},
                   {"remoteDir", sync.remote_dir}};
  out += dump(j, -1);
}

std::string settings_pretty_json(const Settings& settings) { return dump(to_ordered(settings), 2); }

// Goes through text to get from the ordered type to the plain one, whose members are sorted by
// key. Invalid UTF-8 is already replaced in the dump, so it cannot make the parse throw.
nlohmann::json settings_to_value(const Settings& settings) {
  return nlohmann::json::parse(dump(to_ordered(settings), -1));
}

}  // namespace varnel
