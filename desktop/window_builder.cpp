/*
 * Gathers the settings of a window to come and then has the window made on the main thread.
 * Chained calls fill one options record, and nothing is checked or created along the way. build()
 * hands a copy of that record to detail::create_window, which checks the label and the page path,
 * and waits for its answer. The record stays as it was, so a builder can build again, but
 * create_window refuses a label that is still in use.
 */
#include <utility>

#include "desktop/internal.h"
#include "desktop/main_thread.h"
#include "desktop/window.h"

namespace desktop {

WindowBuilder::WindowBuilder(std::string label, std::string url) {
  m_options.label = std::move(label);
  m_options.url = std::move(url);
}

WindowBuilder& WindowBuilder::title(std::string title) {
  m_options.title = std::move(title);
  return *this;
}
WindowBuilder& WindowBuilder::position(double x, double y) {
  m_options.position = LogicalPosition{x, y};
  return *this;
}
WindowBuilder& WindowBuilder::inner_size(double width, double height) {
  m_options.size = {width, height};
  return *this;
}
WindowBuilder& WindowBuilder::visible(bool v) {
  m_options.visible = v;
  return *this;
}
WindowBuilder& WindowBuilder::focused(bool v) {
  m_options.focused = v;
  return *this;
}
// False outweighs focused(true): create_window takes the focus on showing only when both are set.
WindowBuilder& WindowBuilder::focusable(bool v) {
  m_options.focusable = v;
  return *this;
}
WindowBuilder& WindowBuilder::transparent(bool v) {
  m_options.transparent = v;
  return *this;
}
WindowBuilder& WindowBuilder::corner_radius(double r) {
  m_options.corner_radius = r;
  return *this;
}
WindowBuilder& WindowBuilder::no_shadow(bool v) {
  m_options.no_shadow = v;
  return *this;
}
WindowBuilder& WindowBuilder::decorations(bool v) {
  m_options.decorations = v;
  return *this;
}
WindowBuilder& WindowBuilder::always_on_top(bool v) {
  m_options.always_on_top = v;
  return *this;
}
WindowBuilder& WindowBuilder::skip_taskbar(bool v) {
  m_options.skip_taskbar = v;
  return *this;
}
WindowBuilder& WindowBuilder::resizable(bool v) {
  m_options.resizable = v;
  return *this;
}
WindowBuilder& WindowBuilder::minimizable(bool v) {
  m_options.minimizable = v;
  return *this;
}
WindowBuilder& WindowBuilder::maximizable(bool v) {
  m_options.maximizable = v;
  return *this;
}
WindowBuilder& WindowBuilder::close_behavior(CloseBehavior b) {
  m_options.close_behavior = b;
  return *this;
}
// Adds to the scripts given before instead of replacing them; create_window installs them in the
// order of these calls.
WindowBuilder& WindowBuilder::initialization_script(std::string script) {
  m_options.init_scripts.push_back(std::move(script));
  return *this;
}
WindowBuilder& WindowBuilder::on_page_load(std::function<void(Window, PageLoadPhase)> handler) {
  m_options.on_page_load = std::move(handler);
  return *this;
}

WindowBuilder& WindowBuilder::page_held(bool held) {
  m_options.page_held = held;
  return *this;
}

WindowBuilder& WindowBuilder::backdrop(Backdrop backdrop) {
  m_options.backdrop = std::move(backdrop);
  return *this;
}

WindowBuilder& WindowBuilder::marks_taken_keys(bool mark) {
  m_options.marks_taken_keys = mark;
  return *this;
}

WindowBuilder& WindowBuilder::watch_liveness(bool watch) {
  m_options.watch_liveness = watch;
  return *this;
}

WindowBuilder& WindowBuilder::share_web_process(bool share) {
  m_options.share_web_process = share;
  return *this;
}

WindowBuilder& WindowBuilder::reload_after_crash(bool reload) {
  m_options.reload_after_crash = reload;
  return *this;
}

// Two failures can come back: an empty answer means the closure never ran because there is no
// event loop, while a refusal by create_window arrives inside the answer and is passed on
// unchanged.
varnel::Result<Window> WindowBuilder::build() const {
  auto answer = post_and_wait([options = m_options]() { return detail::create_window(options); });
  if (!answer) return varnel::fail("the event loop is not running");
  return std::move(*answer);
}

}  // namespace desktop
