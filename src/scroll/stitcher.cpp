#include "src/scroll/stitcher.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "src/app/png_writer.h"

namespace varnel {
namespace {

// A second, distinct shift whose score lies within this many grey levels (per byte) of the best one makes the
// match ambiguous. The full-size check compares RGBA including the constant alpha, so its scores are smaller.
constexpr float kCoarseMargin = 3.0F;
constexpr float kFineMargin = 0.5F;
constexpr float kStripMargin = 1.0F;
// A strip whose grey values span no more than this carries no vertical information.
constexpr int kFlatSpan = 3;
// Anchors tried, after the three of the parameters, only when those leave fewer than two textured strips.
constexpr double kExtraAnchors[] = {0.4, 0.6, 0.2, 0.8, 0.1, 0.9};

// Sum of absolute differences of n bytes, accumulated in 64 bits.
std::uint64_t sad(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
    std::uint64_t sum = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    __m128i acc = _mm_setzero_si128();
    for (; i + 64 <= n; i += 64) {
        const auto* pa = reinterpret_cast<const __m128i*>(a + i);
        const auto* pb = reinterpret_cast<const __m128i*>(b + i);
        acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_loadu_si128(pa), _mm_loadu_si128(pb)));
        acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_loadu_si128(pa + 1), _mm_loadu_si128(pb + 1)));
        acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_loadu_si128(pa + 2), _mm_loadu_si128(pb + 2)));
        acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_loadu_si128(pa + 3), _mm_loadu_si128(pb + 3)));
    }
    for (; i + 16 <= n; i += 16) {
        acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)),
                                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i))));
    }
    sum = static_cast<std::uint64_t>(_mm_cvtsi128_si64(acc)) +
          static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc)));
#endif
    for (; i < n; ++i) sum += static_cast<std::uint64_t>(std::abs(int(a[i]) - int(b[i])));
    return sum;
}

float mean_score(std::uint64_t sum, std::uint64_t bytes) { return static_cast<float>(sum) / static_cast<float>(bytes); }

// Another local minimum of `scores`, at least `gap` positions from `best`, scoring within `margin` of it (and
// under the threshold): the data may fit two distinct shifts.
bool has_rival(std::span<const float> scores, std::size_t best, std::size_t gap, float margin, float threshold) {
    const float limit = std::min(threshold, scores[best] + margin);
    for (std::size_t j = 0; j < scores.size(); ++j) {
        if ((j > best ? j - best : best - j) < gap || scores[j] > limit) continue;
        const bool left = j == 0 || scores[j] <= scores[j - 1];
        const bool right = j + 1 == scores.size() || scores[j] <= scores[j + 1];
        if (left && right) return true;
    }
    return false;
}

// The positions of such rivals (at most a few, the best-scoring first).
std::vector<std::size_t> rivals(std::span<const float> scores, std::size_t best, std::size_t gap, float margin,
                                float threshold) {
    std::vector<std::size_t> out;
    const float limit = std::min(threshold, scores[best] + margin);
    for (std::size_t j = 0; j < scores.size(); ++j) {
        if ((j > best ? j - best : best - j) < gap || scores[j] > limit) continue;
        const bool left = j == 0 || scores[j] <= scores[j - 1];
        const bool right = j + 1 == scores.size() || scores[j] <= scores[j + 1];
        if (left && right) out.push_back(j);
    }
    std::sort(out.begin(), out.end(), [&](std::size_t a, std::size_t b) { return scores[a] < scores[b]; });
    if (out.size() > 6) out.resize(6);
    return out;
}

bool flat(const std::uint8_t* strip, std::size_t n) {
    const auto [lo, hi] = std::minmax_element(strip, strip + n);
    return int(*hi) - int(*lo) <= kFlatSpan;
}

struct Candidate {
    std::int64_t shift = 0;
    float score = 0;
    std::int64_t row = 0;                // the anchor's strip row (grey image)
    std::vector<std::int64_t> rivals;    // other coarse shifts that fit the strip almost as well
};

enum class AnchorResult { Candidate, None, Flat, Ambiguous };

