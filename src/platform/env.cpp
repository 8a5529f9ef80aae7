/*
 * Builds the set of seams and makes sure that none is missing. The constructor passes each pointer
 * through one null check, and the with_* copies go through the same constructor, so a null
 * replacement throws there too. Copies share the remaining seams with the original instead of
 * duplicating them.
 */
#include "platform/env.hpp"

#include <stdexcept>
#include <string>
#include <utility>

namespace mg::platform {

namespace {

template <typename T>
std::shared_ptr<T> required(std::shared_ptr<T> seam, const char* name) {
  // The name tells which seam is missing, as in "Env: no clock".
  if (!seam) throw std::invalid_argument(std::string("Env: no ") + name);
  return seam;
}

}  // namespace

Env::Env(std::shared_ptr<const Clock> clock_seam, std::shared_ptr<FileOps> files_seam,
         std::shared_ptr<HttpClient> http_seam, std::shared_ptr<ProcessRunner> processes_seam,
         std::shared_ptr<PtySpawner> ptys_seam)
    : clock(required(std::move(clock_seam), "clock")),
      files(required(std::move(files_seam), "files")),
      http(required(std::move(http_seam), "http")),
      processes(required(std::move(processes_seam), "processes")),
      ptys(required(std::move(ptys_seam), "ptys")) {}

// Only the pointer is replaced: state kept inside the other four seams is seen by both Envs. The
// original is unchanged, and callers that hold it keep the old clock.
std::shared_ptr<Env> Env::with_clock(std::shared_ptr<const Clock> clock_seam) const {
  return std::make_shared<Env>(std::move(clock_seam), files, http, processes, ptys);
}

std::shared_ptr<Env> Env::with_files(std::shared_ptr<FileOps> files_seam) const {
  return std::make_shared<Env>(clock, std::move(files_seam), http, processes, ptys);
}

std::shared_ptr<Env> Env::with_http(std::shared_ptr<HttpClient> http_seam) const {
  return std::make_shared<Env>(clock, files, std::move(http_seam), processes, ptys);
}

std::shared_ptr<Env> Env::with_processes(std::shared_ptr<ProcessRunner> processes_seam) const {
  return std::make_shared<Env>(clock, files, http, std::move(processes_seam), ptys);
}

std::shared_ptr<Env> Env::with_ptys(std::shared_ptr<PtySpawner> ptys_seam) const {
  return std::make_shared<Env>(clock, files, http, processes, std::move(ptys_seam));
}

std::shared_ptr<Env> system_env() {
  // The system calls live as long as the program: nothing to release.
  return std::make_shared<Env>(real_clock(), std::shared_ptr<FileOps>(&system_file_ops(), [](FileOps*) {}),
                               make_http_client(), make_process_runner(), make_pty_spawner());
}

}  // namespace mg::platform
