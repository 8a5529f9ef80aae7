#include "transfer/side_total.hpp"

#include <bson/bson.h>

#include <utility>

#include "bson/elements.hpp"
#include "mongo/cursor.hpp"
#include "mongo/operations.hpp"
#include "transfer/left_work_keeper.hpp"

namespace mg::transfer {
namespace {

std::optional<std::int64_t> count_field(const bson_t& doc) {
  bson_iter_t it;
  if (bson_iter_init_find(&it, &doc, "count") && BSON_ITER_HOLDS_NUMBER(&it)) return bson_iter_as_int64(&it);
  return std::nullopt;
}

// The document count from the collection's statistics.
std::optional<std::int64_t> statistics_count(mongo::Lease& lease, const std::string& db, const std::string& coll) {
  bson_t command = BSON_INITIALIZER;
  bson_append_utf8(&command, "collStats", 9, coll.data(), static_cast<int>(coll.size()));
  auto reply = mongo::run_command(lease, db, command);
  bson_destroy(&command);
  if (reply) {
    if (auto n = count_field(reply->get())) return n;
  }
  // The stage form answers where the command is gone; a sharded collection
  // gives one document per shard.
  bson_t pipeline = BSON_INITIALIZER;
  bson_t stage;
  bson_t spec;
  bson_t count;
  BSON_APPEND_DOCUMENT_BEGIN(&pipeline, "0", &stage);
  BSON_APPEND_DOCUMENT_BEGIN(&stage, "$collStats", &spec);
  BSON_APPEND_DOCUMENT_BEGIN(&spec, "count", &count);
  bson_append_document_end(&spec, &count);
  bson_append_document_end(&stage, &spec);
  bson_append_document_end(&pipeline, &stage);
  auto cursor = mongo::Cursor::aggregate(std::move(lease), db, coll, pipeline);
  bson_destroy(&pipeline);
  if (!cursor) return std::nullopt;
  std::optional<std::int64_t> total;
  for (;;) {
    auto doc = cursor->next();
    if (!doc) {
      total.reset();
      break;
    }
    if (*doc == nullptr) break;
    auto n = count_field(**doc);
    if (!n) {
      total.reset();
      break;
    }
    total = total.value_or(0) + *n;
  }
  lease = std::move(*cursor).take_lease();
  return total;
}

}  // namespace

struct SideTotal::State {
  std::atomic<std::int64_t> total{-1};
  std::atomic<bool> abandoned{false};
};

SideTotal::SideTotal(mongo::Client& client, LeftWorkKeeper& keeper, std::string db, std::vector<std::string> colls,
                     bson::Document filter, std::optional<std::uint64_t> cap)
    : state_(std::make_shared<State>()), keeper_(keeper) {
  auto leased = client.lease_own();
  if (!leased) return;
  gate_ = leased->gate();
  auto body = [state = state_, lease = std::move(*leased), db = std::move(db), colls = std::move(colls),
               filter = std::move(filter), cap]() mutable {
    std::int64_t total = 0;
    bool counted = true;
    for (const auto& coll : colls) {
      if (state->abandoned.load()) break;
      std::optional<std::int64_t> n;
      if (filter.empty()) {
        n = statistics_count(lease, db, coll);
      } else if (auto c = mongo::count_documents(lease, db, coll, filter.get())) {
        n = *c;
      }
      if (!n || *n < 0) {
        counted = false;
        break;
      }
      total += *n;
    }
    if (counted && !state->abandoned.load()) {
      if (cap && static_cast<std::uint64_t>(total) > *cap) total = static_cast<std::int64_t>(*cap);
      state->total.store(total);
    }
    if (lease.gate() && lease.gate()->stopped()) std::move(lease).discard();
  };
  // With no thread the total stays unknown.
  if (auto started = OwnedThread::start("mg-side-count", std::move(body))) thread_ = std::move(*started);
}

SideTotal::~SideTotal() {
  if (!thread_.joinable()) return;
  state_->abandoned.store(true);
  if (!thread_.ended() && gate_) gate_->close();
  // The count's call returns once its connection is closed, but the driver
  // may first pause and try it again (on a connection the gate closes at
  // once): the job does not wait for that, the keeper joins the thread.
  if (thread_.ended()) {
    thread_.join();
  } else {
    keeper_.hand_over(std::move(thread_));
  }
}

std::optional<std::uint64_t> SideTotal::get() const {
  const std::int64_t n = state_->total.load();
  if (n < 0) return std::nullopt;
  return static_cast<std::uint64_t>(n);
}

}  // namespace mg::transfer
