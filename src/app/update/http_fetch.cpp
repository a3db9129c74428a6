/*
 * Runs blocking HTTP GETs through libcurl and passes the body, chunk by chunk, to a sink that
 * fills either a string or a file descriptor. Both public GET functions go through perform, which
 * sets up the transfer and its limits, while on_data checks the status and the size before the
 * sink sees a byte. Failures noticed in the callbacks are stored as text, because libcurl itself
 * would report just a write error, and perform looks at them before libcurl's own result.
 */
#include "app/update/http_fetch.h"

#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>

namespace qv::app::update {
namespace {

void init_curl_once() {
  static std::once_flag once;
  // Transfers may start on several threads at once; call_once makes the others wait until the
  // global set-up has finished.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State shared between perform and on_data during one transfer. It lives on perform's stack and
// borrows the handle and the limits, which is enough because curl_easy_perform returns only after
// the last callback.
struct Transfer {
  CURL* curl = nullptr;
  const HttpLimits* limits = nullptr;
  std::uint64_t received = 0;
  bool status_checked = false;
  std::optional<std::string> failure;  // ours, set before the writer stops the transfer
  std::function<bool(const char*, std::size_t)> sink;
  std::string url;
};

std::string status_error(long status, const std::string& url) {
  return "HTTP status " + std::to_string(status) + " for url (" + url + ")";
}

bool success_status(long status) {
  return status >= 200 && status < 300;
}

// libcurl calls this for each piece of the body. Returning a number other than the bytes offered
// makes it abort the transfer, so 0 is the way to stop.
std::size_t on_data(char* data, std::size_t one, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t bytes = one * count;
  if (!t.status_checked) {
    // An error page is never written out as the body.
    t.status_checked = true;
    long status = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    if (!success_status(status)) {
      t.failure = status_error(status, t.url);
      return 0;
    }
  }
  // Since received stays at or below max_body, the subtraction cannot wrap, whereas adding bytes
  // to received could. With a cap of 65536 and 65000 received, a chunk of 536 still fits and one
  // of 537 is refused before any of it reaches the sink.
  if (bytes > t.limits->max_body - t.received) {
    t.failure = t.limits->too_large;
    return 0;
  }
  t.received += bytes;
  if (!t.sink(data, bytes)) return 0;  // the sink set the failure
  return bytes;
}

// libcurl opens its connections without close-on-exec: a window opened
// during a download would start a web process holding the connection.
curl_socket_t open_cloexec_socket(void*, curlsocktype, curl_sockaddr* address) {
  // The flag is part of the socket call, so a process started by another thread cannot slip in
  // between creating the descriptor and marking it.
  const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

std::expected<void, std::string> perform(const std::string& url, const HttpLimits& limits,
                                         std::function<bool(const char*, std::size_t)> sink,
                                         std::optional<std::string>& sink_failure) {
  init_curl_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return std::unexpected("cannot start an HTTP transfer");
  Transfer t;
  t.curl = curl.get();
  t.limits = &limits;
  t.sink = std::move(sink);
  t.url = url;
  char detail[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  // Keeps libcurl from using signals for its timeouts, which would be unsafe in a program with
  // several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Quorvelle");
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  if (limits.total)
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total->count()));
  if (limits.min_rate > 0) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(limits.min_rate));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.slow_for.count()));
  }
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, &open_cloexec_socket);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  const CURLcode code = curl_easy_perform(c);
  // The stored texts come first: when a callback stopped the transfer, code holds a bare write
  // error that would hide the real reason.
  if (t.failure) return std::unexpected(*t.failure);
  if (sink_failure) return std::unexpected(*sink_failure);
  if (code != CURLE_OK) {
    // The error buffer has the more specific text but may be left empty; the generic text for the
    // code then stands in.
    const std::string why = detail[0] != '\0' ? detail : curl_easy_strerror(code);
    return std::unexpected("error sending request for url (" + url + "): " + why);
  }
  // A response without a body may finish without on_data having run, so an empty 404 is caught
  // here.
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (!success_status(status)) return std::unexpected(status_error(status, url));
  return {};
}

}  // namespace

std::expected<std::string, std::string> http_get_text(const std::string& url,
                                                      const HttpLimits& limits) {
  std::string body;
  std::optional<std::string> sink_failure;
  auto done = perform(
      url, limits,
      [&body](const char* data, std::size_t bytes) {
        body.append(data, bytes);
        return true;
      },
      sink_failure);
  if (!done) return std::unexpected(done.error());
  return body;
}

// The descriptor stays open and remains the caller's. After a failure, the part of the body
// already written is still in the file.
std::expected<void, std::string> http_get_to_file(const std::string& url, int fd,
                                                  const HttpLimits& limits) {
  std::optional<std::string> sink_failure;
  return perform(
      url, limits,
      [fd, &sink_failure](const char* data, std::size_t bytes) {
        // write may take fewer bytes than asked, so the loop moves on by what was taken; a call
        // interrupted by a signal is simply repeated.
        while (bytes > 0) {
          const ssize_t n = ::write(fd, data, bytes);
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) {
            sink_failure = std::strerror(errno);
            return false;
          }
          data += n;
          bytes -= static_cast<std::size_t>(n);
        }
        return true;
      },
      sink_failure);
}

std::string encode_path_segment(std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes are read as unsigned because a negative char would give an index outside kHex. A
  // slash, 0x2F, splits into 2 and 15 and becomes "%2F", so it cannot start a new segment.
  for (unsigned char c : segment) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace qv::app::update
