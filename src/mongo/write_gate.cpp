/*
 * Tracks each thread's innermost writer scope through one pointer, which a constructor swaps and
 * its destructor puts back, so scopes must end in reverse order.
 */
#include "mongo/write_gate.hpp"

#include <utility>

namespace mg::mongo {

namespace {
thread_local const WriterScope::Named* current_writer = nullptr;
}  // namespace

// The thread's pointer aims into this object itself, so the scope must stay where it was built.
WriterScope::WriterScope(Writer writer, std::optional<Writer> what, std::optional<CancelToken> job)
    : writer_{writer, what.value_or(writer), std::move(job)}, previous_(std::exchange(current_writer, &writer_)) {}

WriterScope::~WriterScope() { current_writer = previous_; }

const WriterScope::Named* WriterScope::current() { return current_writer; }

}  // namespace mg::mongo
