#pragma once
// run: the program's start-up, from the command line to the running doors.
//
//   mossgate                     the desktop window
//   mossgate --serve [--port N]  the loopback HTTP host only; prints the
//                                address to open as its one line of output
//   mossgate --smoke-test        opens the window, makes one call from the
//                                page and exits 0 when it came back right

namespace mg::app {

// Returns the process's exit status.
int run(int argc, char** argv);

}  // namespace mg::app
