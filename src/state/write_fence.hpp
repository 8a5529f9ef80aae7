#pragma once
// The fences on namespaces' writers, as the program's state sees them: they
// live in the driver's layer, which every write passes
// (mongo/write_fence.hpp); the application's runtime holds them, and the
// handlers reach them as a state. Whose writes they are is named by the
// driver layer's own mongo::Writer.

#include "mongo/write_fence.hpp"

namespace mg::state {

using mongo::Answer;
using mongo::FencedNamespace;
using mongo::FenceHold;
using mongo::FenceWait;
using mongo::FenceWatch;
using mongo::Question;
using mongo::WriteFences;
using mongo::WriteOwner;
using mongo::writer_name;

}  // namespace mg::state
