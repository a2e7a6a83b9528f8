#pragma once
// A reader of a named pipe that is there before a save opens the pipe, and reads until the
// writer has come and gone (or ten seconds pass without a byte). Linux only.
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

class TPipeReader {
public:
  explicit TPipeReader(const std::string& pipe) : Fd(open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
    if (Fd >= 0) Reader = std::thread([this] { Read(); });
  }
  ~TPipeReader() { Finish(); }
  TPipeReader(const TPipeReader&) = delete;
  TPipeReader& operator=(const TPipeReader&) = delete;
  bool Open() const { return Fd >= 0; }
  // Waits for the writer to be gone and returns what it wrote.
  const std::string& Finish() {
    if (Reader.joinable()) Reader.join();
    if (Fd >= 0) close(Fd);
    Fd = -1;
    return Got;
  }

private:
  void Read() {
    char buffer[4096];
    for (;;) {
      pollfd wait{Fd, POLLIN, 0};
      if (poll(&wait, 1, 10000) <= 0) break;
      const ssize_t n = read(Fd, buffer, sizeof buffer);
      if (n == 0) break;
      if (n > 0) Got.append(buffer, static_cast<size_t>(n));
    }
  }
  int Fd;
  std::string Got;
  std::thread Reader;
};
