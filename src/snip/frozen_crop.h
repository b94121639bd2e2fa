#pragma once

// The image of an output command (copy, save, print, pin) taken from the session's own frozen screen. When the
// page's output would be exactly the frozen pixels under the selection (nothing drawn on them), the page sends the
// rectangle under "frozenCrop" instead of the pixels, and the program crops its own frame into the same RGBA that
// the page would have read back: at 4K that spares the page a render and a 33 MB readback.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "kit/result.h"
#include "src/base/command_answer.h"
#include "src/base/pixel_view.h"
#include "src/base/page_records.h"
#include "src/snip/snip_state.h"

namespace varnel {

// The argument that asks for a crop of the frozen screen: {"displayId": id, "rect": Rect in physical pixels of
// that display}.
inline constexpr std::string_view kFrozenCropKey = "frozenCrop";
// How a refused crop's rejection begins; the page then renders the output itself and sends its pixels.
inline constexpr std::string_view kFrozenCropRefused = "frozen_crop_refused";

// What a crop of the frozen screen is made as.
enum class CropPixels {
  Rgba,   // opaque RGBA of its own, for outputs that read RGBA
  Frame,  // a BGRX view into the frozen frame itself, which it keeps alive: nothing copied, for an output that
          // only encodes it (the copy's PNG)
};

// `region` (physical pixels of a frame `width` x `height` of BGRX pixels, rows width * 4 bytes apart) as opaque
// RGBA, or as a view of the frame. An error when the region is empty or not wholly inside the frame, or the pixels
// are short of the frame.
Result<Image> crop_frozen_frame(const std::shared_ptr<const std::vector<std::uint8_t>>& bgrx, std::int64_t width,
                                std::int64_t height, const Rect& region, CropPixels form = CropPixels::Rgba);

// The crop of the frozen screen of `display_id` in the running session; an error when no session runs, the
// session has no such display or keeps no pixels of it, or the region does not fit (see crop_frozen_frame). The
// crop is made outside the snip lock. Any thread.
Result<Image> snip_frozen_crop(const SnipStateHolder& holder, std::int64_t display_id, const Rect& region,
                               CropPixels form = CropPixels::Rgba);

// Whether the call carries its image as pixels (beside the arguments, or as a frozen crop).
bool carries_output_pixels(const CommandCall& call);

// The pixels of an output command: the bytes beside the arguments (as output_image reads them), or the frozen
// crop asked for under kFrozenCropKey. When none can be had the reply is settled through `answer` (bad arguments,
// or a rejection beginning with kFrozenCropRefused when the crop is refused) and none is returned.
std::optional<Image> snip_output_pixels(const CommandCall& call, Answer& answer, CropPixels form = CropPixels::Rgba);

// Whether an output command may send a crop of the frozen screen in place of its pixels.
enum class FrozenCropAllowed { No, Yes };

// The image of an output command as one value, read in its adapter: the pixels as above (the frozen crop only
// when allowed), else the PNG data URL under `url_key`, decoded here once (the value keeps the PNG's bytes). None
// when the reply is settled (bad arguments, a refused crop); a data URL that does not decode is an error value,
// which each command answers in its own way.
std::optional<Result<Image>> snip_output_image(const CommandCall& call, std::string_view url_key, Answer& answer,
                                               FrozenCropAllowed crop = FrozenCropAllowed::Yes,
                                               CropPixels form = CropPixels::Rgba);

}  // namespace varnel