// One anchor's two searches on the grey images.
AnchorResult search_anchor(const GrayImage& ga, const GrayImage& gb, double anchor, const MatchParams& p,
                           Candidate& out) {
    const std::int64_t gh = gb.height;
    const std::int64_t strip = p.strip;
    const std::int64_t last = gh - strip;
    const std::size_t bytes = static_cast<std::size_t>(strip) * gb.width;
    std::int64_t r = static_cast<std::int64_t>(std::trunc(anchor * static_cast<double>(gh))) - strip / 2;
    r = std::clamp<std::int64_t>(r, 0, last);
    const std::uint8_t* tb = gb.pixels.data() + static_cast<std::size_t>(r) * gb.width;
    const std::uint8_t* ta = ga.pixels.data() + static_cast<std::size_t>(r) * ga.width;
    if (flat(tb, bytes) && flat(ta, bytes)) return AnchorResult::Flat;

    std::vector<float> down(static_cast<std::size_t>(last - r + 1));
    std::size_t down_best = 0;
    for (std::int64_t y = r; y <= last; ++y) {
        const std::size_t i = static_cast<std::size_t>(y - r);
        down[i] = mean_score(sad(tb, ga.pixels.data() + static_cast<std::size_t>(y) * ga.width, bytes), bytes);
        if (down[i] < down[down_best]) down_best = i;
    }
    std::vector<float> up(static_cast<std::size_t>(r + 1));
    std::size_t up_best = 0;
    for (std::int64_t y = 0; y <= r; ++y) {
        const std::size_t i = static_cast<std::size_t>(y);
        up[i] = mean_score(sad(ta, gb.pixels.data() + static_cast<std::size_t>(y) * gb.width, bytes), bytes);
        if (up[i] < up[up_best]) up_best = i;
    }
    const float best_down = down[down_best];
    const float best_up = up[up_best];
    // Both searches see the same movement; the rival test looks at both, so an alias on either side counts.
    const std::size_t gap = static_cast<std::size_t>(p.tolerance) + 2;
    if (best_down <= p.threshold && (best_up > p.threshold || best_down <= best_up)) {
        out = {static_cast<std::int64_t>(down_best), best_down, r, {}};
        for (const std::size_t j : rivals(down, down_best, gap, kCoarseMargin, p.threshold)) {
            out.rivals.push_back(static_cast<std::int64_t>(j));
        }
        return AnchorResult::Candidate;
    }
    if (best_up <= p.threshold) {
        out = {r - static_cast<std::int64_t>(up_best), best_up, r, {}};
        for (const std::size_t j : rivals(up, up_best, gap, kCoarseMargin, p.threshold)) {
            out.rivals.push_back(r - static_cast<std::int64_t>(j));
        }
        return AnchorResult::Candidate;
    }
    return AnchorResult::None;
}

// Full-size score of shift d: rows [d, H) of a against rows [0, H - d) of b.
float fine_score(const RgbaImage& a, const RgbaImage& b, std::uint32_t d) {
    const std::size_t row = 4ULL * a.width;
    const std::size_t bytes = row * (a.height - d);
    return mean_score(sad(a.pixels.data() + row * d, b.pixels.data(), bytes), bytes);
}

// fine_score, abandoned (none) once its partial sum shows it will exceed `cutoff`.
std::optional<float> bounded_fine_score(const RgbaImage& a, const RgbaImage& b, std::uint32_t d, float cutoff) {
    const std::size_t row = 4ULL * a.width;
    const std::size_t bytes = row * (a.height - d);
    const double limit = static_cast<double>(cutoff) * static_cast<double>(bytes);
    const std::size_t chunk = row * 64;
    std::uint64_t sum = 0;
    const std::uint8_t* pa = a.pixels.data() + row * d;
    const std::uint8_t* pb = b.pixels.data();
    for (std::size_t done = 0; done < bytes; done += chunk) {
        sum += sad(pa + done, pb + done, std::min(chunk, bytes - done));
        if (static_cast<double>(sum) > limit) return std::nullopt;
    }
    return mean_score(sum, bytes);
}

