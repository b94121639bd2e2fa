#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/image/output.h"
#include "src/scroll/frame_overlap.h"
#include "src/scroll/stitch_preview.h"

namespace varnel::stitch {
struct SignRows;
}

// The frame stitcher of the scrolling capture: places each new frame of one region against the image kept so far
// (frame_overlap.h finds how far the content moved) and appends the rows that came into view; its preview is in
// stitch_preview.h. Pure; no lock, no window, no screen.
namespace varnel {

// The limits of one capture.
struct StitchConfig {
  std::uint64_t settle_ms = 200;
  std::uint64_t max_frames = 200;
  std::uint64_t max_height = 20000;
  std::uint64_t max_pixels = 30000000;
};

enum class AppendOutcome { Accepted, WidthDiffers, FrameTooShort, Limit };

// Where a new frame went.
enum class Placement {
  Appended,  // it showed rows below the image: they were appended
  Inside,    // it lies within the rows already kept (the user scrolled back): it is the place to go on from
  Still,     // nothing moved
  Lost,      // it matches nothing kept, or something it follows from contradicts the image
  Limit,     // its rows would pass the height or pixel limit
  Refused,   // it cannot be compared at all (another size)
};

// Why a frame was lost: the check that refused it.
enum class LostWhy {
  None,
  NoMatch,       // it matched neither the last placed frame nor a reference
  PastImage,     // its match puts it below the image's end
  Disagrees,     // it differs from kept rows it shares
  NotOnlyHere,   // what it shares fits elsewhere within reach too
  ChainDiffers,  // the frames lost since do not lead there
};

struct PlaceResult {
  Placement kind = Placement::Lost;
  std::uint32_t dy = 0;  // rows appended
  LostWhy why = LostWhy::None;
  std::int64_t at = 0;  // where its match put it, for a frame lost after matching
};

const char* lost_why_name(LostWhy why);

class Stitcher {
 public:
  Stitcher(RgbaImage first, const StitchConfig& config);

  // Appends the dy rows of `frame` that came into view and makes it the previous frame when accepted. With a
  // fixed footer of `footer` rows, the new rows go above it: the image keeps one footer, the newest frame's.
  AppendOutcome append_rows(RgbaImage frame, std::uint32_t dy, std::uint32_t footer = 0);
  // Takes the fixed header and footer a match found for the frame's checks (the smallest seen that are not zero).
  void note_bars(std::uint32_t header, std::uint32_t footer);
  // Keeps the bars of a placed frame for the frames after it, `*_before` being those known before it: a bar counts
  // once two placed frames in a row show one, as a frame caught half-way through a repaint shows the rows the
  // repaint had not reached unmoved, like a bar.
  void learn_bars(std::uint32_t header, std::uint32_t footer, std::uint32_t header_before, std::uint32_t footer_before);
  // Writes the frame's last rows over the rows held apart at the image's end (the frame ends where the image does).
  void replace_tail(const RgbaImage& frame);
  // Finds where a new frame belongs and keeps it: against the last placed frame first, then against the kept rows
  // just above it. A frame is placed only when every kept row it shares agrees with it, and when the frames seen
  // since the capture lost its place, followed from one to the next, agree with the image at the places that
  // placement puts them: a frame far on that looks like a kept one (a picture shown twice) is not taken for it.
  PlaceResult place(RgbaImage frame);
  // Rows between the last placed frame's top and the image's end: 0 while the capture keeps up.
  std::uint64_t position() const { return m_position; }
  // Frames seen since the capture lost its place (0 while it keeps up).
  std::size_t lost_frames() const { return m_lost.size(); }

  const RgbaImage& previous() const { return m_previous; }
  std::uint32_t width() const { return m_width; }
  std::uint64_t height() const { return m_width == 0 ? 0 : m_stitched.size() / (4ULL * m_width); }
  std::uint64_t frames() const { return m_frames; }
  const std::vector<std::uint8_t>& stitched() const { return m_stitched; }
  const StitchConfig& config() const { return m_config; }
  // The parameters for matching the next frame: the fixed header and footer seen so far.
  MatchParams match_params() const;
  // The same image as scale_thumbnail of the stitched pixels, from running column sums: its cost follows the
  // preview's size, not the stitched height.
  RgbaImage thumbnail() const;
  // The same into `out`, whose buffer is reused.
  void thumbnail_into(RgbaImage& out) const;
  // What that preview reads, to be scaled later (stitch_preview.h).
  PreviewRows preview_rows() const;
  // Hands the stitched pixels over; the stitcher is empty afterwards.
  std::vector<std::uint8_t> take_stitched() { return std::move(m_stitched); }

