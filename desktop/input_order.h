#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace desktop {

// The identity of a key event as the X server stamped it: a key the view gives back unhandled comes again as a copy
// of one that already went through, and must not wait a second time.
struct KeyStamp {
  bool press = true;
  std::uint32_t keycode = 0;
  std::uint32_t time = 0;
  bool operator==(const KeyStamp&) const = default;
};

// Where the mouse buttons the X server reports go: the server keeps every button with the window that took the
// first press (its implicit grab) until all are up again, so the first press decides for the rest, and a release
// whose press came before anything listened goes nowhere. `Target` says where; its value-initialised value is
// nowhere that counts.
template <class Target = bool>
class ButtonGroup {
 public:
  // A press or release of button `button` (1-31); `first_target` answers, for a press while none is down, where it
  // goes. Answers where this event goes.
  template <class FirstTarget>
  Target event(bool press, unsigned button, FirstTarget&& first_target) {
    if (button == 0 || button > 31) return Target{};
    const unsigned bit = 1U << button;
    if (press) {
      if (m_down == 0) m_target = first_target();
      m_down |= bit;
      return m_target;
    }
    if ((m_down & bit) == 0) return Target{};
    m_down &= ~bit;
    return m_target;
  }

  // The buttons still down were taken by another (a window manager moving the window): their releases go nowhere
  // that counts.
  void lose() {
    if (m_down != 0) m_target = Target{};
  }

 private:
  unsigned m_down = 0;
  Target m_target{};
};

// Keeps a page's keys behind the mouse buttons it has not seen yet. A web view hands mouse and key events to its
// page through separate queues and sends the next mouse event only once the page has taken the last one, so on a
// busy page a key pressed right after a drag's release can reach the page before the release (or the press). Every
// button press and release handed to a view counts as outstanding until its page reports it (a page reports them
// in the order they were sent); buttons are kept with the page they went to, so that one page's new document
// forgets only that page's buttons, not those another page has still to take. A key that comes while any is
// outstanding, or while keys wait already, waits (in order) until the page has reported every button sent before it.
// Not until none is outstanding: keys typed between two clicks would then wait for the second click too, and reach the
// page after it. A busy page may take seconds to get through a drag, so the wait lasts while the page reports buttons;
// a page that reports none for `patience` (no page, a different document, a report lost) has its keys go on, and the
// count starts afresh. A page that answers its program can still be far behind with the mouse: the view hands it mouse
// events at the pace of the frames it draws, and a starved machine or compositor can keep its next frame back for
// seconds while keys, which do not wait for frames, go straight in. So when keys begin to wait, and again at each
// report, the page is asked to say when it draws its next frame (frame_question); until it has (frame_drawn), its input
// is still to come and its keys wait as for a page at work. The wait counts only time the caller's loop was there to
// look (expire), at most `most_per_look` for each look: a loop that stalled also held back the mouse events it was to
// hand the view, and a late look must not count the stall against the page, whose events go ahead of the keys once the
// loop runs again. Main thread only; `Event` is what the caller keeps of a held key.
template <class Event>
class InputOrder {
 public:
  using Clock = std::chrono::steady_clock;

  // `busy_patience`: how long keys may wait in all while the page is still working (see expire). `most_per_look`:
  // the most one look counts, however long ago the previous one was (0: all of it).
  explicit InputOrder(std::chrono::milliseconds patience, std::chrono::milliseconds busy_patience = {},
                      std::chrono::milliseconds most_per_look = {})
      : m_patience(patience), m_busy_patience(std::max(patience, busy_patience)), m_most_per_look(most_per_look) {}

  // A button press or release went to the view of page `page` (0: a page not known).
  void button_sent(std::uint64_t page = 0) { m_outstanding.push_back(Outstanding{++m_sent, page}); }

  // Page `page` reports one button event: the oldest it was sent (or, if it has none outstanding, the oldest of
  // all). Answers the held keys that may go now, oldest first.
  std::vector<Event> button_seen(Clock::time_point now, std::uint64_t page = 0) {
    auto it = std::find_if(m_outstanding.begin(), m_outstanding.end(),
                           [page](const Outstanding& o) { return o.page == page; });
    if (it == m_outstanding.end()) it = m_outstanding.begin();
    if (it != m_outstanding.end()) m_outstanding.erase(it);
    if (m_outstanding.empty()) return take_all();
    std::vector<Event> out = take_while_seen();
    if (m_held.empty()) return out;
    // The page is getting through its input: the held keys wait on, afresh.
    count(now);
    m_waited = {};
    ask_for_frame();
    return out;
  }

  // A new document in page `page`: the buttons sent to its old one will never be reported. Answers the held keys
  // that may go now, oldest first; keys behind another page's buttons wait on.
  std::vector<Event> page_changed(std::uint64_t page = 0) {
    std::erase_if(m_outstanding, [page](const Outstanding& o) { return o.page == page; });
    if (m_outstanding.empty()) return take_all();
    return take_while_seen();
  }

  // A key event: nullopt when it was taken to wait, else the event back to be delivered at once. A copy of a key
  // that went through already (`stamp` seen before) goes at once.
  std::optional<Event> key(Event event, const KeyStamp& stamp, Clock::time_point now) {
    if (is_returned(stamp)) return event;
    if (m_outstanding.empty() && m_held.empty()) {
      passed(stamp);
      return event;
    }
    if (m_held.empty()) {
      m_looked = now;
      m_waited = {};
      m_waited_in_all = {};
      ask_for_frame();
    }
    m_held.push_back(Held{std::move(event), stamp, m_sent});
    return std::nullopt;
  }