// Full-size score of shift d on the rows of one strip around full-size row `row`; none when it does not fit.
std::optional<float> strip_score(const RgbaImage& a, const RgbaImage& b, std::int64_t row, std::int64_t rows,
                                 std::int64_t d) {
    const std::int64_t h = a.height;
    if (d < 0 || d >= h) return std::nullopt;
    std::int64_t top = row;
    if (top + d + rows > h) top = h - d - rows;
    if (top < 0) return std::nullopt;
    const std::size_t stride = 4ULL * a.width;
    const std::size_t bytes = stride * static_cast<std::size_t>(rows);
    return mean_score(sad(a.pixels.data() + stride * static_cast<std::size_t>(top + d),
                          b.pixels.data() + stride * static_cast<std::size_t>(top), bytes),
                      bytes);
}

// `phase` rows of the new frame are skipped before it is downsampled: a movement by an odd number of rows
// puts thin horizontal strokes across the 2 x 2 blocks differently in the two frames, so that search runs
// a second time on the other row pairing.
Overlap forward_overlap(const RgbaImage& a, const RgbaImage& b, const MatchParams& p, std::uint32_t phase) {
    if (a.width != b.width || a.height != b.height) return {OverlapKind::TooSmall, 0};
    const std::uint32_t k = p.factor < 2 ? 1 : p.factor;
    if (phase >= k) return {OverlapKind::NoMatch, 0};
    const GrayImage ga = gray_downsample(a, k);
    GrayImage gb;
    if (phase == 0) {
        gb = gray_downsample(b, k);
    } else {
        RgbaImage shifted;
        shifted.width = b.width;
        shifted.height = b.height - phase;
        const std::size_t row = 4ULL * b.width;
        shifted.pixels.assign(b.pixels.begin() + static_cast<std::ptrdiff_t>(row * phase), b.pixels.end());
        gb = gray_downsample(shifted, k);
    }
    if (gb.width < 8 || gb.height < 2 * p.strip) return {OverlapKind::TooSmall, 0};
    const std::size_t need = 4ULL * a.width * a.height;
    if (a.pixels.size() < need || b.pixels.size() < need) return {OverlapKind::TooSmall, 0};

    std::vector<Candidate> candidates;
    std::size_t textured = 0;
    bool ambiguous = false;
    auto try_anchor = [&](double anchor) {
        Candidate c;
        switch (search_anchor(ga, gb, anchor, p, c)) {
            case AnchorResult::Candidate:
                candidates.push_back(c);
                ++textured;
                break;
            case AnchorResult::Ambiguous:
                ambiguous = true;
                ++textured;
                break;
            case AnchorResult::None:
                ++textured;
                break;
            case AnchorResult::Flat:
                break;
        }
    };
    for (const double anchor : p.anchors) try_anchor(anchor);
    if (candidates.size() < 2 && textured < 3) {
        for (const double anchor : kExtraAnchors) {
            if (candidates.size() >= 2 && textured >= 3) break;
            try_anchor(anchor);
        }
    }

    std::int64_t winner = 0;
    if (textured == 0) {
        // Nothing in the frame tells a movement apart: at most "unchanged", never a shift.
        return fine_score(a, b, 0) <= p.threshold ? Overlap{OverlapKind::Found, 0} : Overlap{OverlapKind::NoMatch, 0};
    }
    if (candidates.size() < 2) return {ambiguous ? OverlapKind::Ambiguous : OverlapKind::NoMatch, 0};
    std::size_t best_count = 0;
    for (const Candidate& c : candidates) {
        std::size_t count = 0;
        for (const Candidate& o : candidates) {
            if (std::llabs(o.shift - c.shift) <= static_cast<std::int64_t>(p.tolerance)) ++count;
        }
        if (count > best_count) {
            best_count = count;
            winner = c.shift;
        }
    }
    if (best_count < 2) return {ambiguous ? OverlapKind::Ambiguous : OverlapKind::NoMatch, 0};

    const std::int64_t h = a.height;
    const std::int64_t s = std::max<std::int64_t>(winner * k - phase, 0);
    const std::int64_t lo = s >= 4 ? s - 4 : 0;
    const std::int64_t hi = std::min<std::int64_t>(s + 4, h - 1);
    if (lo > hi) return {OverlapKind::NoMatch, 0};
    // The likeliest shift first, so the others can stop as soon as they cannot win or rival it; a stopped one
    // counts as infinitely bad, which changes neither the winner nor the rival test.
    std::vector<float> scores(static_cast<std::size_t>(hi - lo + 1), std::numeric_limits<float>::infinity());
    std::size_t best = static_cast<std::size_t>(std::clamp(s, lo, hi) - lo);
    float cutoff = std::numeric_limits<float>::infinity();
    auto measure = [&](std::int64_t d) {
        const std::size_t i = static_cast<std::size_t>(d - lo);
        const std::optional<float> score = bounded_fine_score(a, b, static_cast<std::uint32_t>(d), cutoff);
        if (!score) return;
        scores[i] = *score;
        if (scores[i] < scores[best] || (scores[i] == scores[best] && i < best)) best = i;
        cutoff = scores[best] + kFineMargin;
    };
    measure(lo + static_cast<std::int64_t>(best));
    const std::size_t first = best;
    for (std::int64_t d = lo; d <= hi; ++d) {
        if (static_cast<std::size_t>(d - lo) != first) measure(d);
    }
    if (scores[best] > p.threshold) return {OverlapKind::NoMatch, 0};
    if (has_rival(scores, best, 2, kFineMargin, p.threshold)) return {OverlapKind::Ambiguous, 0};
    const std::int64_t found = lo + static_cast<std::int64_t>(best);
    // A coarse rival of a voting strip that fits that strip at full size about as well as the winner: the
    // content repeats, and the winner is a guess.
    const std::int64_t rows = static_cast<std::int64_t>(p.strip) * k;
    for (const Candidate& c : candidates) {
        if (std::llabs(c.shift - winner) > static_cast<std::int64_t>(p.tolerance)) continue;
        const std::int64_t row = c.row * k;
        const std::optional<float> own = strip_score(a, b, row, rows, found);
        if (!own) continue;
        for (const std::int64_t rival : c.rivals) {
            const std::int64_t centre = rival * k - phase;
            if (std::llabs(centre - found) <= 2 * static_cast<std::int64_t>(k)) continue;
            for (std::int64_t d = centre - 2; d <= centre + 2; ++d) {
                const std::optional<float> other = strip_score(a, b, row, rows, d);
                if (other && *other <= *own + kStripMargin) return {OverlapKind::Ambiguous, 0};
            }
        }
    }
    return {OverlapKind::Found, static_cast<std::uint32_t>(found)};
}

}  // namespace

