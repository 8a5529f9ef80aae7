/*
 * Moves bytes between files and callers through one raw buffer, with gzip as an optional step
 * between. Reading pulls file bytes into the buffer, then copies or inflates them into the
 * caller's memory; writing gathers plain or deflated bytes in the buffer and hands full loads to a
 * UserFileWriter. Descriptor, buffer and zlib stream live in a heap-held State whose destructor
 * releases them, so early returns need no cleanup of their own. A writer goes through create,
 * write, finish and commit in that order, and commit runs finish itself.
 */
#include "transfer/file_stream.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include "core/user_file.hpp"

namespace mg::transfer {
namespace {

AppError errno_error(int err) { return io_error(std::error_code(err, std::generic_category())); }

AppError zlib_error(const z_stream& z, const char* fallback) {
  return AppError("io").with_detail(std::string("gzip: ") + (z.msg != nullptr ? z.msg : fallback));
}

// "io" with the system's text, or our own reason for a refused target.
AppError write_error(const FileError& error) { return error.io_unplaced(); }

// `error` of the file at `path`, naming it as every file error does: the
// parameter the interface words after the reason, and the path at the end
// of the detail. An error that already names a path is left as it is.
AppError placed(AppError error, const std::string& path) {
  // Codes other than "io" pass through too, so callers can still tell them apart and the path is
  // not appended twice.
  if (error.code() != "io" || error.params().contains("path")) return error;
  std::string detail = error.detail().value_or(std::string());
  return std::move(error).with_detail(detail + " (" + path + ")").with_param("path", path);
}

template <class T>
Result<T> placed(Result<T> result, const std::string& path) {
  if (!result) return fail(placed(std::move(result).error(), path));
  return result;
}

}  // namespace

bool has_gz_extension(std::string_view path) {
  auto slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.find_last_of('.');
  // A leading dot marks a hidden file, not an extension: ".gz" is false, "a.tar.GZ" is true, and
  // "x.gz/data" is false because only the part after the last slash counts.
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view ext = name.substr(dot + 1);
  return ext.size() == 2 && (ext[0] == 'g' || ext[0] == 'G') && (ext[1] == 'z' || ext[1] == 'Z');
}

Result<int> open_regular_file(const std::string& path) {
  // c_str() ends at the first NUL, so without this check "a\0b" would open the file "a".
  if (path.find('\0') != std::string::npos) {
    return fail(AppError("io").with_detail("path contains a NUL character").with_param("reason", "nulInPath"));
  }
  // O_NONBLOCK lets the open of a FIFO without a writer return at once, O_NOCTTY keeps a terminal
  // from becoming the controlling one, and O_CLOEXEC keeps the descriptor out of programs the
  // process starts.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fail(placed(errno_error(errno), path));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved first, since close() may overwrite errno.
    int err = errno;
    ::close(fd);
    return fail(placed(errno_error(err), path));
  }
  // The type is taken from the open descriptor, not from the path, so it is that of the very file
  // that will be read.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    const char* reason = S_ISDIR(st.st_mode) ? "isFolder" : "notFile";
    return fail(placed(AppError("io").with_detail("not a regular file").with_param("reason", reason), path));
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

// ---------------------------------------------------------------- reader

struct FileReader::State {
  int fd = -1;
  // Named by every error of the reader.
  std::string path;
  Compression compression = Compression::none;
  std::vector<std::uint8_t> buffer;
  // Unread bytes are buffer[pos, end); pos == end means the buffer is used up.
  std::size_t pos = 0;
  std::size_t end = 0;
  bool eof = false;
  // Zeroed so that zlib uses its default allocator. zlib's internal state points back at this
  // struct, so it must stay at one address: moving a reader moves only the pointer to State.
  z_stream z{};
  bool z_open = false;
  // True between the end of one gzip member and the start of the next, the only place where the
  // file may end.
  bool z_member_done = false;

  ~State() {
    if (z_open) inflateEnd(&z);
    if (fd >= 0) ::close(fd);
  }

  // Refills the raw buffer; false at the end of the file.
  Result<bool> fill() {
    // Call only when pos == end: the read overwrites the buffer from its start. The end of the
    // file is remembered, so later calls do not read again.
    if (eof) return false;
    for (;;) {
      ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(errno_error(errno));
      }
      pos = 0;
      end = static_cast<std::size_t>(n);
      if (n == 0) eof = true;
      return n > 0;
    }
  }

