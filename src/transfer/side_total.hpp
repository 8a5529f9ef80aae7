#pragma once
// The total shown in a job's progress, counted beside the job on a second
// pooled connection, so that the job's own find starts at once instead of
// waiting for a count (on some servers an unfiltered count is a full scan).
//
// Collections without a filter are counted from their statistics (the
// collStats command, then the $collStats stage); with a filter, by a count
// of the matching documents. When any count fails there is no total. The
// count runs on a connection of its own: a job that ends first closes it
// (mongo::ConnectionGate), so the count in flight returns at once and the
// server stops counting for a client that left; the thread is joined when
// the destructor returns if it has ended, else handed to the keeper of left
// work (left_work_keeper.hpp), so that the job never waits for the driver.
//
// get() may be called from any thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bson/document.hpp"
#include "mongo/client.hpp"
#include "transfer/left_work_keeper.hpp"

namespace mg::transfer {

class SideTotal {
 public:
  // Counts `colls` of `db`; the total is capped at `cap` when given. A
  // count still running when the total goes is handed to `keeper`.
  SideTotal(mongo::Client& client, LeftWorkKeeper& keeper, std::string db, std::vector<std::string> colls,
            bson::Document filter, std::optional<std::uint64_t> cap);
  SideTotal(const SideTotal&) = delete;
  SideTotal& operator=(const SideTotal&) = delete;
  ~SideTotal();

  // The total once every count answered; none before, and none for good
  // when a count failed.
  std::optional<std::uint64_t> get() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  LeftWorkKeeper& keeper_;
  std::shared_ptr<mongo::ConnectionGate> gate_;
  OwnedThread thread_;
};

}  // namespace mg::transfer
