#pragma once
// The gate every write to a server passes, and who writes there.
//
// The gate is the door of every connection (wire_door.hpp): each message
// the driver sends is judged there from its bytes (wire_judge.hpp), waits
// for the fences of what it writes (write_fence.hpp; those of the client
// whose connection it goes on), and holds them from the moment it is sent
// until its reply has come, whatever ended its caller's wait meanwhile (a
// cancel, a disconnect, the exit). A message whose connection fails once
// it was wholly sent leaves its fences unknown, to be asked of its server.
// No code outside this layer reaches the driver (the build keeps it so).
//
// Thread-safety: a WriterScope belongs to the thread that made it.

#include <optional>

#include "core/cancel.hpp"
#include "mongo/wire_judge.hpp"
#include "mongo/write_fence.hpp"

namespace mg::mongo {

// Who writes, for the messages the calling thread sends while it lives:
// the writer, the name its fences carry where the user sees them (an
// import, a restore; none: the writer's), and the token of the job it
// writes for: a job's own writes never hold each other back, and its
// writes in flight fence once that token is cancelled. Without a job
// token a write is its own alone, for the token bound to the thread
// (ThreadCancel) or for none. Without a scope the writer is named after
// the command. Scopes nest: the innermost counts.
class WriterScope {
 public:
  explicit WriterScope(Writer writer, std::optional<Writer> what = std::nullopt,
                       std::optional<CancelToken> job = std::nullopt);
  ~WriterScope();
  WriterScope(const WriterScope&) = delete;
  WriterScope& operator=(const WriterScope&) = delete;

  struct Named {
    Writer writer;
    Writer what;
    std::optional<CancelToken> job;
  };
  // The calling thread's innermost scope; null without one.
  static const Named* current();

 private:
  Named writer_;
  const Named* previous_;
};

}  // namespace mg::mongo
