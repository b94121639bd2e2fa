#pragma once

// The text side of vnl_ocr_png: joining recognised lines and the result-code protocol. No Tesseract here.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varnel::native {

// Joins the lines with "\n", each without its trailing white space and line break; blank lines are left out.
std::string join_lines(std::span<const std::string> lines);

// Writes `text` and a NUL into out (capacity bytes) and returns its byte count n; when n + 1 bytes do not fit,
// writes nothing and returns -(n + 1). An empty text writes "" and returns 0. Needs out != null, capacity >= 1.
std::int32_t write_text_result(std::string_view text, char* out, std::int32_t capacity);

// Tesseract language lists to try in turn: the six languages in order of preference ("chi_sim+chi_tra+eng+
// jpn+deu+spa"), then the same without its first language, and so on. Tesseract skips a missing language
// after the first but fails when the first is missing, so the first list that loads holds every installed one.
std::vector<std::string> language_lists();

// The same for the Latin three of them, English first ("eng+deu+spa", "deu+spa", "spa").
std::vector<std::string> latin_language_lists();

// The number of runnable threads of the system in the text of /proc/loadavg ("0.50 0.40 0.30 3/812 4711": 3),
// or nullopt when the text has no such field.
std::optional<int> runnable_threads(std::string_view loadavg);

// Whether a second reader beside the calling thread has a core of its own: `runnable` (the calling thread among
// them) and the second reader fit the cores. Unknown counts fit.
bool core_free_for_second_reader(std::optional<int> runnable, unsigned cores);

// Lets go of the recognition engines kept by vnl_ocr_png (in vnl_ocr.cpp) when they have not been used for
// `unused`; true when it did. A recognition under way keeps them. The next request loads them again. Any thread.
bool release_engine_unused_for(std::chrono::milliseconds unused);

// For the end of the process: every recognition of vnl_ocr_png stops, the one under way at its next word, and every
// later request answers -3 at once. Returns at once. Any thread.
void stop_text_recognition();

// After stop_text_recognition: waits at most `limit` until no recognition runs (an engine being loaded cannot be
// stopped, only waited for) and then lets go of the engines; true when none runs any more, so that the library's
// own objects may be destroyed. Any thread.
bool text_recognition_stopped_within(std::chrono::milliseconds limit);

}  // namespace varnel::native
