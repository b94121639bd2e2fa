#pragma once

// The text side of vnl_ocr_png: joining recognised lines and the result-code protocol. No Tesseract here.

#include <chrono>
#include <cstddef>
#include <cstdint>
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

// Engines beside the first on which vnl_ocr_png recognises the bands of a large image side by side (see
// worth_bands in ocr_bands.h). Up to engine_count() engines in all.
//
// How many helper loads the caller is to run: the helpers missing, less those loading, now counted as loading.
// Each is to be run by a call of load_helper_engine, on a thread of its own. Any thread.
std::size_t reserve_helper_loads();
// Loads one helper reserved by reserve_helper_loads (a second or more of a core) for the requests after. Dropped
// when the first engine is let go meanwhile; true when kept. Any thread.
bool load_helper_engine();
// Gives back one reservation of reserve_helper_loads whose load could not be started. Any thread.
void forgo_helper_load();
// How many engines to load at most, 1 to 3 (by default half the cores, at most three). Any thread.
void set_engine_count(std::size_t count);
std::size_t engine_count();
// How many engines are loaded (0 when none), helpers whose load is under way not counted. Any thread.
std::size_t loaded_engines();

// How the last recognition of vnl_ocr_png ran: in how many bands, and on how many engines.
struct RecognitionSplit {
  std::size_t bands = 0;
  std::size_t engines = 0;
  bool operator==(const RecognitionSplit&) const = default;
};
RecognitionSplit last_recognition_split();

// Lets go of the recognition engines kept by vnl_ocr_png (in vnl_ocr.cpp) when they have not been used for
// `unused`; true when it did. A recognition under way keeps it. The next request loads it again. Any thread.
bool release_engine_unused_for(std::chrono::milliseconds unused);

}  // namespace varnel::native
