#pragma once

#include "kit/result.h"

#include <string>

namespace desktop {

// Opens `url` with the desktop's default handler for its scheme (browser, mail program). The caller has already
// decided that the URL may be opened. Fails with the system's error text (for example no handler for the scheme).
// Main thread (it uses the display's launch context for start-up notification).
varnel::Status open_url(const std::string& url);

}  // namespace desktop
