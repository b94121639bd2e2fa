// What the parsers' files call in the web-view framework, which a fuzz target does not link: events go nowhere.
#include <string>

#include <nlohmann/json.hpp>

#include "desktop/bridge.h"

namespace desktop {

void emit(const std::string&, const nlohmann::json&) {}
void emit_to(const std::string&, const std::string&, const nlohmann::json&) {}

}  // namespace desktop