GrayImage gray_downsample(const RgbaImage& frame, std::uint32_t k) {
    GrayImage out;
    if (k == 0) k = 1;
    out.width = frame.width / k;
    out.height = frame.height / k;
    out.pixels.assign(static_cast<std::size_t>(out.width) * out.height, 0);
    if (frame.height < k || frame.width < k || frame.pixels.size() < 4ULL * frame.width * frame.height) return out;
    const std::uint32_t divisor = k * k * 1000;
    std::vector<std::uint32_t> sums(out.width);
    for (std::uint32_t j = 0; j < out.height; ++j) {
        std::fill(sums.begin(), sums.end(), 0U);
        for (std::uint32_t dy = 0; dy < k; ++dy) {
            const std::uint8_t* row = frame.pixels.data() + (static_cast<std::size_t>(j) * k + dy) * frame.width * 4;
            for (std::uint32_t i = 0; i < out.width; ++i) {
                const std::uint8_t* px = row + static_cast<std::size_t>(i) * k * 4;
                std::uint32_t acc = 0;
                for (std::uint32_t dx = 0; dx < k; ++dx, px += 4) acc += 299U * px[0] + 587U * px[1] + 114U * px[2];
                sums[i] += acc;
            }
        }
        std::uint8_t* out_row = out.pixels.data() + static_cast<std::size_t>(j) * out.width;
        for (std::uint32_t i = 0; i < out.width; ++i) out_row[i] = static_cast<std::uint8_t>(sums[i] / divisor);
    }
    return out;
}

Overlap find_overlap(const RgbaImage& previous, const RgbaImage& next, const MatchParams& params) {
    Overlap forward = forward_overlap(previous, next, params, 0);
    if (forward.kind == OverlapKind::NoMatch) forward = forward_overlap(previous, next, params, 1);
    if (forward.kind != OverlapKind::NoMatch) return forward;
    // The same search with the frames swapped finds content that moved down.
    Overlap back = forward_overlap(next, previous, params, 0);
    if (back.kind == OverlapKind::NoMatch) back = forward_overlap(next, previous, params, 1);
    if (back.found() && back.dy > 0) return {OverlapKind::Backward, back.dy};
    return forward;
}

