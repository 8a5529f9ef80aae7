#pragma once
// WebSocket frames as a client writes and reads them, for tests and
// benchmarks of the loopback host's page socket: an upgrade head, text and
// control frames (masked, as a client must send them) and the frames the
// server sends (never masked). Header-only so that a benchmark can share it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mg::testing {

// The head of a page's upgrade to its socket on the loopback host.
inline std::string socket_upgrade(int port, const std::string& token, const std::string& page,
                                  const std::string& query = "", const std::string& headers = "") {
  return "GET /socket?token=" + token + "&page=" + page + query +
         " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
         headers + "\r\n";
}

// One frame of `opcode` (0x1 text, 0x0 continuation, 0x9 ping, 0xA pong) as
// a client sends it; without `fin`, more frames of its message follow.
inline std::string client_frame(int opcode, std::string_view payload, bool fin = true) {
  std::string frame;
  frame += static_cast<char>((fin ? 0x80 : 0) | opcode);
  const std::uint64_t size = payload.size();
  if (size < 126) {
    frame += static_cast<char>(0x80 | size);
  } else if (size < 65536) {
    frame += static_cast<char>(0x80 | 126);
    frame += static_cast<char>(size >> 8);
    frame += static_cast<char>(size & 0xff);
  } else {
    frame += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((size >> shift) & 0xff);
  }
  const char mask[4] = {0x12, 0x34, 0x56, 0x78};
  frame.append(mask, 4);
  const std::size_t at = frame.size();
  frame.append(payload);
  for (std::size_t i = 0; i < size; ++i) frame[at + i] = static_cast<char>(frame[at + i] ^ mask[i % 4]);
  return frame;
}

struct Frame {
  int opcode = 0;
  bool fin = true;
  std::string payload;
};

// Takes the first whole frame off `buffer`; none while it holds less.
inline std::optional<Frame> take_frame(std::string& buffer) {
  if (buffer.size() < 2) return std::nullopt;
  const auto b0 = static_cast<unsigned char>(buffer[0]);
  const auto b1 = static_cast<unsigned char>(buffer[1]);
  std::size_t at = 2;
  std::uint64_t size = b1 & 0x7f;
  if (size == 126) {
    if (buffer.size() < 4) return std::nullopt;
    size = (std::uint64_t{static_cast<unsigned char>(buffer[2])} << 8) | static_cast<unsigned char>(buffer[3]);
    at = 4;
  } else if (size == 127) {
    if (buffer.size() < 10) return std::nullopt;
    size = 0;
    for (int i = 0; i < 8; ++i) size = (size << 8) | static_cast<unsigned char>(buffer[2 + i]);
    at = 10;
  }
  if (buffer.size() < at + size) return std::nullopt;
  Frame frame{b0 & 0x0f, (b0 & 0x80) != 0, buffer.substr(at, size)};
  buffer.erase(0, at + size);
  return frame;
}

}  // namespace mg::testing