 private:
  std::vector<std::uint8_t> m_stitched;
  std::uint32_t m_width = 0;
  std::uint64_t m_max_height = 1;
  std::uint64_t m_max_pixels = 1;
  StitchConfig m_config;
  RgbaImage m_previous;
  // What comparisons measure of m_previous alone, kept for the next frames' comparisons (empty until needed).
  FrameMeasure m_previous_measure;
  std::uint64_t m_frames = 1;
  std::uint32_t m_header = 0;
  std::uint32_t m_footer = 0;
  // The bars the last placed frame's match found (0: none).
  std::uint32_t m_seen_header = 0;
  std::uint32_t m_seen_footer = 0;
  // Rows at the image's end that may not be page: the last appended frame's footer, and while no frame before
  // showed that footer, the unmoved rows above it as well. The next frame's rows replace them.
  std::uint32_t m_tail = 0;
  // Of those, the footer alone.
  std::uint32_t m_tail_footer = 0;
  // Rows just above those that only one look has shown so far: a look caught while the view was repainted can show,
  // below rows that match, rows of another view. They are no evidence of where the next frame stands (while other
  // rows are); a later look that shows them otherwise replaces them, and one that shows them alike after the view
  // moved makes them the page's.
  std::uint32_t m_fresh = 0;
  // Whether the last placed frame was placed on a header no frame before showed.
  bool m_previous_own_header = false;
  // The rows at the image's end that the checks of the frame being placed leave out.
  std::uint32_t m_held_out = 0;
  std::uint32_t m_spot_begin = 0;
  std::uint32_t m_spot_end = 0;
  // The image row at which the last placed frame's top stands.
  std::uint64_t m_position = 0;
  // Frames that could not be placed, newest last, each with its offset in rows from the newest (none when the
  // chain broke).
  struct LostFrame {
    RgbaImage frame;
    std::int64_t offset = 0;
    FrameMeasure measure;
    std::vector<std::uint8_t> signs;  // its rows in brief (signs_of)
    // Where it was ruled out on its rows in brief (image rows of references, kPreviousFrame for the last placed
    // frame), under `ruled_params` with the image as it stood at `ruled_at`: a view that did not move is ruled out
    // there again without comparing.
    std::vector<std::int64_t> ruled_out;
    MatchParams ruled_params;
    std::pair<std::uint64_t, std::uint64_t> ruled_at;
  };
  static constexpr std::int64_t kPreviousFrame = -1;
  std::vector<LostFrame> m_lost;
  // The measures and rows in brief of frames let go, kept for the next frames: while lost frames pile up, buffers
  // allocated afresh for every frame cost more in page faults than the comparisons that fill them.
  std::vector<FrameMeasure> m_spare_measures;
  std::vector<std::vector<std::uint8_t>> m_spare_signs;
  FrameMeasure spare_measure();
  std::vector<std::uint8_t> spare_signs();
  void keep_spare(FrameMeasure& measure);
  void keep_spare(std::vector<std::uint8_t>& signs);
  void keep_spare(LostFrame& frame);
  void clear_lost();
  std::uint64_t m_sweep = 0;  // the next place of the image a lost frame is also compared with
  // The last placed frame's bars around the image's rows [top, top + its height): what it would show there. Valid
  // until the next call.
  const RgbaImage& reference_at(std::uint64_t top) const;
  mutable RgbaImage m_reference;
  // The same reference's measure, from the sums kept for the image and the last placed frame (empty when that
  // frame's are not measured yet).
  FrameMeasure reference_measure_at(std::uint64_t top) const;
  // The same reference's rows in brief (stitch::row_signs), read where they are kept.
  stitch::SignRows reference_signs_at(std::uint64_t top);
  // The rows in brief of one whole frame.
  stitch::SignRows whole_signs(const std::vector<std::uint8_t>& signs) const;
  // m_previous's rows in brief, made when first needed (empty until then).
  const std::vector<std::uint8_t>& previous_signs();
  std::vector<std::uint8_t> m_previous_signs;
  // A frame's rows in brief, from its measure (filled first when empty).
  std::vector<std::uint8_t> signs_of(const RgbaImage& frame, FrameMeasure& measure,
                                     std::vector<std::uint8_t> buffer = {}) const;
  // Whether the overlap search of a frame against one whose rows in brief are `previous` could find a shift (false:
  // it would answer no match). `held` receives which shifts may hold, as stitch::shift_possible gives it.
  // With `fresh`, also as the search of the last placed frame tries first, its last `fresh` rows left out.
  bool shift_possible(const stitch::SignRows& previous, const std::vector<std::uint8_t>& next, std::uint32_t height,
                      std::vector<std::uint8_t>* held = nullptr, std::uint32_t fresh = 0) const;
  // The rows of the last placed frame's end that only it showed (0 when it does not stand at the image's end).
  std::uint32_t previous_fresh() const;
  // Whether a frame standing at image row `top` (which may start above or end below the image) agrees with every
  // kept row it shares, and shares rows enough that carry content.
  // `measure` is the frame's own (its group sums spare measuring it again) or empty.
  bool agrees(const RgbaImage& frame, const FrameMeasure& measure, std::int64_t top) const;
  // A row's bytes and its groups of 8 pixels, the spot's groups [skip0, skip1) among them.
  struct RowGroups {
    std::size_t row;
    std::size_t groups;
    std::size_t skip0;
    std::size_t skip1;
  };
  RowGroups row_groups() const;
  // Whether row `ya` of `a` shows otherwise than row `yb` of `b`, allowing for what differs between two looks of the
  // same rows (anti-aliasing, hinting).
  static bool rows_differ(const RowGroups& g, const std::uint8_t* a, std::uint32_t a_height, std::size_t ya,
                          const std::uint8_t* b, std::uint32_t b_height, std::size_t yb);
  // The same as rows_differ, telling apart rows alike only across looks, and among those the rows one side shows
  // without the rows around them (at an image's edge), where only that side's edges are looked for.
  enum class RowsAlike { Exactly, AcrossLooks, AcrossLooksAtEdge, Not };
  static RowsAlike rows_alike_how(const RowGroups& g, const std::uint8_t* a, std::uint32_t a_height, std::size_t ya,
                                  const std::uint8_t* b, std::uint32_t b_height, std::size_t yb);
  // Of `top` and the places a row above and below it, the one where the frame's rows differ least in sum from the
  // image's content rows: `top` itself where they agree there pixel for pixel.
  std::int64_t nearest_alike(const RgbaImage& frame, const FrameMeasure& measure, std::int64_t top) const;
  // Where the image's content rows end, a known footer of `foot` rows and the rows held apart left out.
  std::int64_t content_end(std::int64_t foot) const;
  // The rows a frame at `top` shares with the image that carry content, and how many of them differ; the frame's
  // first `still_top` and last `still_bottom` rows left out besides its bars.
  std::pair<std::size_t, std::size_t> agreement(const RgbaImage& frame, const FrameMeasure& measure, std::int64_t top,
                                                std::uint32_t still_top = 0, std::uint32_t still_bottom = 0) const;
  // The same within the image rows [from, to).
  std::pair<std::size_t, std::size_t> agreement_within(const RgbaImage& frame, const FrameMeasure& measure,
                                                       std::int64_t top, std::uint32_t still_top,
                                                       std::uint32_t still_bottom, std::int64_t from,
                                                       std::int64_t to) const;
  // The first image row in [from, to) that a frame at `top` shows otherwise than kept (`to` when none does), its
  // bars and its first `header` rows left out.
  std::int64_t first_differing(const RgbaImage& frame, std::int64_t top, std::int64_t from, std::int64_t to,
                               std::uint32_t header = 0) const;
  // Whether two frames of the same place show their first `rows` rows alike.
  bool rows_alike(const RgbaImage& a, const RgbaImage& b, std::uint32_t rows) const;
  // Whether the newest lost look, where `link` (its match with the frame to be placed at `top`) puts it, shows the
  // rows only one look showed otherwise too, and agrees with the other kept rows it shares.
  bool fresh_refuted(std::int64_t top, const std::optional<Overlap>& link) const;
  // Copies the rows of a frame at `top` over the image rows [from, to).
  void replace_rows(const RgbaImage& frame, std::int64_t top, std::int64_t from, std::int64_t to);
  // The rows only one look showed at the image's end: [first, end).
  std::pair<std::int64_t, std::int64_t> fresh_rows() const;
  // A frame at `top` that shows the rows only one look showed (its first `header` rows a bar of its own): those it
  // shows otherwise are replaced by its own and stay unconfirmed; where it stands elsewhere on the screen than the
  // look that showed them, those above the first it shows otherwise are confirmed.
  // A look of the same place (`still`) replaces them only when the look before it showed them the same.
  void check_fresh(const RgbaImage& frame, std::int64_t top, std::uint32_t header, bool still = false);
  // The rows a look of the same place showed there, in brief (a hash), while they differed from those kept.
  std::optional<std::size_t> m_still_fresh;
  // Whether what a frame at `top` shares with the image is found there only: the same rows of the frame agree with
  // the image at no other place within reach (a frame's height either way; the whole image for a frame that
  // jumped). Repeated messages and blank stretches are not evidence of a place.
  bool only_here(const RgbaImage& frame, const FrameMeasure& measure, std::int64_t top, bool jumped) const;
  // Whether the lost frames, at the places a placement of `frame` at `top` puts them, agree with the image. A frame
  // that jumped away from the last placed one is placed only when the frames since the loss lead to it.
  bool lost_agree(const RgbaImage& frame, FrameMeasure& measure, std::int64_t top, bool jumped);
  // Keeps a frame that was not placed. `link` is its match against the newest lost frame when already made under
  // the parameters that hold now.
  void remember_lost(LostFrame added, const std::optional<Overlap>& link = std::nullopt);
  // The match of `frame` against the newest lost frame: how far the view moved since (searched only at the shifts
  // the rows in brief leave).
  Overlap link_to_newest(const RgbaImage& frame, FrameMeasure& measure, const std::vector<std::uint8_t>& signs);
  // Places the chain of lost frames was ruled out at on its rows in brief, each with where the frame ruled out
  // stood (rows from the newest lost frame), under `params` with the image as it stood at `at`.
  struct ChainRuled {
    std::int64_t place = 0;
    std::int64_t offset = 0;
    MatchParams params;
    std::pair<std::uint64_t, std::uint64_t> at;
  };
  std::vector<ChainRuled> m_chain_ruled;
  // Notes where a match saw something change in a small box; true when that box has now been seen changing at the
  // same place in enough frames to be left out of matching from now on (a spinner, a progress ring, a caret).
  bool note_sighting(const Overlap& overlap);
  struct Sighting {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
    std::vector<std::uint8_t> rows;
  };
  std::vector<Sighting> m_sightings;  // newest last
  // Per kept row, the byte sums of its groups of 8 pixels (group_sums): the quick look of only_here.
  std::vector<std::uint16_t> m_sums;
  // Per kept row, its signature (stitch::row_signs): what a frame is first held against.
  std::vector<std::uint8_t> m_signs;
  void add_sum_rows(std::uint64_t from, std::uint64_t to);
  // Per stitched row (plus a leading zero row): running sums of red, green and blue over each preview
  // column's source columns. 32 bits hold 20000 rows of up to 16 columns of 255.
  void add_prefix_rows(std::uint64_t from, std::uint64_t to);
  std::uint32_t m_thumb_width = 0;
  std::vector<std::uint32_t> m_col_begin;
  std::vector<std::uint32_t> m_col_end;
  // The running sums' rows lie in chunks that never move, each row written once: a footer written over gets new
  // rows, so a preview taken before (preview_rows) still reads its own while the capture goes on.
  std::vector<std::shared_ptr<std::uint32_t[]>> m_prefix_chunks;
  std::size_t m_prefix_chunk_rows = 0;
  std::size_t m_prefix_used = 0;                  // rows of the last chunk written
  std::vector<const std::uint32_t*> m_prefix_at;  // per stitched row, and one more: the sums above it
  std::uint32_t* new_prefix_row();
};

}  // namespace varnel
