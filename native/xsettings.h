#pragma once

// Reading of the XSETTINGS blob (the _XSETTINGS_SETTINGS property of the settings manager's window).

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace varnel::native {

// The integer setting `name` of a serialized XSETTINGS blob; none when it is absent, not an integer, or the
// blob is malformed.
std::optional<std::int32_t> xsettings_int(std::span<const std::uint8_t> blob, std::string_view name);

// GDK's rule for the window scale: a set GDK_SCALE (`env`, may be null) wins (its leading integer, 1 when not
// positive), then a positive XSETTINGS value, else 1.
int choose_gdk_scale(const char* env, std::optional<std::int32_t> xsettings_value);

}  // namespace varnel::native
