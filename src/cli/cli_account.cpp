/*
 * Reads the stored account snapshot, turns it into the small status object that is printed, and
 * removes the session from the file on sign-out. For the status, the text is parsed with repeated
 * members refused, narrowed to a session, and the session's token is then decoded for an email
 * address. A step that cannot use its input answers an empty optional or null, so the view falls
 * back to its signed-out defaults instead of reporting an error. Sign-out parses the same text on
 * its own, and only a failed delete or rewrite comes back as an error.
 */
#include "src/cli/cli_account.h"

#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <system_error>
#include <vector>

#include "kit/utf8.h"
#include "kit/atomic_file.h"
#include "src/app/paths.h"

namespace varnel::cli {
namespace {

using json = nlohmann::json;

// Parses `text`, refusing a member given twice in any object (the session is then unreadable).
std::optional<json> parse_without_duplicates(std::string_view text) {
    // One set of names for each object still open, innermost last, so a name may recur at another
    // level: {"a":{"a":1}} passes and {"a":1,"a":2} does not.
    std::vector<std::set<std::string>> keys;
    bool duplicate = false;
    json::parser_callback_t watch = [&](int /*depth*/, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::object_start) {
            keys.emplace_back();
        } else if (event == json::parse_event_t::object_end && !keys.empty()) {
            keys.pop_back();
        } else if (event == json::parse_event_t::key && !keys.empty() && parsed.is_string()) {
            if (!keys.back().insert(parsed.get<std::string>()).second) {
                duplicate = true;
            }
        }
        // Returning true keeps the value in the result; a duplicate is only noted here, and the
        // text is refused once the parse has ended.
        return true;
    };
    // With false as the last argument a syntax error gives a discarded value instead of an
    // exception.
    json value = json::parse(text, watch, false);
    if (value.is_discarded() || duplicate) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::int64_t> as_int64(const json& value) {
    // The library counts unsigned values as integers too, and its parser stores non-negative
    // numbers as unsigned. So -5 is taken here, while 3600 goes through the range check below,
    // where 9223372036854775808 is refused. A number written as 3600.0 is a float and matches
    // neither branch.
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(u);
        }
    }
    return std::nullopt;
}

struct SessionView {
    std::string access_token;
    std::int64_t expires_in = 0;
    std::int64_t obtained_at = 0;
};

std::optional<SessionView> read_session(const json& session) {
    if (!session.is_object()) {
        return std::nullopt;
    }
    SessionView view;
    const auto token = session.find("access_token");
    const auto expires = session.find("expires_in");
    if (token == session.end() || !token->is_string() || expires == session.end()) {
        return std::nullopt;
    }
    view.access_token = token->get<std::string>();
    const std::optional<std::int64_t> expires_in = as_int64(*expires);
    if (!expires_in) {
        return std::nullopt;
    }
    view.expires_in = *expires_in;
    // A missing obtained_at leaves 0, but one that is present and not an integer makes the whole
    // session unreadable.
    if (const auto obtained = session.find("obtained_at"); obtained != session.end()) {
        const std::optional<std::int64_t> at = as_int64(*obtained);
        if (!at) {
            return std::nullopt;
        }
        view.obtained_at = *at;
    }
    return view;
}

// base64url without padding; trailing bits must be zero.
std::optional<std::string> decode_base64url(std::string_view text) {
    // Each character carries six bits, so one character left over after groups of four cannot fill
    // a byte.
    if (text.size() % 4 == 1) {
        return std::nullopt;
    }
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        int v = -1;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '-') v = 62;
        else if (c == '_') v = 63;
        if (v < 0) {
            return std::nullopt;
        }
        // Old high bits are not cleared; they shift out of the unsigned value, and only the lowest
        // `bits` bits are still pending. For "TQ" the values 19 and 16 give 0x4D0: the byte 0x4D
        // goes out and four zero bits remain. "TR" would leave 0001 and is refused after the loop.
        buffer = (buffer << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    if ((buffer & ((1u << bits) - 1)) != 0) {
        return std::nullopt;
    }
    return out;
}