  // Loops until `size` bytes are there, because one read() may return fewer. With a 4096-byte
  // buffer holding 1000 unread bytes, a request for 10000 copies those 1000, then reads up to 9000
  // straight into `out`; if 8192 arrive, the last 808 come through a refilled buffer.
  Result<std::size_t> read_plain(std::uint8_t* out, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
      if (pos == end) {
        // Large reads bypass the buffer.
        if (size - done >= buffer.size()) {
          ssize_t n = ::read(fd, out + done, size - done);
          if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno_error(errno));
          }
          if (n == 0) break;
          done += static_cast<std::size_t>(n);
          continue;
        }
        if (!TRY(fill())) break;
      }
      std::size_t take = std::min(size - done, end - pos);
      std::memcpy(out + done, buffer.data() + pos, take);
      pos += take;
      done += take;
    }
    return done;
  }

  Result<std::size_t> read_gzip(std::uint8_t* out, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
      if (pos == end) {
        bool more = TRY(fill());
        if (!more) {
          // An empty file fails here as well, since no member was ever finished. A cut-off stream
          // is an error even when this call has already decoded some bytes.
          if (z_member_done) break;
          return fail(AppError("io").with_detail("gzip: unexpected end of compressed data"));
        }
      }
      if (z_member_done) {
        // Another member follows the finished one (concatenated gzip).
        if (inflateReset(&z) != Z_OK) return fail(zlib_error(z, "reset failed"));
        z_member_done = false;
      }
      z.next_in = buffer.data() + pos;
      z.avail_in = static_cast<uInt>(end - pos);
      z.next_out = out + done;
      // avail_out is narrower than size_t on 64-bit systems, so one round offers at most 1 GiB and
      // the loop does the rest.
      z.avail_out = static_cast<uInt>(std::min<std::size_t>(size - done, 1u << 30));
      int rc = inflate(&z, Z_NO_FLUSH);
      std::size_t produced = static_cast<std::size_t>(z.next_out - (out + done));
      // Input that inflate left unread stays for the next round or call: with end 4096 and 96
      // bytes left, pos becomes 4000.
      pos = end - z.avail_in;
      done += produced;
      if (rc == Z_STREAM_END) {
        z_member_done = true;
        continue;
      }
      // Z_BUF_ERROR only means that no progress was possible. With the input used up, the next
      // round refills it; with input left and nothing produced, the loop would spin forever.
      if (rc == Z_BUF_ERROR && produced == 0 && pos != end) return fail(zlib_error(z, "stalled"));
      if (rc != Z_OK && rc != Z_BUF_ERROR) return fail(zlib_error(z, "corrupt data"));
    }
    return done;
  }
};

Result<FileReader> FileReader::open(const std::string& path, Compression compression, std::size_t buffer_size) {
  int fd = TRY(open_regular_file(path));
  FileReader reader;
  reader.state_ = std::make_unique<State>();
  // From here the State owns the descriptor, so a failed decoder start below closes it.
  reader.state_->fd = fd;
  reader.state_->path = path;
  reader.state_->compression = compression;
  reader.state_->buffer.resize(std::max<std::size_t>(buffer_size, 1));
  if (compression == Compression::gzip) {
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer; MAX_WBITS accepts
    // every window size.
    if (inflateInit2(&reader.state_->z, 16 + MAX_WBITS) != Z_OK) {
      return fail(placed(AppError("io").with_detail("gzip: cannot start the decoder"), path));
    }
    // Set only after a successful start, so the destructor never ends a stream that was not begun.
    reader.state_->z_open = true;
  }
  return reader;
}

// Defaulted here because unique_ptr needs the complete State to destroy it. A moved-from reader
// has no State and must not be read.
FileReader::FileReader(FileReader&&) noexcept = default;
FileReader& FileReader::operator=(FileReader&&) noexcept = default;
FileReader::~FileReader() = default;

Result<std::size_t> FileReader::read(std::uint8_t* out, std::size_t size) {
  if (size == 0) return std::size_t{0};
  return placed(state_->compression == Compression::gzip ? state_->read_gzip(out, size) : state_->read_plain(out, size),
                state_->path);
}

Result<std::string> FileReader::read_all(std::size_t limit) {
  std::string out;
  std::uint8_t chunk[65536];
  for (;;) {
    std::size_t n = TRY(read(chunk, sizeof chunk));
    if (n == 0) return out;
    // Checked before appending, so the result never exceeds `limit`. A stream of exactly `limit`
    // bytes passes: the following read returns 0.
    if (out.size() + n > limit) {
      return fail(placed(AppError("io").with_detail("file too large: more than " + std::to_string(limit) + " bytes"),
                         state_->path));
    }
    out.append(reinterpret_cast<const char*>(chunk), n);
  }
}

// ---------------------------------------------------------------- writer

Result<std::string> check_write_target(const std::string& path) {
  auto target = user_file_target(path);
  if (!target) return fail(write_error(target.error()));
  return target->string();
}

struct FileWriter::State {
  std::optional<UserFileWriter> file;
  Compression compression = Compression::none;
  std::vector<std::uint8_t> buffer;
  // Bytes waiting at the front of the buffer, already compressed for gzip; never more than
  // buffer.size().
  std::size_t used = 0;
  std::uint64_t written = 0;
  z_stream z{};
  bool z_open = false;

  // Writes nothing: bytes still buffered are dropped with an unfinished writer.
  ~State() {
    if (z_open) deflateEnd(&z);
  }

  Status put_file(const std::uint8_t* data, std::size_t size) {
    auto done = file->write(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!done) return fail(write_error(done.error()));
    written += size;
    return {};
  }

