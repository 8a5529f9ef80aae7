/*
 * Finds a file in the sorted entry list and unpacks its Brotli stream afresh on each lookup. The
 * entry's range is checked against the blob before the slice goes to the decoder. A missing key, a
 * range outside the blob and a broken stream all give the same empty result.
 */
#include "host/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace mg::host {

std::optional<std::string> brotli_decompress(std::span<const unsigned char> stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;
  std::string out;
  out.reserve(stream.size());
  // Worked through in 4 KiB pieces, into a buffer that grows as needed.
  constexpr std::size_t kChunk = 4096;
  unsigned char buffer[kChunk];
  std::size_t pos = 0;
  for (;;) {
    // A stream of 10000 bytes is fed as 4096, 4096 and 1808.
    std::size_t in_size = std::min(kChunk, stream.size() - pos);
    const uint8_t* next_in = stream.data() + pos;
    std::size_t available_in = in_size;
    BrotliDecoderResult result;
    // Drains the output this piece produces: the output buffer is reset each round, while the
    // input pointer and count carry on where the decoder stopped.
    do {
      uint8_t* next_out = buffer;
      std::size_t available_out = kChunk;
      result =
          BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
      out.append(reinterpret_cast<const char*>(buffer), kChunk - available_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    // Counts only the bytes the decoder took, so data left over after the stream's end keeps pos
    // below the stream's size.
    pos += in_size - available_in;
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      // Bytes after the end of the stream make it invalid.
      if (pos != stream.size()) return std::nullopt;
      return out;
    }
    if (result == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
    // Needs more input.
    if (pos >= stream.size()) return std::nullopt;
  }
}

const AssetEntry* AssetTable::find(std::string_view key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  // lower_bound gives the first key not less than the one sought, which may be a different key,
  // hence the equality test.
  if (it == entries_.end() || it->key != key) return nullptr;
  return &*it;
}

std::optional<std::string> AssetTable::lookup(std::string_view key) const {
  const AssetEntry* entry = find(key);
  // The size is compared with what remains after the offset, since offset + size could wrap
  // around. With a blob of 100, offset 90 and size 20 fail because 20 > 10. The offset test must
  // come first to keep the subtraction from wrapping.
  if (entry == nullptr || entry->offset > blob_.size() || entry->size > blob_.size() - entry->offset) {
    return std::nullopt;
  }
  return brotli_decompress(blob_.subspan(entry->offset, entry->size));
}

std::vector<std::string> AssetTable::digests_for(std::string_view) const {
  return std::vector<std::string>(script_digests_.begin(), script_digests_.end());
}

}  // namespace mg::host
