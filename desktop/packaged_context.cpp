/*
 * Builds packaged page addresses from scheme, fixed host and path, adding no slash between them.
 */
#include "desktop/packaged_context.h"

namespace desktop {

std::string page_origin(std::string_view scheme) { return std::string(scheme) + "://localhost"; }

std::string page_url(std::string_view scheme, std::string_view path) { return page_origin(scheme) + std::string(path); }

}  // namespace desktop
