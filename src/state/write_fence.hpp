#pragma once
// The fences on namespaces' writers, as the program's state sees them: they
// live in the driver's layer, which every write passes
// (mongo/write_fence.hpp).

#include "mongo/write_fence.hpp"

namespace mg::state {

using mongo::cancel_fence_wait;
using mongo::fence_waits;
using mongo::fenced_namespaces;
using mongo::FencedNamespace;
using mongo::FenceHold;
using mongo::FenceWait;
using mongo::FenceWatch;
using mongo::hold_fence;
using mongo::is_fenced;
using mongo::wait_for_fence;
using mongo::watch_fence_waits;
using mongo::Writer;
using mongo::writer_name;

}  // namespace mg::state
