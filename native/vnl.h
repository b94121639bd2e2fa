#pragma once

// The capture shim: a few flat functions with a plain C ABI over X11, AT-SPI and Tesseract.
// Geometry is in global points (global pixels divided by the display scale, origin at the screen's top-left
// corner, y downwards). Every buffer belongs to the caller; the functions return counts or negative codes,
// never memory, and never throw. All functions may run on any thread at the same time.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One active display.
typedef struct ShimDisplay {
  double x;           // left edge, global points
  double y;           // top edge, global points
  double width;       // points
  double height;      // points
  double scale;       // pixels per point (GDK's scale factor), 1.0 when unknown
  uint32_t id;        // XID of the monitor's first RandR output, or the list index + 1 when it has none
  uint32_t reserved;  // always 0
} ShimDisplay;

// One rectangle in global points.
typedef struct ShimRect {
  double x;
  double y;
  double width;
  double height;
} ShimRect;

// Bytes of one element label slot of vnl_ax_elements_at (NUL-terminated UTF-8, at most 47 bytes of text).
#define VNL_LABEL_SLOT_BYTES 48

// Writes up to `capacity` displays (at most 16) from the RandR monitors; a monitor that equals or contains
// another is left out. Returns the number written; 0 on any failure or when capacity < 1.
int32_t vnl_active_displays(ShimDisplay* out, int32_t capacity);

// Writes the cursor position (x, y) in global points into xy[0], xy[1] and returns 1; 0 on failure
// (xy untouched).
int32_t vnl_cursor_point(double* xy);

// Moves the cursor to (x, y) in global points; 1 on success, 0 on failure.
int32_t vnl_warp_cursor(double x, double y);

// Writes the frames of the on-screen windows of other processes, front to back, up to `capacity`; leaves out
// override-redirect, desktop, dock, hidden, unmapped and fully transparent windows. Returns the number written.
int32_t vnl_window_rects(ShimRect* out, int32_t capacity);

// X11 cannot keep a window out of another client's capture: always 0 (not set).
int32_t vnl_window_set_share_none(void* window);

// Recognises the text of a PNG with Tesseract (the installed ones of chi_sim, chi_tra, eng, jpn, deu, spa),
// lines joined by "\n". Returns n >= 0 (n UTF-8 bytes and a NUL written), -2 on bad input or undecodable
// bytes, -3 when recognition fails, or -(n + 1) when the text of n bytes does not fit (nothing written).
int32_t vnl_ocr_png(const uint8_t* png, int32_t length, char* out, int32_t capacity);

// Lists the accessibility elements of the window under (x, y), global points: the window's element found
// through AT-SPI, walked in pre-order to depth 4. `rects` and `label_slots` (capacity slots of
// VNL_LABEL_SLOT_BYTES bytes) receive element i at index i. Returns the number written, -1 without an
// accessibility bus, -2 when nothing is under the point, -3 when the service fails or times out.
int32_t vnl_ax_elements_at(double x, double y, ShimRect* rects, char* label_slots, int32_t capacity);

#ifdef __cplusplus
}
#endif
