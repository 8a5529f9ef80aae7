#pragma once
// A stream of ours laid over one of the driver's, for this layer's own
// streams (the door, the connection gate): the driver sees a
// mongoc_stream_t; what a wrapper does not take over passes to the stream
// beneath it.

#include <mongoc/mongoc.h>

#include <vector>

namespace mg::mongo {

struct WrappedStream {
  mongoc_stream_t vtable;  // first: the driver sees a mongoc_stream_t
  mongoc_stream_t* inner = nullptr;
};

inline mongoc_stream_t* inner_of(mongoc_stream_t* stream) { return reinterpret_cast<WrappedStream*>(stream)->inner; }

// Fills every entry of `vtable` with its pass-through to the inner stream;
// the wrapper then sets those it takes over.
inline void pass_through(mongoc_stream_t& vtable, int type) {
  vtable.type = type;
  vtable.destroy = [](mongoc_stream_t* s) { mongoc_stream_destroy(inner_of(s)); };
  vtable.failed = [](mongoc_stream_t* s) { mongoc_stream_failed(inner_of(s)); };
  vtable.close = [](mongoc_stream_t* s) { return mongoc_stream_close(inner_of(s)); };
  vtable.flush = [](mongoc_stream_t* s) { return mongoc_stream_flush(inner_of(s)); };
  vtable.writev = [](mongoc_stream_t* s, mongoc_iovec_t* iov, size_t n, int32_t timeout) {
    return mongoc_stream_writev(inner_of(s), iov, n, timeout);
  };
  vtable.readv = [](mongoc_stream_t* s, mongoc_iovec_t* iov, size_t n, size_t min_bytes, int32_t timeout) {
    return mongoc_stream_readv(inner_of(s), iov, n, min_bytes, timeout);
  };
  vtable.setsockopt = [](mongoc_stream_t* s, int level, int name, void* value, mongoc_socklen_t len) {
    return mongoc_stream_setsockopt(inner_of(s), level, name, value, len);
  };
  vtable.get_base_stream = [](mongoc_stream_t* s) { return inner_of(s); };
  vtable.check_closed = [](mongoc_stream_t* s) { return mongoc_stream_check_closed(inner_of(s)); };
  vtable.poll = [](mongoc_stream_poll_t* streams, size_t n, int32_t timeout) -> ssize_t {
    std::vector<mongoc_stream_poll_t> inner(streams, streams + n);
    for (auto& p : inner) p.stream = inner_of(p.stream);
    const ssize_t ready = mongoc_stream_poll(inner.data(), n, timeout);
    for (std::size_t i = 0; i < n; ++i) streams[i].revents = inner[i].revents;
    return ready;
  };
  vtable.timed_out = [](mongoc_stream_t* s) { return mongoc_stream_timed_out(inner_of(s)); };
  vtable.should_retry = [](mongoc_stream_t* s) { return mongoc_stream_should_retry(inner_of(s)); };
}

}  // namespace mg::mongo
