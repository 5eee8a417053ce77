// A scripted HTTP server on 127.0.0.1 for the client tests: it accepts one connection,
// records the request, then sends, stalls and closes as the script says. Every wait is
// bounded, so a broken client cannot hang the test.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace updtest {

struct ServerStep {
  enum Kind { kSend, kStall, kClose } kind;
  std::string bytes;  // kSend
  int ms = 0;         // kStall
};

inline ServerStep Send(std::string bytes) { return ServerStep{ServerStep::kSend, std::move(bytes), 0}; }
inline ServerStep Stall(int ms) { return ServerStep{ServerStep::kStall, "", ms}; }

class LoopbackServer {
 public:
  // backlog 0 and acceptNothing: the listener takes no connection (fills up for connect tests).
  explicit LoopbackServer(std::vector<ServerStep> script, bool acceptNothing = false) : script_(std::move(script)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listener_, acceptNothing ? 0 : 4);
    socklen_t len = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    if (!acceptNothing) thread_ = std::thread([this] { Serve(); });
  }
  ~LoopbackServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close(listener_);
  }
  int port() const { return port_; }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // The request as received (after the server finished with the connection).
  std::string Request() {
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  bool WaitFor(int fd, short events, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stop_ && std::chrono::steady_clock::now() < end) {
      pollfd p{fd, events, 0};
      if (poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }
  void Serve() {
    if (!WaitFor(listener_, POLLIN, 10000)) return;
    int fd = accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    // The request: headers, then Content-Length body bytes (bounded).
    char buf[4096];
    size_t need = std::string::npos;
    while (request_.size() < 1 << 20 && WaitFor(fd, POLLIN, 3000)) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      request_.append(buf, (size_t)n);
      size_t end = request_.find("\r\n\r\n");
      if (end != std::string::npos && need == std::string::npos) {
        size_t cl = request_.find("Content-Length: ");
        size_t length = cl == std::string::npos ? 0 : std::stoul(request_.substr(cl + 16));
        need = end + 4 + length;
      }
      if (need != std::string::npos && request_.size() >= need) break;
    }
    for (const ServerStep& step : script_) {
      if (stop_) break;
      if (step.kind == ServerStep::kSend) {
        size_t done = 0;
        while (done < step.bytes.size() && WaitFor(fd, POLLOUT, 3000)) {
          ssize_t n = send(fd, step.bytes.data() + done, step.bytes.size() - done, MSG_NOSIGNAL);
          if (n <= 0) break;
          done += (size_t)n;
        }
      } else if (step.kind == ServerStep::kStall) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(step.ms);
        while (!stop_ && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      } else {
        break;
      }
    }
    close(fd);
  }

  std::vector<ServerStep> script_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::string request_;
};

}  // namespace updtest
