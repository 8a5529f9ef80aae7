#pragma once
// The byte streams of the transfer jobs: a buffered reader of one regular
// file, optionally through a gzip decoder, and a buffered writer that fills
// a temporary file beside its target and moves it into place only when it
// is finished, so that a stopped job never leaves a file under the final
// name that looks complete. The writer's file rules (which targets it
// accepts, its temporary name, the mode of the result) are those of every
// file the user chose: see core/user_file.hpp.
//
// Files are opened without blocking (a FIFO or a device named by a user
// never hangs a job) and must be regular files. Failures are AppErrors:
// "io" with the operating system's message as detail; a corrupt gzip stream
// is "io" with zlib's message. Every failure of the reader names its file:
// the parameter "path", and the path at the end of the detail.
//
// Neither type is thread-safe; each belongs to the one job that made it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/file_ops.hpp"

namespace mg {
class UserFileWriter;
class UserFolder;
}  // namespace mg

namespace mg::transfer {

enum class Compression { none, gzip };

// True when the file name's extension (after its last ".") is "gz" in any
// ASCII letter case.
bool has_gz_extension(std::string_view path);

// Opens `path` for reading without blocking and checks that it is a regular
// file. Returns the descriptor, in blocking mode again. A folder is "io"
// with the reason "isFolder", any other file that is not a regular one
// "notFile".
Result<int> open_regular_file(const std::string& path);

class FileReader {
 public:
  // `buffer_size` bytes are read from the file at a time.
  static Result<FileReader> open(const std::string& path, Compression compression, std::size_t buffer_size);
  FileReader(FileReader&&) noexcept;
  FileReader& operator=(FileReader&&) noexcept;
  ~FileReader();

  // Reads up to `size` bytes (fewer only at the end of the stream); 0 at
  // the end. Interrupted reads are retried.
  Result<std::size_t> read(std::uint8_t* out, std::size_t size);
  // Reads the whole rest of the stream, at most `limit` bytes; more is an
  // "io" error whose detail says the file is too large.
  Result<std::string> read_all(std::size_t limit);

 private:
  FileReader() = default;
  struct State;
  std::unique_ptr<State> state_;
};

// The file a writer for `path` replaces (user_file_target): "io" when that
// is neither a regular file nor absent, or when its folder does not exist.
Result<std::string> check_write_target(const std::string& path);

class FileWriter {
 public:
  // Checks the target and creates a new temporary file beside it; the
  // target is untouched until commit(). Every file call goes through `ops`
  // (the job's, from the Env).
  static Result<FileWriter> create(const std::string& path, Compression compression, std::size_t buffer_size,
                                   FileOps& ops);
  // The same for a file the program names itself inside `folder`
  // (UserFileWriter::create_in: a link at `name` is replaced, never
  // written through).
  static Result<FileWriter> create_in(const UserFolder& folder, const std::string& name, Compression compression,
                                      std::size_t buffer_size, FileOps& ops);
  FileWriter(FileWriter&&) noexcept;
  FileWriter& operator=(FileWriter&&) noexcept;
  // Abandons an uncommitted file: its temporary file is removed.
  ~FileWriter();

  Status write(std::string_view bytes);
  Status write(const std::uint8_t* data, std::size_t size) {
    return write(std::string_view(reinterpret_cast<const char*>(data), size));
  }
  // Ends the gzip stream, writes out the buffer and closes the file; the
  // file stays under its temporary name until commit().
  Status finish();
  // Finishes (when not yet done) and moves the file over the target. The
  // writer is spent afterwards, also on failure.
  Status commit();
  // Bytes written to the file so far (compressed bytes for gzip).
  std::uint64_t bytes_written() const;

 private:
  FileWriter() = default;
  struct State;
  static Result<FileWriter> over(UserFileWriter&& file, Compression compression, std::size_t buffer_size);
  std::unique_ptr<State> state_;
};

}  // namespace mg::transfer
