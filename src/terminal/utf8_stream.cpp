#include "terminal/utf8_stream.hpp"

#include <cstring>

#include "core/utf8.hpp"

namespace mg::terminal {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Appends the longest valid prefix of `in` to `out`, then replacements for
// ill-formed parts, and returns the length of an unfinished character left at
// the end (0 when none).
std::size_t decode_into(std::string_view in, std::string& out) {
  std::size_t i = 0;
  std::size_t copied = 0;
  const std::size_t n = in.size();
  while (i < n) {
    // Runs of ASCII, eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, in.data() + i, 8);
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    if (static_cast<unsigned char>(in[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t bad = 0;
    std::size_t length = utf8_sequence(in, i, bad);
    if (length > 0) {
      i += length;
      continue;
    }
    out.append(in.substr(copied, i - copied));
    const auto lead = static_cast<unsigned char>(in[i]);
    if (i + bad >= n && lead >= 0xC2 && lead <= 0xF4) return n - i;  // unfinished, not ill-formed
    out.append(kReplacement);
    i += bad;
    copied = i;
  }
  out.append(in.substr(copied, i - copied));
  return 0;
}

}  // namespace

void decode_utf8_stream(std::string& pending, std::string_view chunk, std::string& out) {
  if (pending.empty()) {
    std::size_t left = decode_into(chunk, out);
    pending.assign(chunk.substr(chunk.size() - left));
    return;
  }
  pending.append(chunk);
  std::string joined;
  joined.swap(pending);
  std::size_t left = decode_into(joined, out);
  pending.assign(std::string_view(joined).substr(joined.size() - left));
}

}  // namespace mg::terminal
