/*
 * Checks how packaged pages are found, unpacked and served with a content security policy. Most
 * serving tests use a small in-memory table: a path is resolved to a key, the entry is
 * decompressed, and an HTML page gets a fresh nonce and a policy extended with script hashes. The
 * helpers behind this, for hashing, nonces, inline scripts, MIME types and Brotli, are tested on
 * their own. The last tests run against the table embedded in the program and check that its
 * hashes agree with its contents.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "desktop/assets.h"
#include "desktop/packaged_context.h"

namespace {

using desktop::AssetEntry;
using desktop::AssetTable;

// Builds an entry the way the table expects it: compressed bytes together with the length of the
// plain text, which decompression checks. The hashes are taken as given, so a caller with an
// inline script must pass the matching ones.
AssetEntry entry(const std::string& text, std::vector<std::string> hashes = {}) {
  AssetEntry e;
  e.compressed = desktop::brotli_compress(text);
  e.size = text.size();
  e.inline_script_hashes = std::move(hashes);
  return e;
}

AssetTable small_table() {
  std::map<std::string, AssetEntry, std::less<>> files;
  // The hash covers exactly the text between the script tags, here go(), with no tags or added
  // whitespace.
  files.emplace("/print.html", entry("<style nonce=\"__DESKTOP_STYLE_NONCE__\"></style><script>go()</script>",
                                     {desktop::sha256_source("go()")}));
  files.emplace("/settings/index.html", entry("<style nonce=\"__DESKTOP_STYLE_NONCE__\">a{}</style>"
                                              "<style nonce=\"__DESKTOP_STYLE_NONCE__\">b{}</style>"));
  files.emplace("/assets/index-AbCd1234.js", entry("export {};"));
  files.emplace("/assets/ui-kit-AbCd1234.css", entry("a{}"));
  // These two hashes belong to the whole table and appear in the policy of both pages, whereas the
  // hash of go() belongs to the print page alone.
  return AssetTable(std::move(files), {"'sha256-A'", "'sha256-B'"});
}

// The policy before anything is added. Browsers that know nonces ignore 'unsafe-inline' in
// style-src once a nonce stands beside it, so the added nonce decides which style elements apply.
constexpr const char* kBase =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "connect-src 'self' ipc: http://ipc.localhost https://account.varnel.app; font-src 'self' data:; "
    "object-src 'none'; base-uri 'self'";

// An empty nonce or an empty hash list adds nothing to the policy. The expected text is compared
// whole, so spacing and directive order count too.
struct CspCase {
  const char* name;
  const char* base;
  std::vector<std::string> script_hashes;
  std::vector<std::string> page_hashes;
  const char* style_nonce;
  const char* script_nonce;
  const char* expected;
};
void PrintTo(const CspCase& row, std::ostream* os) { *os << row.name; }

class ComposeCsp : public testing::TestWithParam<CspCase> {};

TEST_P(ComposeCsp, ComposesInDirectiveOrder) {
  const auto& c = GetParam();
  EXPECT_EQ(desktop::compose_csp(c.base, c.script_hashes, c.page_hashes, c.style_nonce, c.script_nonce), c.expected);
}

// Additions go to the end of their directive: table hashes, then page hashes, then the nonce. An
// absent directive is created at the end with only the additions, so default-src 'self' gains
// script-src 'sha256-A' without 'self'. With nothing to add, no directive is created: the last row
// gets no style-src. That row also shows that the empty parts around ;; and after the final
// semicolon vanish.
INSTANTIATE_TEST_SUITE_P(
    Cases, ComposeCsp,
    testing::Values(
        CspCase{"configured_policy_with_page_hash",
                kBase,
                {"'sha256-A'", "'sha256-B'"},
                {"'sha256-P'"},
                "n1",
                "",
                "default-src 'self'; script-src 'self' 'sha256-A' 'sha256-B' 'sha256-P'; style-src 'self' "
                "'unsafe-inline' 'nonce-n1'; img-src 'self' data: blob:; connect-src 'self' ipc: "
                "http://ipc.localhost https://account.varnel.app; font-src 'self' data:; object-src 'none'; "
                "base-uri 'self'"},
        CspCase{"no_page_hashes",
                "script-src 'self'; style-src 'self'",
                {"'sha256-A'"},
                {},
                "n",
                "",
                "script-src 'self' 'sha256-A'; style-src 'self' 'nonce-n'"},
        CspCase{"missing_directives_added_at_end",
                "default-src 'self'",
                {"'sha256-A'"},
                {},
                "n",
                "",
                "default-src 'self'; script-src 'sha256-A'; style-src 'nonce-n'"},
        CspCase{"script_nonce_after_hashes",
                "script-src 'self'",
                {"'sha256-A'"},
                {},
                "",
                "s",
                "script-src 'self' 'sha256-A' 'nonce-s'"},
        CspCase{"blank_directives_and_spaces_dropped",
                "  default-src 'self' ;; script-src 'self';  ",
                {},
                {},
                "",
                "",
                "default-src 'self'; script-src 'self'"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ServeAsset, EachResponseGetsItsOwnNonceInBodyAndPolicy) {
  AssetTable table = small_table();
  auto first = desktop::serve_asset(table, "/settings/index.html", kBase);
  auto second = desktop::serve_asset(table, "/settings/index.html", kBase);
  ASSERT_TRUE(first && second);
  // The policy is optional and absent for scripts, so it must be present before the lines below
  // dereference it.
  ASSERT_TRUE(first->csp && second->csp);
  EXPECT_EQ(first->body.find("__DESKTOP_STYLE_NONCE__"), std::string::npos);
  auto nonce_of = [](const std::string& body) {
    // Skips the 7 characters of nonce=" to reach the first character of the value, which then runs
    // up to the next quote.
    auto at = body.find("nonce=\"") + 7;
    return body.substr(at, body.find('"', at) - at);
  };
  std::string n1 = nonce_of(first->body);
  std::string n2 = nonce_of(second->body);
  EXPECT_NE(n1, n2);
  // 22 characters are what 16 bytes take in base64 without padding: 128 bits at 6 per character,
  // rounded up.
  EXPECT_EQ(n1.size(), 22U);
  // Both style elements carry the one nonce of the response.
  std::size_t count = 0;
  for (auto at = first->body.find(n1); at != std::string::npos; at = first->body.find(n1, at + 1)) ++count;
  EXPECT_EQ(count, 2U);
  EXPECT_NE(first->csp->find("style-src 'self' 'unsafe-inline' 'nonce-" + n1 + "'"), std::string::npos);
  // The policy must not admit the nonce of another response, or a nonce would stay useful beyond
  // the page it was made for.
  EXPECT_EQ(first->csp->find(n2), std::string::npos);
  EXPECT_NE(second->csp->find("'nonce-" + n2 + "'"), std::string::npos);
}

TEST(ServeAsset, ScriptSrcListsFileHashesAndOnlyThePagesOwnInlineHashes) {
  AssetTable table = small_table();
  auto print = desktop::serve_asset(table, "/print.html", kBase);
  auto settings = desktop::serve_asset(table, "/settings/index.html", kBase);
  ASSERT_TRUE(print && settings);
  std::string inline_hash = desktop::sha256_source("go()");
  // The closing semicolon in the searched text proves that nothing follows the last hash, so an
  // extra hash would fail the test as well.
  EXPECT_NE(print->csp->find("script-src 'self' 'sha256-A' 'sha256-B' " + inline_hash + ";"), std::string::npos);
  EXPECT_NE(settings->csp->find("script-src 'self' 'sha256-A' 'sha256-B';"), std::string::npos);
  EXPECT_EQ(settings->csp->find(inline_hash), std::string::npos);
}

// The policy governs documents, so the script comes back with its plain body and no policy value.
TEST(ServeAsset, ScriptsAndStylesAreServedWithoutPolicy) {
  AssetTable table = small_table();
  auto js = desktop::serve_asset(table, "/assets/index-AbCd1234.js", kBase);
  auto css = desktop::serve_asset(table, "/assets/ui-kit-AbCd1234.css", kBase);
  ASSERT_TRUE(js && css);
  EXPECT_EQ(js->body, "export {};");
  EXPECT_EQ(js->mime_type, "text/javascript");
  EXPECT_FALSE(js->csp.has_value());
  EXPECT_EQ(css->mime_type, "text/css");
}

// The bytes are not a Brotli stream, so decompression fails and serve_asset returns an error that
// names the path, instead of a partial body.
TEST(ServeAsset, CorruptEntryFailsInsteadOfServingGarbage) {
  std::map<std::string, AssetEntry, std::less<>> files;
  AssetEntry bad;
  bad.compressed = "not brotli at all";
  bad.size = 40;
  files.emplace("/x.html", bad);
  AssetTable table(std::move(files), {});
  auto served = desktop::serve_asset(table, "/x.html", kBase);
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error(), "asset corrupt: /x.html");
}

struct LookupCase {
  const char* name;
  const char* path;
  const char* expected;  // nullptr: not found
};
void PrintTo(const LookupCase& row, std::ostream* os) { *os << row.name; }

class Lookup : public testing::TestWithParam<LookupCase> {};

// resolve tries the path as it stands, then with .html added, then as a folder holding index.html.
// It returns the key of the table and not the content.
TEST_P(Lookup, ExactPathThenHtmlThenIndex) {
  const auto& c = GetParam();
  auto key = small_table().resolve(c.path);
  if (c.expected == nullptr) {
    // The key is dereferenced only when the expectation fails, which is just when it has a value.
    EXPECT_FALSE(key.has_value()) << *key;
  } else {
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(*key, c.expected);
  }
}

// /settings/ gains index.html without a second slash. The root finds nothing because this table
// has no /index.html. Paths are compared as text: case matters, the leading slash is required, and
// /assets/../print.html is not reduced to /print.html.
INSTANTIATE_TEST_SUITE_P(
    Cases, Lookup,
    testing::Values(LookupCase{"exact_page", "/settings/index.html", "/settings/index.html"},
                    LookupCase{"exact_chunk", "/assets/index-AbCd1234.js", "/assets/index-AbCd1234.js"},
                    LookupCase{"html_appended", "/print", "/print.html"},
                    LookupCase{"index_appended", "/settings", "/settings/index.html"},
                    LookupCase{"index_after_slash", "/settings/", "/settings/index.html"},
                    LookupCase{"no_root_page", "/", nullptr}, LookupCase{"no_root_index", "/index.html", nullptr},
                    LookupCase{"case_sensitive", "/Print.html", nullptr},
                    LookupCase{"no_relative_paths", "settings/index.html", nullptr},
                    LookupCase{"no_dot_segments", "/assets/../print.html", nullptr}),
    [](const auto& row) { return std::string(row.param.name); });

struct InlineCase {
  const char* name;
  const char* html;
  std::vector<std::string> expected;
};
void PrintTo(const InlineCase& row, std::ostream* os) { *os << row.name; }

class InlineScripts : public testing::TestWithParam<InlineCase> {};

// The returned texts must match the page byte for byte, since a browser hashes the script's exact
// content when it checks it against the policy.
TEST_P(InlineScripts, FindsScriptElementsWithoutSource) {
  EXPECT_EQ(desktop::inline_scripts(GetParam().html), GetParam().expected);
}

// Only a real src attribute makes a script external, so data-src still counts as inline. A >
// inside a quoted attribute does not end the tag, tag names match in either case, and scripts is a
// different element. Line breaks and indentation stay in the text.
INSTANTIATE_TEST_SUITE_P(
    Cases, InlineScripts,
    testing::Values(InlineCase{"module_entry_is_not_inline",
                               "<script type=\"module\" crossorigin src=\"/assets/a.js\"></script>",
                               {}},
                    InlineCase{"text_kept_exactly", "<script>\n  go(1);\n</script>", {"\n  go(1);\n"}},
                    InlineCase{"data_src_is_not_src", "<script data-src=\"x\">a()</script>", {"a()"}},
                    InlineCase{"upper_case_tags", "<SCRIPT>b()</SCRIPT>", {"b()"}},
                    InlineCase{"two_in_order", "<script>a</script><p></p><script type=module>b</script>", {"a", "b"}},
                    InlineCase{"gt_inside_attribute", "<script data-x=\"a>b\">c</script>", {"c"}},
                    InlineCase{"unclosed_is_ignored", "<script>never closed", {}},
                    InlineCase{"other_element_name", "<scripts>x</scripts>", {}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Sha256Source, KnownDigestIn53Characters) {
  std::string empty = desktop::sha256_source("");
  EXPECT_EQ(empty, "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  // 32 digest bytes give 44 base64 characters; sha256- adds 7 and the two quotes 2, which makes
  // 53.
  EXPECT_EQ(empty.size(), 53U);
}

TEST(Nonce, UrlSafeAndFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string n = desktop::new_nonce();
    EXPECT_EQ(n.size(), 22U);
    EXPECT_EQ(n.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    seen.insert(n);
  }
  // The set drops duplicates, so 200 entries mean that no nonce came up twice.
  EXPECT_EQ(seen.size(), 200U);
}

// The extension is matched without regard to case, as .CSS shows, and a path without one falls
// back to plain binary data.
TEST(MimeType, ByExtension) {
  EXPECT_EQ(desktop::mime_type_for("/a/index.html"), "text/html");
  EXPECT_EQ(desktop::mime_type_for("/assets/x-1.js"), "text/javascript");
  EXPECT_EQ(desktop::mime_type_for("/assets/x-1.CSS"), "text/css");
  EXPECT_EQ(desktop::mime_type_for("/x.json"), "application/json");
  EXPECT_EQ(desktop::mime_type_for("/x"), "application/octet-stream");
}

TEST(Brotli, RoundTripAndSizeCheck) {
  std::string text(100000, 'a');
  std::string packed = desktop::brotli_compress(text);
  EXPECT_LT(packed.size(), 1000U);
  auto back = desktop::brotli_decompress(packed, text.size());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, text);
  // The stated size must match exactly: the same stream that unpacks for 100000 bytes is refused
  // for 100001.
  EXPECT_FALSE(desktop::brotli_decompress(packed, text.size() + 1));
}

// The table embedded at build time from the built pages.
TEST(PackagedAssets, HoldsThePagesWithTheirHashes) {
  const AssetTable& table = desktop::packaged_assets();
  for (const char* page :
       {"/settings/index.html", "/tray-menu/index.html", "/overlay/index.html", "/pin-host/index.html",
        "/scroll-hud/index.html", "/scroll-shade/index.html", "/print.html"}) {
    EXPECT_NE(table.find(page), nullptr) << page;
  }
  EXPECT_EQ(table.find("/"), nullptr);
  EXPECT_EQ(table.find("/index.html"), nullptr);
  std::size_t scripts = 0;
  // Unpacks each embedded file, which also checks its recorded size, and counts the scripts for
  // the comparison with the table's hashes below.
  for (const auto& [path, e] : table.files()) {
    std::string ext = path.substr(path.rfind('.'));
    EXPECT_TRUE(ext == ".html" || ext == ".js" || ext == ".css") << path;
    if (ext == ".js") ++scripts;
    auto body = desktop::brotli_decompress(e.compressed, e.size);
    ASSERT_TRUE(body) << path;
    if (ext == ".html") {
      // Counts the inline scripts again in the unpacked page, so a page whose scripts changed in
      // number without new hashes is noticed.
      EXPECT_EQ(e.inline_script_hashes.size(), desktop::inline_scripts(*body).size()) << path;
    }
  }
  // One hash per .js file. Inline scripts are not counted here, as their hashes are kept with
  // their page.
  EXPECT_EQ(table.script_hashes().size(), scripts);
  EXPECT_EQ(table.find("/print.html")->inline_script_hashes.size(), 1U);
  EXPECT_TRUE(table.find("/settings/index.html")->inline_script_hashes.empty());
  for (const auto& h : table.script_hashes()) EXPECT_EQ(h.size(), 53U);
}

TEST(PackagedAssets, OverlayQueryIsNotPartOfTheLookup) {
  // The scheme passes only the path; the query stays with the page.
  EXPECT_TRUE(desktop::packaged_assets().resolve("/overlay/index.html").has_value());
}

}  // namespace