  // Frame numbers run from 1 to this, a number a page's script message carries exactly as a 32-bit integer; 0 is a
  // button report.
  static constexpr std::uint32_t kMostFrameNumber = 0x7fffffff;

  // The number of the frame the page is to report it has drawn (frame_drawn), once each time one is asked for.
  std::optional<std::uint32_t> frame_question() {
    if (!m_frame_question_due) return std::nullopt;
    m_frame_question_due = false;
    return m_frame_asked;
  }

  // The page drew frame `number` (or can draw none: it has no page to draw). An answer to an earlier question does
  // not count: the page may have drawn that frame before it was behind.
  void frame_drawn(std::uint32_t number) {
    if (number == m_frame_asked) m_frame_owed = false;
  }

  // When to look next (expire), if any keys wait: when the patience would be over, or after `most_per_look`.
  std::optional<Clock::time_point> deadline() const {
    if (m_held.empty()) return std::nullopt;
    auto wait = m_patience - m_waited;
    if (m_most_per_look.count() > 0) wait = std::min(wait, m_most_per_look);
    return m_looked + wait;
  }

  // A look at `now`: the held keys whose wait is over (all of them, oldest first), or none. `page_working`: the
  // page owes its program an answer while its process works (or is stopped), so it has not got to the input it was
  // handed and a report is not lost but still to come: its keys wait on, up to `busy_patience` in all. So does a
  // page that has not drawn the frame last asked for.
  std::vector<Event> expire(Clock::time_point now, bool page_working = false) {
    if (m_held.empty()) return {};
    count(now);
    if (m_waited < m_patience) return {};
    if ((page_working || m_frame_owed) && m_waited_in_all < m_busy_patience) {
      m_waited = {};
      ++m_patience_renewed;
      return {};
    }
    m_outstanding.clear();
    return take_all();
  }

  int outstanding() const { return static_cast<int>(m_outstanding.size()); }
  // The buttons handed to the view so far: the number of the last one.
  std::uint64_t sent() const { return m_sent; }
  // Whether keys made before button number `button` still wait (for buttons before it).
  bool keys_wait_before(std::uint64_t button) const { return !m_held.empty() && m_held.front().after < button; }
  // How often a working page has had the patience renewed (expire).
  int patience_renewed() const { return m_patience_renewed; }
  std::size_t held() const { return m_held.size(); }

 private:
  struct Held {
    Event event;
    KeyStamp stamp;
    std::uint64_t after = 0;  // the buttons sent before it
  };

  struct Outstanding {
    std::uint64_t number = 0;  // its place among the buttons sent, from 1
    std::uint64_t page = 0;
  };

  // Counts the time since the previous look (or key, or report) as waited, at most most_per_look of it.
  void count(Clock::time_point now) {
    auto span = std::chrono::duration_cast<std::chrono::milliseconds>(std::max(now - m_looked, Clock::duration{}));
    if (m_most_per_look.count() > 0) span = std::min(span, m_most_per_look);
    m_looked = std::max(m_looked, now);
    m_waited += span;
    m_waited_in_all += span;
  }

  void ask_for_frame() {
    m_frame_asked = m_frame_asked % kMostFrameNumber + 1;
    m_frame_owed = true;
    m_frame_question_due = true;
  }

  // The held keys whose buttons before them the pages have all reported, oldest first.
  std::vector<Event> take_while_seen() {
    std::vector<Event> out;
    const std::uint64_t seen = m_outstanding.empty() ? m_sent : m_outstanding.front().number - 1;
    while (!m_held.empty() && m_held.front().after <= seen) {
      passed(m_held.front().stamp);
      passed(m_held.front().stamp);
      out.push_back(std::move(m_held.front().event));
      m_held.pop_front();
    }
    return out;
  }

  std::vector<Event> take_all() {
    m_frame_owed = false;
    m_frame_question_due = false;
    std::vector<Event> out;
    out.reserve(m_held.size());
    for (Held& h : m_held) {
      // Twice: it comes through once on its way to the view, and again if the view gives it back unhandled. Held
      // again then, it would never reach the view as given back, and the view would pass on the next fresh key
      // in its place.
      passed(h.stamp);
      passed(h.stamp);
      out.push_back(std::move(h.event));
    }
    m_held.clear();
    return out;
  }

  void passed(const KeyStamp& stamp) {
    m_passed[m_next] = stamp;
    m_next = (m_next + 1) % m_passed.size();
  }

  // A key the view hands back comes once; the entry is used up so that a later identical stamp waits again.
  bool is_returned(const KeyStamp& stamp) {
    if (stamp.time == 0) return false;
    auto it = std::find(m_passed.begin(), m_passed.end(), stamp);
    if (it == m_passed.end()) return false;
    *it = KeyStamp{};
    return true;
  }

  std::chrono::milliseconds m_patience;
  std::chrono::milliseconds m_busy_patience;
  std::chrono::milliseconds m_most_per_look;
  std::uint64_t m_sent = 0;               // buttons handed to the views
  std::deque<Outstanding> m_outstanding;  // of them, those their pages have not reported, oldest first
  std::deque<Held> m_held;
  Clock::time_point m_looked{};                 // the last look (or key, or report) counted
  std::chrono::milliseconds m_waited{};         // counted since the keys began to wait or the page last reported
  std::chrono::milliseconds m_waited_in_all{};  // counted since the oldest held key came
  int m_patience_renewed = 0;
  std::uint32_t m_frame_asked = 0;    // the number of the last frame question
  bool m_frame_owed = false;          // the page has not drawn that frame
  bool m_frame_question_due = false;  // it is still to be asked
  std::array<KeyStamp, 32> m_passed{};
  std::size_t m_next = 0;
};

}  // namespace desktop
