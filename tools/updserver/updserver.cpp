// updserver: a small HTTP/1.0 server for update tests and local updates. It serves the
// files of one folder on 127.0.0.1, one connection at a time, logs every request line, and
// can stall a response part-way to stand for a server that stops sending. It ends by itself.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

namespace {

const char kUsage[] =
    "usage: updserver [options] DIR\n"
    "  --port N          port to listen on (default 0: any free port)\n"
    "  --port-file FILE  write the port there once listening\n"
    "  --log FILE        append every request line there (default: standard error)\n"
    "  --stall-after N   send at most N bytes of each response, then hold the connection\n"
    "  --stall-path P    stall only responses to paths that begin with P\n"
    "  --lifetime-ms MS  end after this long (default 120000)\n";

const int kRequestWaitMs = 5000;       // a request must arrive within this after accept
const size_t kRequestMax = 16384;      // bytes of request head accepted
// Longest single wait in poll, so the deadlines checked around each wait are noticed about this
// late at most.
const int kPollStepMs = 100;

struct Options {
  std::string root;
  int port = 0;
  std::string portFile;
  std::string log;
  // Negative means no stall; 0 is a real value that holds the connection before the first byte.
  long long stallAfter = -1;
  std::string stallPath;
  long long lifetimeMs = 120000;
};

using Clock = std::chrono::steady_clock;

long long MsLeft(Clock::time_point end) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
}

void Log(const Options& o, const std::string& line) {
  if (o.log.empty()) {
    fprintf(stderr, "%s\n", line.c_str());
    return;
  }
  // The stream lives for this one statement, so the line is flushed and the file closed before the
  // request is answered, and a reader of the log sees it at once.
  std::ofstream(o.log, std::ios::app) << line << "\n";
}

// The file a request path names: the part before "?" under the root, with no ".." step.
bool FileFor(const Options& o, const std::string& target, std::string* path) {
  // Without a "?" find gives npos and substr keeps the whole target. Nothing is percent-decoded,
  // so "%20" is looked up as those three characters.
  std::string p = target.substr(0, target.find('?'));
  if (p.empty() || p[0] != '/') return false;
  std::stringstream steps(p);
  std::string step;
  // Whole steps are compared: "/a/../b" splits into "", "a", "..", "b" and is refused, while
  // "/a..b" passes.
  while (std::getline(steps, step, '/'))
    if (step == "..") return false;
  *path = o.root + p;
  struct stat st;
  return stat(path->c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// send may take only part of the data, so the loop moves on by what was taken. With MSG_NOSIGNAL a
// closed peer comes back as an error here instead of ending the process.
bool SendAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = send(fd, data, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    data += w;
    n -= (size_t)w;
  }
  return true;
}

void Serve(const Options& o, int fd, Clock::time_point end) {
  std::string head;
  const Clock::time_point readEnd = Clock::now() + std::chrono::milliseconds(kRequestWaitMs);
  // The size is tested before each read, so the head can pass kRequestMax by up to 2047 bytes. The
  // blank line, the limit, the deadline, or a peer that closes ends the loop.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < kRequestMax && MsLeft(readEnd) > 0) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kPollStepMs) <= 0) continue;
    char buf[2048];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    head.append(buf, (size_t)n);
  }
  // A head cut short is still logged and answered: with no line end the whole text is taken, and
  // an empty one leaves the method empty, which gets the 404.
  const std::string line = head.substr(0, head.find("\r\n"));
  Log(o, line);
  std::string method, target;
  std::istringstream(line) >> method >> target;
  std::string path, response;
  if (method != "GET" || !FileFor(o, target, &path)) {
    response = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";
  } else {
    std::ifstream in(path, std::ios::binary);
    std::stringstream body;
    body << in.rdbuf();
    const std::string b = body.str();
    response = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(b.size()) + "\r\n\r\n" + b;
  }
  size_t send = response.size();
  // The prefix is matched against the raw target, query included; an empty one matches every
  // request. A target shorter than the prefix compares unequal.
  const bool stalls = o.stallPath.empty() || target.compare(0, o.stallPath.size(), o.stallPath) == 0;
  // The count covers the status line and headers too, for 404 replies as well. A 5-byte file makes
  // a 43-byte response (38 of head), so --stall-after 40 lets 2 bytes of the body out while
  // Content-Length still promises 5.
  if (stalls && o.stallAfter >= 0 && (size_t)o.stallAfter < send) send = (size_t)o.stallAfter;
  if (!SendAll(fd, response.data(), send)) return;
  if (send < response.size()) {
    Log(o, "stalled after " + std::to_string(send) + " bytes");
    // Hold the connection open without sending, until the peer gives up or the time ends.
    while (MsLeft(end) > 0) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, kPollStepMs) > 0) {
        char buf[256];
        // What the peer sends meanwhile is read and dropped; 0 or an error means it has gone,
        // which ends the stall early.
        if (recv(fd, buf, sizeof buf, 0) <= 0) break;
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  int i = 1;
  for (; i < argc && strncmp(argv[i], "--", 2) == 0; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) break;
    const char* v = argv[++i];
    if (a == "--port") o.port = atoi(v);
    else if (a == "--port-file") o.portFile = v;
    else if (a == "--log") o.log = v;
    else if (a == "--stall-after") o.stallAfter = atoll(v);
    else if (a == "--stall-path") o.stallPath = v;
    else if (a == "--lifetime-ms") o.lifetimeMs = atoll(v);
    else {
      fputs(kUsage, stderr);
      return 2;
    }
  }
  if (i + 1 != argc || o.port < 0 || o.port > 65535 || o.lifetimeMs <= 0) {
    fputs(kUsage, stderr);
    return 2;
  }
  o.root = argv[i];
  signal(SIGPIPE, SIG_IGN);
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons((uint16_t)o.port);
  socklen_t len = sizeof addr;
  // The tests run in order and stop at the first failure, which also covers a failed socket call
  // above. getsockname then overwrites addr, so that with port 0 the port the system chose can be
  // read from it.
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 8) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    perror("updserver: listen");
    return 1;
  }
  const int port = ntohs(addr.sin_port);
  if (!o.portFile.empty()) {
    const std::string tmp = o.portFile + ".tmp";
    std::ofstream(tmp) << port << "\n";
    rename(tmp.c_str(), o.portFile.c_str());  // readers see the whole number or nothing
  } else {
    printf("%d\n", port);
    // Output to a pipe is buffered, so without the flush a parent process waiting for the port
    // would see nothing until exit.
    fflush(stdout);
  }
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(o.lifetimeMs);
  while (MsLeft(end) > 0) {
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, kPollStepMs) <= 0) continue;
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    // Runs to its end before the next accept, so a stalled response keeps later clients waiting in
    // the listen queue, at the longest until the lifetime is over.
    Serve(o, fd, end);
    close(fd);
  }
  close(listener);
  return 0;
}
