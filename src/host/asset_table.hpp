#pragma once
// AssetTable: the interface's files, built into the executable.
//
// Each entry is one file of the built interface folder, keyed by its path
// with a leading "/" ("/index.html", "/assets/index-<hash>.js") and stored as
// one Brotli stream. Keys are sorted at build time; a lookup is a binary
// search. Nothing is decompressed ahead of a request and nothing is cached.
//
// Read-only after construction; safe to use from any thread.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mg::host {

struct AssetEntry {
  std::string_view key;
  std::size_t offset;  // into the blob
  std::size_t size;    // compressed bytes
};

class AssetTable {
 public:
  // `entries` must be sorted by key and point into `blob`.
  AssetTable(std::span<const AssetEntry> entries, std::span<const unsigned char> blob,
             std::span<const std::string_view> script_digests)
      : entries_(entries), blob_(blob), script_digests_(script_digests) {}

  // The entry of exactly this key (case-sensitive), or null.
  const AssetEntry* find(std::string_view key) const;
  // The decompressed file of `key`; none when there is no such entry or its
  // stream does not decompress.
  std::optional<std::string> lookup(std::string_view key) const;
  // The script digests ("'sha256-<base64>'", one per ".js" file, in key
  // order) that a content security policy of `page_key` would list. No page
  // has digests of its own.
  std::vector<std::string> digests_for(std::string_view page_key) const;

  std::span<const AssetEntry> entries() const { return entries_; }
  std::span<const std::string_view> script_digests() const { return script_digests_; }

 private:
  std::span<const AssetEntry> entries_;
  std::span<const unsigned char> blob_;
  std::span<const std::string_view> script_digests_;
};

// The interface built into this executable (generated at build time).
const AssetTable& embedded_assets();

// Decompresses one complete Brotli stream; none when it is not one.
std::optional<std::string> brotli_decompress(std::span<const unsigned char> stream);

}  // namespace mg::host
