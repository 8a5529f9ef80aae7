#pragma once
// Where a dump writes: the folder the user chose and, inside it, the
// database's folder, held open. Every file and folder a dump creates there
// has a name of the program's own (core/user_folder.hpp): it is created
// relative to the open folder and never through a link, so a link planted
// at one of those names is replaced, or refused for the database folder,
// and nothing outside the chosen folder is written or removed.
//
// Blocking file work on the calling thread (the dump's job). Errors: "io"
// with the operating system's text or the reason of a refusal.

#include <string>

#include "core/error.hpp"
#include "core/file_ops.hpp"
#include "core/user_folder.hpp"
#include "transfer/file_stream.hpp"

namespace mg::transfer {

// Whether a dump may write into `out_dir`: an existing folder (a link to
// one is followed) or nothing yet.
Status check_dump_folder(const std::string& out_dir, FileOps& files);

// Opens the database folder `name` in `out_dir`. The chosen folder is made
// when missing, with the folders along its path (links along it followed:
// the user named it); the database folder is made inside it when missing,
// and refused when a link or anything but a folder holds its name. Every
// file call goes through `files`.
Result<UserFolder> open_dump_folder(const std::string& out_dir, const std::string& name, FileOps& files);

// The unfinished-dump mark of one dump, kept in the database folder while
// the dump writes (a link at its name is replaced, never written through).
//
// A dump of the whole database leaves it when it does not finish: its
// collections may then come from two dumps. A dump of one collection
// replaces that collection's two files together or not at all, so the
// folder is after it, finished or not, what it was before: its mark goes
// when it ends, unless the folder held one before (from an earlier dump
// that did not finish, whose state it still is).
class UnfinishedMark {
 public:
  enum class Scope { database, one_collection };
  // Writes the mark into `folder`, which must outlive it.
  static Result<UnfinishedMark> place(const UserFolder& folder, Scope scope);
  UnfinishedMark(UnfinishedMark&& other) noexcept;
  UnfinishedMark& operator=(UnfinishedMark&&) = delete;
  // Removes the mark where the rule above says so.
  ~UnfinishedMark();
  // The whole dump finished: the mark is removed now.
  void finished();

 private:
  UnfinishedMark(const UserFolder& folder, bool remove_at_end) : folder_(&folder), remove_at_end_(remove_at_end) {}
  const UserFolder* folder_;
  bool remove_at_end_;
};

// A writer of the dump file `name` in the folder, through gzip when asked.
Result<FileWriter> open_dump_writer(const UserFolder& folder, const std::string& name, bool gzip);

}  // namespace mg::transfer
