#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "desktop/assets.h"

namespace {

struct PolicyRow {
  const char* name;
  const char* path;
  const char* policy;  // null: the page carries no policy of its own
};
void PrintTo(const PolicyRow& row, std::ostream* os) { *os << row.name; }

// The content of the page's Content-Security-Policy meta element, if it has one.
std::optional<std::string> meta_policy(const std::string& html) {
  const std::string marker = "http-equiv=\"Content-Security-Policy\" content=\"";
  const auto start = html.find(marker);
  if (start == std::string::npos) return std::nullopt;
  const auto begin = start + marker.size();
  return html.substr(begin, html.find('"', begin) - begin);
}

class PagePolicy : public ::testing::TestWithParam<PolicyRow> {};

// The served header stays; a page's own policy narrows it further inside the document.
TEST_P(PagePolicy, PageCarriesItsOwnPolicyWhereItHasOne) {
  const auto& row = GetParam();
  const auto* entry = desktop::packaged_assets().find(row.path);
  ASSERT_NE(entry, nullptr);
  const auto body = desktop::brotli_decompress(entry->compressed, entry->size);
  ASSERT_TRUE(body);
  const auto policy = meta_policy(*body);
  if (row.policy == nullptr) {
    EXPECT_FALSE(policy) << *policy;
    return;
  }
  ASSERT_TRUE(policy);
  EXPECT_EQ(*policy, row.policy);
  // The policy comes right after the charset declaration, before anything it governs.
  EXPECT_LT(body->find("charset"), body->find("Content-Security-Policy"));
  EXPECT_LT(body->find("Content-Security-Policy"), body->find("<style"));
}

INSTANTIATE_TEST_SUITE_P(
    Pages, PagePolicy,
    ::testing::Values(PolicyRow{"settings", "/settings/index.html",
                                "default-src 'self'; img-src 'self' data:; connect-src 'self' "
                                "https://account.varnel.app http://127.0.0.1:8787; style-src 'self' 'unsafe-inline'"},
                      PolicyRow{"tray_menu", "/tray-menu/index.html",
                                "default-src 'self'; style-src 'self' 'unsafe-inline'"},
                      PolicyRow{"pin_host", "/pin-host/index.html", nullptr},
                      PolicyRow{"scroll_hud", "/scroll-hud/index.html", nullptr},
                      PolicyRow{"scroll_shade", "/scroll-shade/index.html", nullptr},
                      PolicyRow{"print", "/print.html", nullptr}));

}  // namespace
