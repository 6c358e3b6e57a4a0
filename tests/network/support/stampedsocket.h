// A UDP socket of the test on 127.0.0.1 that a thread of its own reads: every datagram with the
// time it reached the socket (the kernel's receive stamp, moved onto the steady clock), so the
// gaps between an engine's packets are measured as sent, however late a loaded machine lets the
// test look. It may answer each datagram at once. Header only: POSIX sockets and a thread.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net.h"
#include "tests/support/loopbackudp.h"

namespace enginetest {

class StampedSocket {
 public:
  using Clock = std::chrono::steady_clock;
  struct Arrival {
    std::string bytes;
    Clock::time_point at;
  };
  // The reply to a datagram (its bytes): sent back to its sender at once, unless empty.
  using Answer = std::function<std::string(const std::string&)>;

  explicit StampedSocket(Answer answer = nullptr) : answer_(std::move(answer)) {
    socket_ = loopbackudp::open(&port_);
    const int one = 1;
    if (socket_ && setsockopt(socket_, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof(one)) != 0) {
      platformUdpClose(socket_);
      socket_ = 0;
    }
    if (socket_)
      reader_ = std::thread([this] { read(); });
  }
  ~StampedSocket() { close(); }
  StampedSocket(const StampedSocket&) = delete;
  StampedSocket& operator=(const StampedSocket&) = delete;

  bool ok() const { return socket_ != 0; }
  uint16_t port() const { return port_; }
  // Everything read so far, in order.
  std::vector<Arrival> arrivals() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return arrivals_;
  }
  // Reads what has reached the socket, then stops reading and closes it: the system refuses what
  // is sent to the port from now on.
  void close() {
    stop_ = true;
    if (reader_.joinable())
      reader_.join();
    if (socket_)
      platformUdpClose(socket_);
    socket_ = 0;
  }

 private:
  void read() {
    // Once asked to stop, one last pass takes what is queued without waiting for more (bounded,
    // should a sender keep it full).
    for (int left = 1024; left > 0;) {
      const bool stopping = stop_;
      left -= stopping;
      pollfd wait = {socket_, POLLIN, 0};
      if (poll(&wait, 1, stopping ? 0 : 20) <= 0) {
        if (stopping)
          return;
        continue;
      }
      char buffer[2048];
      sockaddr_in from = {};
      iovec data = {buffer, sizeof(buffer)};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
      msghdr msg = {};
      msg.msg_name = &from;
      msg.msg_namelen = sizeof(from);
      msg.msg_iov = &data;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof(control);
      const ssize_t got = recvmsg(socket_, &msg, MSG_DONTWAIT);
      if (got < 0)
        continue;
      // The stamp is on the wall clock: its distance from now, read with the steady clock at
      // once, places it on the steady clock.
      const Clock::time_point now = Clock::now();
      timespec wall = {};
      clock_gettime(CLOCK_REALTIME, &wall);
      Clock::time_point at = now;
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS)
          continue;
        timespec stamp;
        std::memcpy(&stamp, CMSG_DATA(c), sizeof(stamp));
        const int64_t ago =
            (int64_t(wall.tv_sec) - stamp.tv_sec) * 1000000000 + (wall.tv_nsec - stamp.tv_nsec);
        if (ago >= 0)
          at = now - std::chrono::nanoseconds(ago);
      }
      std::string bytes(buffer, size_t(got));
      {
        std::lock_guard<std::mutex> lock(mutex_);
        arrivals_.push_back(Arrival{bytes, at});
      }
      if (!answer_)
        continue;
      const std::string reply = answer_(bytes);
      if (!reply.empty())
        sendto(socket_, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&from),
               sizeof(from));
    }
  }

  Answer answer_;
  PlatformSocket socket_ = 0;
  uint16_t port_ = 0;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<Arrival> arrivals_;
};

}  // namespace enginetest
