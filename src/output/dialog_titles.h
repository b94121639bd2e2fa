#pragma once

// The titles of the program's file dialogs, in the settings language. The pages' catalogue holds the same texts
// (its dialog group); the native side keeps its own copy, as it reads no page module.

#include <string_view>

namespace varnel {

struct DialogTitles {
  std::string_view save_image;     // the save dialog of a capture or a pin
  std::string_view choose_folder;  // the folder chooser of the quick-save path
};

// For "zh-CN" (and "zh"), "de", "ja" and "es"; English for any other language. Pure.
DialogTitles dialog_titles(std::string_view language);

// The titles in the running application's settings language (English before it has settings). Any thread.
DialogTitles current_dialog_titles();

}  // namespace varnel
