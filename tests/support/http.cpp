/*
 * Speaks HTTP over plain loopback sockets, so a test controls the exact bytes it sends. get and
 * post build a request and hand it to send_raw, which connects, sends, reads until the connection
 * ends and then splits the answer. The server has to close the connection, since send_raw sets no
 * timeout and does not look at Content-Length.
 */
#include "tests/support/http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>
#include <stdexcept>

namespace korvalis::testing {

namespace {

int connect_to(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    throw std::runtime_error("connect to port " + std::to_string(port));
  }
  return fd;
}

}  // namespace

HttpAnswer send_raw(int port, const std::string& raw) {
  int fd = connect_to(port);
  size_t sent = 0;
  while (sent < raw.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of SIGPIPE, which
    // would by default end the test program.
    ssize_t n = send(fd, raw.data() + sent, raw.size() - sent, MSG_NOSIGNAL);
    // A server may answer and close before it has read everything, so a failed send still goes on
    // to the reading.
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string in;
  char buf[65536];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    in.append(buf, static_cast<size_t>(n));
  }
  close(fd);

  HttpAnswer a;
  const size_t end = in.find("\r\n\r\n");
  if (end == std::string::npos) return a;
  // The body stays as it came: chunked coding is not undone.
  a.body = in.substr(end + 4);
  const std::string head = in.substr(0, end);
  size_t line_end = head.find("\r\n");
  a.status_line = head.substr(0, line_end);
  // The status follows the nine characters of "HTTP/1.1 ", so "HTTP/1.1 200 OK" gives 200.
  a.status = std::stoi(a.status_line.substr(9, 3));
  while (line_end != std::string::npos) {
    const size_t from = line_end + 2;
    line_end = head.find("\r\n", from);
    const std::string line = head.substr(from, line_end == std::string::npos ? std::string::npos : line_end - from);
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    // Names are stored in lower case and must be looked up so; of repeated headers the last one
    // stays.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    a.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
  }
  return a;
}

// extra_headers goes in as it is, so each line in it must end with CR LF.
HttpAnswer get(int port, const std::string& target, const std::string& extra_headers) {
  return send_raw(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra_headers + "\r\n");
}

HttpAnswer post(int port, const std::string& path, const std::string& body, const std::string& extra_headers) {
  return send_raw(port, "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
                            "Content-Length: " + std::to_string(body.size()) + "\r\n" + extra_headers + "\r\n" + body);
}

std::string url_encode(std::string_view s) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  // As unsigned, a byte above 127 still gives a first index from 8 to 15: 0xD1 becomes %D1.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

int free_port() {
  // Below the kernel's range for outgoing connections, so that a client of
  // another test cannot take the port between this check and the studio's
  // bind; random, so that tests running side by side rarely pick the same.
  static std::mt19937 pick(std::random_device{}());
  std::uniform_int_distribution<int> port_in(20000, 32000);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int port = port_in(pick);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The probe is bound but never connected, so closing it leaves the port open to the next bind.
    const bool free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    if (free) return port;
  }
  throw std::runtime_error("no free loopback port in 20000-32000");
}

SilentClient::SilentClient(int port) : fd(connect_to(port)) {}
SilentClient::~SilentClient() {
  if (fd >= 0) close(fd);
}

// A connection still open after the given seconds gives false. An answer gives false too, as recv
// then returns its first byte; only an end of stream or a reset gives true.
bool SilentClient::closed_without_answer(int seconds) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, seconds * 1000) <= 0) return false;
  char c;
  const ssize_t n = recv(fd, &c, 1, 0);
  // A reset counts as closed too: the answer is what matters.
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

}  // namespace korvalis::testing