  Status flush_buffer() {
    if (used == 0) return {};
    TRY(put_file(buffer.data(), used));
    used = 0;
    return {};
  }

  Status put_raw(const std::uint8_t* data, std::size_t size) {
    // A block at least as large as the buffer goes straight to the file, after the buffered bytes
    // so that the order holds. With a 64-byte buffer holding 60, a block of 10 flushes the 60 and
    // is then buffered.
    if (size >= buffer.size()) {
      TRY(flush_buffer());
      return put_file(data, size);
    }
    if (used + size > buffer.size()) TRY(flush_buffer());
    std::memcpy(buffer.data() + used, data, size);
    used += size;
    return {};
  }

  // Compresses straight into the raw buffer.
  Status deflate_bytes(const std::uint8_t* data, std::size_t size, int flush) {
    z.next_in = const_cast<std::uint8_t*>(data);
    z.avail_in = static_cast<uInt>(size);
    for (;;) {
      // deflate needs output room to make progress; without this flush a full buffer would keep
      // the loop from ending.
      if (used == buffer.size()) TRY(flush_buffer());
      z.next_out = buffer.data() + used;
      z.avail_out = static_cast<uInt>(buffer.size() - used);
      int rc = deflate(&z, flush);
      used = buffer.size() - z.avail_out;
      if (rc == Z_STREAM_ERROR) return fail(zlib_error(z, "stream error"));
      // Finishing may take several rounds, as the remaining output can exceed the buffer; only
      // Z_STREAM_END says the trailer is out.
      if (flush == Z_FINISH) {
        if (rc == Z_STREAM_END) return {};
        continue;
      }
      // Room left over means deflate has no more output to give for now. A buffer filled to the
      // brim may hide pending output, so the loop goes round again.
      if (z.avail_in == 0 && z.avail_out != 0) return {};
    }
  }
};

Result<FileWriter> FileWriter::create(const std::string& path, Compression compression, std::size_t buffer_size,
                                      FileOps& ops) {
  auto file = UserFileWriter::create(path, UserFileOptions{}, ops);
  if (!file) return fail(write_error(file.error()));
  return over(std::move(*file), compression, buffer_size);
}

Result<FileWriter> FileWriter::create_in(const UserFolder& folder, const std::string& name, Compression compression,
                                         std::size_t buffer_size, FileOps& ops) {
  auto file = UserFileWriter::create_in(folder, name, UserFileOptions{}, ops);
  if (!file) return fail(write_error(file.error()));
  return over(std::move(*file), compression, buffer_size);
}

Result<FileWriter> FileWriter::over(UserFileWriter&& file, Compression compression, std::size_t buffer_size) {
  FileWriter writer;
  writer.state_ = std::make_unique<State>();
  State& s = *writer.state_;
  s.file.emplace(std::move(file));
  s.compression = compression;
  // The minimum keeps a `buffer_size` of 0 from leaving deflate without output room.
  s.buffer.resize(std::max<std::size_t>(buffer_size, 64));
  if (compression == Compression::gzip) {
    if (deflateInit2(&s.z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      return fail(AppError("io").with_detail("gzip: cannot start the encoder"));
    }
    s.z_open = true;
    // Header 1F 8B 08 00 00000000 00 FF: no name, no time, unknown system.
    static gz_header header = [] {
      gz_header h{};
      h.os = 255;
      return h;
    }();
    // Must come after deflateInit2 and before the first deflate. zlib keeps the pointer and reads
    // the header later, hence the static object, which all writers share.
    deflateSetHeader(&s.z, &header);
  }
  return writer;
}

FileWriter::FileWriter(FileWriter&&) noexcept = default;
FileWriter& FileWriter::operator=(FileWriter&&) noexcept = default;
FileWriter::~FileWriter() = default;

Status FileWriter::write(std::string_view bytes) {
  auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  if (state_->compression == Compression::gzip) return state_->deflate_bytes(data, bytes.size(), Z_NO_FLUSH);
  return state_->put_raw(data, bytes.size());
}

Status FileWriter::finish() {
  State& s = *state_;
  // Clearing z_open lets commit() call finish() again without ending the stream twice. Even with
  // nothing written, this step produces a complete, empty gzip stream.
  if (s.compression == Compression::gzip && s.z_open) {
    TRY(s.deflate_bytes(nullptr, 0, Z_FINISH));
    deflateEnd(&s.z);
    s.z_open = false;
  }
  // Comes after the deflate step, whose last bytes land in this buffer, and before the file is
  // closed.
  TRY(s.flush_buffer());
  auto done = s.file->finish();
  if (!done) return fail(write_error(done.error()));
  return {};
}

Status FileWriter::commit() {
  // A failure here returns before the move, leaving the target as it was.
  TRY(finish());
  auto done = state_->file->commit();
  if (!done) return fail(write_error(done.error()));
  return {};
}

// Includes buffered bytes: 65536 handed over and 100 waiting give 65636. Input that deflate still
// holds is not counted, so a gzip size is final only after finish().
std::uint64_t FileWriter::bytes_written() const { return state_->written + state_->used; }

}  // namespace mg::transfer
