/*
 * Chooses the image source of an output command: a buffer sent beside the arguments wins, and the
 * text argument is read only without one.
 */
#include "src/base/command_answer.h"

namespace varnel {

ArgResult<OutputImage> output_image(const CommandCall& call, std::string_view url_key) {
  const ArgReader args(call.args);
  // The owner decides, not the byte count: an owned but empty buffer still goes to pixels and
  // fails there.
  if (call.bytes_owner) {
    ArgResult<Image> pixels = args.pixels(call.bytes, call.bytes_owner);
    if (!pixels) return Unexpected<ArgError>(pixels.error());
    return OutputImage{{}, std::move(*pixels)};
  }
  ArgResult<std::string> url = args.text(url_key);
  if (!url) return Unexpected<ArgError>(url.error());
  return OutputImage{std::move(*url), std::nullopt};
}

}  // namespace varnel
