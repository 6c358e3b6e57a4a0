// UDP sockets on 127.0.0.1 for the tests that talk to the engine's network over loopback: one
// bound to a free port, and a port that nothing listens on. Header only: the caller links the
// platform layer.
#pragma once

#include <cstdint>

#include "platform/net.h"

namespace loopbackudp {

inline const uint8_t kAddress[4] = {127, 0, 0, 1};

// A socket bound to a free port of 127.0.0.1 (0 on failure), and that port.
inline PlatformSocket open(uint16_t* port) {
  const PlatformSocket socket = platformUdpOpen(kAddress, -1);
  uint8_t ip[4];
  *port = 0;
  if (socket && !platformUdpLocalAddress(socket, ip, port)) {
    platformUdpClose(socket);
    return 0;
  }
  return socket;
}

// A port of 127.0.0.1 that nothing listens on: bound, read, closed again.
inline uint16_t closedPort() {
  uint16_t port = 0;
  platformUdpClose(open(&port));
  return port;
}

}  // namespace loopbackudp
