// The download of a pin's new image against a real HTTP server on loopback: the status decides before the size,
// and only the final answer's body and stated length count.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "src/pin/pin_replace.h"
#include "support/temp_dir.h"

namespace varnel {
namespace {

// /image.png is a 5 x 3 PNG; the others name what they answer. "Large" is one byte past the download limit.
constexpr const char* kServer = R"PY(
import http.server, struct, sys, zlib
LIMIT = 20 * 1024 * 1024
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
rows = b"".join(b"\0" + b"\x10\x20\x30" * 5 for _ in range(3))
PNG = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 5, 3, 8, 2, 0, 0, 0)) +
       chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a):
        pass
    def answer(self, status, body_size, headers=(), stated=True, body=None):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if stated:
            self.send_header("Content-Length", str(len(body) if body is not None else body_size))
        self.end_headers()
        try:
            if body is not None:
                self.wfile.write(body)
                return
            block = b"x" * 65536
            left = body_size
            while left > 0:
                self.wfile.write(block[:min(left, len(block))])
                left -= min(left, len(block))
        except (BrokenPipeError, ConnectionResetError):
            pass
    def do_GET(self):
        p = self.path
        if p == "/image.png": self.answer(200, 0, [("Content-Type", "image/png")], body=PNG)
        elif p == "/missing-large": self.answer(404, LIMIT + 1)
        elif p == "/missing-large-unstated": self.answer(404, LIMIT + 1, stated=False)
        elif p == "/missing": self.answer(404, 0, body=b"not here")
        elif p == "/redirect-large": self.answer(302, LIMIT + 1, [("Location", "/image.png")])
        elif p == "/image-unstated": self.answer(200, 0, stated=False, body=PNG)
        elif p == "/redirect-large-to-unstated": self.answer(307, LIMIT + 1, [("Location", "/image-unstated")])
        elif p == "/redirect-twice": self.answer(301, 0, [("Location", "/redirect-large")], body=b"moved")
        elif p == "/large": self.answer(200, LIMIT + 1)
        elif p == "/large-unstated": self.answer(200, LIMIT + 1, stated=False)
        elif p == "/html": self.answer(200, 0, body=b"<html><body>no image</body></html>")
        else: self.answer(500, 0, body=b"?")
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

// gtest builds a new fixture object for each test, so the server process, its port and its folder
// are static and shared by the suite. url gives a usable address only once SetUpTestSuite has read
// the port.
class PinDownload : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir.emplace("varnel-pin-download");
    test_support::write_text(s_dir->path() / "server.py", kServer);
    // The server binds port 0, which lets the system pick a free one, and prints the number it
    // got; this pipe carries that line back.
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    s_server = ::fork();
    // The child makes the pipe its standard output and turns into python3, or exits with 127 if
    // that cannot be started. The parent then closes its own write end, because otherwise a server
    // that dies early would leave the read below waiting instead of at end of file.
    if (s_server == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::execlp("python3", "python3", (s_dir->path() / "server.py").c_str(), nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    FILE* from_server = ::fdopen(out[0], "r");
    ASSERT_NE(from_server, nullptr);
    // Blocks until the port is printed, which happens after the socket is listening, so the first
    // test can connect at once.
    ASSERT_EQ(std::fscanf(from_server, "%d", &s_port), 1) << "the http server did not start";
    std::fclose(from_server);
  }
  static void TearDownTestSuite() {
    // The check matters because kill with -1 would signal every process this user may signal, and
    // -1 is the value before the fork and after a failed one.
    if (s_server > 0) {
      ::kill(s_server, SIGTERM);
      ::waitpid(s_server, nullptr, 0);
    }
    s_dir.reset();
  }
  static std::string url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(s_port) + path; }
  // Folds success and failure into one text, so a test can compare either with a single EXPECT_EQ.
  static std::string error_of(const std::string& path) {
    const Result<RgbaImage> got = download_pin_image(url(path));
    return got ? std::string("ok") : got.error();
  }

  // Optional, so that the folder is created when the suite starts and removed when it ends, not at
  // program start and exit.
  static inline std::optional<test_support::TempDir> s_dir;
  static inline pid_t s_server = -1;
  static inline int s_port = 0;
};

// The large bodies are 20971521 bytes, one over the limit, and would give "response-too-large" if
// size were judged first. The unstated one sends no Content-Length, so its size shows only as
// bytes arrive.
TEST_F(PinDownload, TheStatusDecidesBeforeTheSize) {
  EXPECT_EQ(error_of("/missing"), "http-error");
  EXPECT_EQ(error_of("/missing-large"), "http-error");
  EXPECT_EQ(error_of("/missing-large-unstated"), "http-error");
}

TEST_F(PinDownload, ARedirectsBodyNeverCounts) {
  // The second path goes from a 301 to the oversized 302 and then to the image. The third ends at
  // an image without a stated length, where a length remembered from the redirect would wrongly
  // refuse it.
  for (const char* path : {"/redirect-large", "/redirect-twice", "/redirect-large-to-unstated"}) {
    const Result<RgbaImage> got = download_pin_image(url(path));
    ASSERT_TRUE(got) << path << ": " << got.error();
    EXPECT_EQ(got->width, 5u);
    EXPECT_EQ(got->height, 3u);
    // The server's pixels are 10 20 30 in hex, so a first byte of 0x10 also shows that red comes
    // first.
    EXPECT_EQ(got->pixels[0], 0x10);
  }
}

TEST_F(PinDownload, TheFinalBodyIsLimited) {
  EXPECT_EQ(error_of("/large"), "response-too-large");
  // With no length stated, only counting the received bytes can find this one too large.
  EXPECT_EQ(error_of("/large-unstated"), "response-too-large");
  // Status and size both pass here, so the refusal comes from the content not being an image.
  EXPECT_EQ(error_of("/html"), "invalid-image");
  EXPECT_EQ(error_of("/image.png"), "ok");
}

}  // namespace
}  // namespace varnel
