/*
 * Holds the titles that dialog_titles returns against the pages' own translation files, so a text
 * changed on one side only fails here. The expected text is cut out of the TypeScript source by
 * searching it, and unmatched languages are compared with fixed English texts.
 */
#include "src/output/dialog_titles.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace varnel {
namespace {

// The text of `key` in the dialog group of the pages' catalogue for `language`.
std::string catalogue_text(const std::string& language, const std::string& key) {
  std::ifstream in(std::string(VARNEL_SOURCE_DIR) + "/pages/shared/i18n/" + language + ".ts");
  std::stringstream text;
  text << in.rdbuf();
  const std::string source = text.str();
  const auto group = source.find("\n  dialog: {");
  // A failed lookup returns a text in parentheses, so the comparison shows what was missing.
  if (group == std::string::npos) return "(no dialog group in " + language + ")";
  // Stops at the group's closing line, so a key of the same name in a later group cannot match.
  const std::string rest = source.substr(group, source.find("\n  },", group) - group);
  std::smatch found;
  if (!std::regex_search(rest, found, std::regex("\\b" + key + ": \"([^\"]*)\""))) return "(no " + key + ")";
  return found[1];
}

TEST(DialogTitles, AreTheCatalogueTextsOfEachLanguage) {
  for (const std::string language : {"en", "zh-CN", "de", "ja", "es"}) {
    const DialogTitles titles = dialog_titles(language);
    EXPECT_EQ(titles.save_image, catalogue_text(language, "saveTitle")) << language;
    EXPECT_EQ(titles.choose_folder, catalogue_text(language, "chooseDirTitle")) << language;
  }
  EXPECT_EQ(dialog_titles("zh").save_image, dialog_titles("zh-CN").save_image);
  for (const char* other : {"fr", "", "EN", "zh-TW", "en-US"}) {
    EXPECT_EQ(dialog_titles(other).save_image, "Save Screenshot") << other;
    EXPECT_EQ(dialog_titles(other).choose_folder, "Choose Quick-Save Directory") << other;
  }
}

}  // namespace
}  // namespace varnel