Stitcher::Stitcher(RgbaImage first, const StitchConfig& config)
    : m_width(first.width),
      m_max_height(std::max<std::uint64_t>(config.max_height, 1)),
      m_max_pixels(std::max<std::uint64_t>(config.max_pixels, 1)),
      m_config(config) {
    // Room for the largest image the limits allow, reserved once: growing by doubling would briefly hold the old
    // and the new buffer. Untouched pages cost no memory.
    if (m_width > 0) {
        const std::uint64_t rows = std::min(m_max_height, m_max_pixels / m_width);
        m_stitched.reserve(std::max<std::uint64_t>(rows, first.height) * m_width * 4);
    }
    m_stitched.assign(first.pixels.begin(), first.pixels.end());
    m_thumb_width = static_cast<std::uint32_t>(std::min<std::uint32_t>(m_width, 208));
    if (m_width > 0) {
        for (std::uint32_t i = 0; i < m_thumb_width; ++i) {
            const std::uint64_t x0 = static_cast<std::uint64_t>(i) * m_width / m_thumb_width;
            m_col_begin.push_back(static_cast<std::uint32_t>(x0));
            m_col_end.push_back(static_cast<std::uint32_t>(
                std::min<std::uint64_t>(m_width, std::max<std::uint64_t>(x0 + 1, (i + 1ULL) * m_width / m_thumb_width))));
        }
        m_prefix.assign(static_cast<std::size_t>(m_thumb_width) * 3, 0);
        add_prefix_rows(0, first.height);
    }
    m_previous = std::move(first);
}

void Stitcher::add_prefix_rows(std::uint64_t from, std::uint64_t to) {
    const std::size_t n = static_cast<std::size_t>(m_thumb_width) * 3;
    m_prefix.reserve(m_prefix.size() + (to - from) * n);
    for (std::uint64_t y = from; y < to; ++y) {
        const std::uint8_t* row = m_stitched.data() + y * m_width * 4;
        const std::size_t base = m_prefix.size() - n;
        for (std::uint32_t i = 0; i < m_thumb_width; ++i) {
            std::uint32_t r = 0;
            std::uint32_t g = 0;
            std::uint32_t b = 0;
            for (std::uint32_t x = m_col_begin[i]; x < m_col_end[i]; ++x) {
                r += row[x * 4];
                g += row[x * 4 + 1];
                b += row[x * 4 + 2];
            }
            m_prefix.push_back(m_prefix[base + i * 3] + r);
            m_prefix.push_back(m_prefix[base + i * 3 + 1] + g);
            m_prefix.push_back(m_prefix[base + i * 3 + 2] + b);
        }
    }
}

RgbaImage Stitcher::thumbnail() const {
    RgbaImage out;
    const std::uint64_t h = height();
    if (m_width == 0 || h == 0) return out;
    const std::uint64_t tw = m_thumb_width;
    const std::uint64_t th = std::max<std::uint64_t>(1, tw * h / m_width);
    out.width = static_cast<std::uint32_t>(tw);
    out.height = static_cast<std::uint32_t>(th);
    out.pixels.resize(tw * th * 4);
    const std::size_t n = tw * 3;
    for (std::uint64_t y = 0; y < th; ++y) {
        const std::uint64_t h0 = y * h / th;
        const std::uint64_t h1 = std::min(h, std::max(h0 + 1, (y + 1) * h / th));
        const std::uint32_t* top = m_prefix.data() + h0 * n;
        const std::uint32_t* bottom = m_prefix.data() + h1 * n;
        for (std::uint64_t x = 0; x < tw; ++x) {
            const std::uint64_t count = static_cast<std::uint64_t>(m_col_end[x] - m_col_begin[x]) * (h1 - h0);
            std::uint8_t* px = out.pixels.data() + (y * tw + x) * 4;
            for (int c = 0; c < 3; ++c) px[c] = static_cast<std::uint8_t>((bottom[x * 3 + c] - top[x * 3 + c]) / count);
            px[3] = 255;
        }
    }
    return out;
}

