#include "platform/env.hpp"

namespace mg::platform {

std::shared_ptr<Env> system_env() {
  auto env = std::make_shared<Env>();
  env->clock = real_clock();
  // The system calls live as long as the program: nothing to release.
  env->files = std::shared_ptr<FileOps>(&system_file_ops(), [](FileOps*) {});
  env->http = make_http_client();
  env->processes = make_process_runner();
  env->ptys = make_pty_spawner();
  return env;
}

}  // namespace mg::platform