// Takes the part between the first two dots, or up to the end when there is just one, as base64url
// JSON. Each failure gives a JSON null that account_view stores as it is, so a session without a
// readable email still counts as signed in.
json email_of(const std::string& token) {
    const std::size_t first = token.find('.');
    if (first == std::string::npos) {
        return nullptr;
    }
    const std::size_t second = token.find('.', first + 1);
    const std::string_view payload = std::string_view(token).substr(
        first + 1, second == std::string::npos ? std::string_view::npos : second - first - 1);
    const std::optional<std::string> bytes = decode_base64url(payload);
    if (!bytes || !kit::is_valid_utf8(*bytes)) {
        return nullptr;
    }
    // A failed parse gives a discarded value, which is not an object either, so the next test
    // covers both cases.
    const json claims = json::parse(*bytes, nullptr, false);
    if (!claims.is_object()) {
        return nullptr;
    }
    const auto email = claims.find("email");
    if (email == claims.end() || !email->is_string() || email->get<std::string>().find('@') == std::string::npos) {
        return nullptr;
    }
    return *email;
}

Status remove_file(const std::filesystem::path& path) {
    std::error_code ec;
    // Removing a file that does not exist sets no error, so a snapshot that is already gone counts
    // as deleted.
    std::filesystem::remove(path, ec);
    if (ec) {
        return fail("delete " + path.string() + ": " + ec.message());
    }
    return ok();
}

}  // namespace

std::optional<std::string> read_account_snapshot_text() {
    const std::optional<std::filesystem::path> path = paths::account_snapshot_file();
    if (!path) {
        return std::nullopt;
    }
    std::ifstream in(*path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    // The stream being read is tested, not `text`, so an empty file gives an empty string here
    // rather than none.
    if (in.bad() || !kit::is_valid_utf8(text.str())) {
        return std::nullopt;
    }
    return text.str();
}

json account_view(const std::optional<std::string>& snapshot, std::int64_t /*now*/) {
    json view = json::object();
    // All four members are set before the first early return, so callers find the same keys
    // whatever the snapshot holds.
    view["configured"] = true;
    view["email"] = nullptr;
    view["lastSyncAt"] = nullptr;
    view["loggedIn"] = false;
    if (!snapshot) {
        return view;
    }
    const std::optional<json> root = parse_without_duplicates(*snapshot);
    if (!root || !root->is_object()) {
        return view;
    }
    std::optional<json> source;
    // The session may be a string of JSON, which needs its own duplicate check because the outer
    // parse saw one plain string, or a nested object. The root itself is tried only when this
    // member is absent; a member of another type means signed out.
    if (const auto member = root->find("account.session"); member != root->end()) {
        if (member->is_string()) {
            source = parse_without_duplicates(member->get<std::string>());
        } else if (member->is_object()) {
            source = *member;
        }
    } else if (root->contains("access_token")) {
        source = *root;
    }
    const std::optional<SessionView> session = source ? read_session(*source) : std::nullopt;
    if (!session) {
        return view;
    }
    view["email"] = email_of(session->access_token);
    view["lastSyncAt"] = session->obtained_at;
    view["loggedIn"] = true;
    return view;
}

Result<bool> clear_account_session() {
    const std::optional<std::filesystem::path> path = paths::account_snapshot_file();
    if (!path) {
        return true;
    }
    const std::optional<std::string> text = read_account_snapshot_text();
    if (!text) {
        return true;
    }
    // Repeated names are accepted here: the parse keeps one entry per name, so a single erase
    // removes it.
    json root = json::parse(*text, nullptr, false);
    if (root.is_discarded() || !root.is_object()) {
        if (Status removed = remove_file(*path); !removed) {
            return fail(removed.error());
        }
        return true;
    }
    // The answer is taken from the session alone. A snapshot with just a pending verifier still
    // loses it, and the result is true.
    const bool had_none = root.erase("account.session") == 0;
    root.erase("account.pkce.verifier");
    // An object left without members deletes the file instead of storing "{}"; otherwise mode 0600
    // asks for access by the owner only.
    Status done = root.empty() ? remove_file(*path)
                                : kit::write_file_atomically(*path, root.dump(), std::nullopt, mode_t{0600});
    if (!done) {
        return fail(done.error());
    }
    return had_none;
}

}  // namespace varnel::cli