AppendOutcome Stitcher::append_rows(RgbaImage frame, std::uint32_t dy) {
    if (frame.width != m_width) return AppendOutcome::WidthDiffers;
    if (frame.height < dy) return AppendOutcome::FrameTooShort;
    const std::uint64_t new_height = height() + dy;
    if (new_height > m_max_height || static_cast<std::uint64_t>(frame.width) * new_height > m_max_pixels) {
        return AppendOutcome::Limit;
    }
    const std::size_t row = 4ULL * frame.width;
    const auto begin = frame.pixels.begin() + static_cast<std::ptrdiff_t>(row * (frame.height - dy));
    const std::uint64_t old_height = height();
    m_stitched.insert(m_stitched.end(), begin, begin + static_cast<std::ptrdiff_t>(row * dy));
    add_prefix_rows(old_height, old_height + dy);
    m_previous = std::move(frame);
    ++m_frames;
    return AppendOutcome::Accepted;
}

RgbaImage scale_thumbnail(const std::uint8_t* pixels, std::uint32_t width, std::uint64_t height) {
    RgbaImage out;
    if (width == 0 || height == 0 || pixels == nullptr) return out;
    const std::uint64_t w = width;
    const std::uint64_t h = height;
    const std::uint64_t tw = std::min<std::uint64_t>(w, 208);
    const std::uint64_t th = std::max<std::uint64_t>(1, tw * h / w);
    out.width = static_cast<std::uint32_t>(tw);
    out.height = static_cast<std::uint32_t>(th);
    out.pixels.resize(tw * th * 4);
    std::vector<std::uint64_t> x0s(tw);
    std::vector<std::uint64_t> x1s(tw);
    for (std::uint64_t x = 0; x < tw; ++x) {
        x0s[x] = x * w / tw;
        x1s[x] = std::min(w, std::max(x0s[x] + 1, (x + 1) * w / tw));
    }
    std::vector<std::uint64_t> sums(tw * 3);
    for (std::uint64_t y = 0; y < th; ++y) {
        const std::uint64_t h0 = y * h / th;
        const std::uint64_t h1 = std::min(h, std::max(h0 + 1, (y + 1) * h / th));
        std::fill(sums.begin(), sums.end(), 0);
        for (std::uint64_t sy = h0; sy < h1; ++sy) {
            const std::uint8_t* row = pixels + sy * w * 4;
            for (std::uint64_t x = 0; x < tw; ++x) {
                std::uint64_t r = 0;
                std::uint64_t g = 0;
                std::uint64_t b = 0;
                for (std::uint64_t sx = x0s[x]; sx < x1s[x]; ++sx) {
                    r += row[sx * 4];
                    g += row[sx * 4 + 1];
                    b += row[sx * 4 + 2];
                }
                sums[x * 3] += r;
                sums[x * 3 + 1] += g;
                sums[x * 3 + 2] += b;
            }
        }
        for (std::uint64_t x = 0; x < tw; ++x) {
            const std::uint64_t n = (x1s[x] - x0s[x]) * (h1 - h0);
            std::uint8_t* px = out.pixels.data() + (y * tw + x) * 4;
            px[0] = static_cast<std::uint8_t>(sums[x * 3] / n);
            px[1] = static_cast<std::uint8_t>(sums[x * 3 + 1] / n);
            px[2] = static_cast<std::uint8_t>(sums[x * 3 + 2] / n);
            px[3] = 255;
        }
    }
    return out;
}

RgbaImage scale_thumbnail(const RgbaImage& image) {
    if (image.pixels.size() < 4ULL * image.width * image.height) return {};
    return scale_thumbnail(image.pixels.data(), image.width, image.height);
}

std::optional<std::string> thumbnail_data_url(const RgbaImage& image) {
    if (image.width == 0 || image.height == 0 || image.pixels.size() < 4ULL * image.width * image.height) {
        return std::nullopt;
    }
    const PixelView view{image.pixels.data(), static_cast<int>(image.width), static_cast<int>(image.height),
                         4ULL * image.width, PixelLayout::Rgba};
    return encode_png_data_url(view);
}

std::optional<std::string> stitcher_thumbnail(const Stitcher& stitcher) {
    if (stitcher.width() == 0 || stitcher.height() == 0) return std::nullopt;
    return thumbnail_data_url(stitcher.thumbnail());
}

}  // namespace varnel
