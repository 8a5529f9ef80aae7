#include "ipc/channel.hpp"

#include "core/json.hpp"

namespace mg::ipc {

Channel::Channel(const std::shared_ptr<Page>& page, std::uint64_t id) : id_(id), stream_(std::make_shared<Stream>()) {
  stream_->page = page;
}

bool Channel::send(const mg::Json& message) const {
  // Delivery happens under the stream's lock so that indexes reach the page's
  // queue in order; Page::deliver only queues.
  MutexLock lock(stream_->mutex);
  if (stream_->ended) return false;
  auto page = stream_->page.lock();
  if (!page) return false;
  mg::Json payload;
  payload["index"] = stream_->next_index++;
  payload["message"] = message;
  page->deliver(id_, payload);
  return true;
}

void Channel::end() const {
  MutexLock lock(stream_->mutex);
  if (stream_->ended) return;
  stream_->ended = true;
  if (auto page = stream_->page.lock()) {
    mg::Json payload;
    payload["index"] = stream_->next_index;
    payload["end"] = true;
    page->deliver(id_, payload);
  }
}

bool Channel::ended() const {
  MutexLock lock(stream_->mutex);
  return stream_->ended;
}

}  // namespace mg::ipc
