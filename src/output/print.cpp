#include "src/output/print.h"

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>

#include "desktop/main_thread.h"
#include "desktop/window.h"
#include "kit/logging.h"
#include "src/base/app_cells.h"
#include "src/base/e2e_report.h"
#include "src/base/window_labels.h"
#include "src/image/output.h"
#include "src/base/paths.h"
#include "src/image/png_writer.h"
#include "src/capture/windows.h"
#include "src/output/output_choices.h"
#include "src/output/print_queue.h"

namespace varnel {
namespace {

constexpr std::string_view kTarget = "varnel_app_lib::output";
// A packaged page loads in well under a second; this only ends a wait for a page that never comes.
constexpr auto kPageWait = std::chrono::seconds(60);

using Waiter = std::shared_ptr<std::promise<PrintAnswer>>;

// The print window's queue and the answers waiting on it. Thread-safe; its lock is innermost.
struct PrintBoard {
  std::mutex mutex;
  PrintQueue queue;
  std::map<std::uint64_t, Waiter> waiters;
  std::uint64_t next_id = 1;
};

PrintBoard& board() {
  static PrintBoard instance;
  return instance;
}

void settle(std::uint64_t id, PrintAnswer answer) {
  Waiter waiter;
  {
    const std::lock_guard lock(board().mutex);
    const auto it = board().waiters.find(id);
    if (it == board().waiters.end()) return;
    waiter = std::move(it->second);
    board().waiters.erase(it);
  }
  waiter->set_value(std::move(answer));
}

void settle_all(const std::vector<PendingPrint>& prints, const std::string& error) {
  for (const PendingPrint& print : prints) settle(print.id, {false, error});
}

// Main thread: runs one print's script in the loaded page; the page's injectAndPrint answers true when it took
// the image.
void inject(const desktop::Window& window, const PendingPrint& print) {
  const std::uint64_t id = print.id;
  const auto status = window.eval_with_result(print.script, [id](Result<std::string> value) {
    if (!value) {
      VARNEL_ERROR(kTarget, "print inject failed", kit::field("err", value.error()));
      settle(id, {false, "print inject failed: " + value.error()});
    } else if (*value != "true") {
      VARNEL_ERROR(kTarget, "print inject failed", kit::field("err", "the print page did not take the image"));
      settle(id, {false, "print inject failed: the print page did not take the image"});
    } else {
      settle(id, {true, {}});
    }
  });
  if (!status) {
    VARNEL_ERROR(kTarget, "print inject failed", kit::field("err", status.error()));
    settle(id, {false, "print inject failed: " + status.error()});
  }
}

void print_page_load(desktop::Window window, desktop::PageLoadPhase phase) {
  std::vector<PendingPrint> ready;
  {
    const std::lock_guard lock(board().mutex);
    if (phase == desktop::PageLoadPhase::Started) {
      board().queue.load_started();
      return;
    }
    ready = board().queue.load_finished();
  }
  for (const PendingPrint& print : ready) inject(window, print);
}

// Main thread: hands one print to the window, building it first when there is none.
void hand_over(std::uint64_t id, std::string script) {
  const auto window = desktop::get_window(kPrintLabel);
  std::vector<PendingPrint> lost;
  PrintStep step;
  {
    const std::lock_guard lock(board().mutex);
    if (!window) lost = board().queue.window_gone();
    step = board().queue.request(id, script, window.has_value());
  }
  settle_all(lost, "the print window was closed");
  if (step == PrintStep::Inject) {
    inject(*window, {id, std::move(script)});
    return;
  }
  if (step != PrintStep::CreateWindow) return;
  desktop::WindowBuilder builder(kPrintLabel, "/print.html");
  // window.print() holds the page's web process until the dialog closes: in the shared process it would stall
  // every other page (the overlay's heartbeat among them) while the user picks a printer.
  builder.share_web_process(false);
  builder.title("print").inner_size(800, 600).visible(false).focused(false).skip_taskbar(true).on_page_load(
      print_page_load);
  const auto built = add_context_menu_guard(builder).build();
  if (!built) {
    VARNEL_ERROR(kTarget, "print window build failed", kit::field("err", built.error()));
    std::vector<PendingPrint> failed;
    {
      const std::lock_guard lock(board().mutex);
      failed = board().queue.window_gone();
    }
    settle_all(failed, "print window build failed: " + built.error());
  }
}

}  // namespace

std::string print_script(const std::string& png_data_url) {
  return "window.injectAndPrint && window.injectAndPrint(" + nlohmann::json(png_data_url).dump() + ");";
}

namespace {

// print_image once the image is known to be good.
PrintAnswer print_checked_image(const std::string& png_data_url) {
  if (output_choices().print_to_report) {
    e2e_report_append({{"event", "print-requested"}, {"mode", "isolated"}});
    return {true, {}};
  }

  auto waiter = std::make_shared<std::promise<PrintAnswer>>();
  auto answer = waiter->get_future();
  std::uint64_t id = 0;
  {
    const std::lock_guard lock(board().mutex);
    id = board().next_id++;
    board().waiters.emplace(id, waiter);
  }
  const bool on_main = desktop::is_main_thread();
  const auto posted =
      desktop::post_and_wait([id, script = print_script(png_data_url)]() mutable { hand_over(id, std::move(script)); });
  if (!posted) {
    settle(id, {false, "the event loop is not running"});
  } else if (on_main) {
    // The page answers through the main loop, which this thread is: the hand-over is all it can wait for.
    return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready ? answer.get() : PrintAnswer{true, {}};
  }
  if (answer.wait_for(kPageWait) != std::future_status::ready) {
    bool forgotten = false;
    {
      const std::lock_guard lock(board().mutex);
      forgotten = board().queue.forget(id);
    }
    // Settling twice is harmless: the first answer wins.
    settle(id, {false, forgotten ? "the print page did not load" : "the print page did not answer"});
  }
  return answer.get();
}

}  // namespace

PrintAnswer print_image(const Image& image) {
  if (!application_ready()) return {false, "app not ready"};
  if (image.empty()) return {false, "invalid image"};
  // The print page loads the image as a URL: the page's own PNG when it sent one, else compressed in parallel
  // here, so the page has little to read.
  return print_checked_image(image.png ? png_data_url(*image.png) : encode_png_data_url(image.pixels));
}

}  // namespace varnel
