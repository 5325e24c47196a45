// The window-state probe, for test builds only (PYM_TEST_BUILD): it lets a
// test or a script look into a running program's kit windows and act on
// them. The release program carries none of it and takes no commands.
//
// Started in the program, it serves one command per connection on the named
// pipe "\\.\pipe\pym_probe_<name>" (the name from PYM_PROBE_NAME, else the
// process id) and answers with one line of JSON or text:
//   dump                      every live window and every control in it
//   click <class> <control>   the pointer pressed and released at the control's
//                             centre (posted mouse messages: the kit's own hit test)
//   answer <code>             the next modal box of the process, on any thread,
//                             closes with <code> as soon as its loop starts
//   rect <class> [<control>]  "x y width height" on the screen
//   quit                      WM_QUIT to the thread of the first window
//   ping                      "pong"
// Windows are addressed by class, or by "class/text" with the window text;
// of several the newest visible one is taken.
#pragma once

#include <string>

namespace uikit_probe {

// Starts the pipe server and the kit's window observer; once per process.
bool StartProbe();
// The pipe's name for this process.
std::wstring ProbePipeName();
// One command of the protocol, answered in-process.
std::string HandleCommand(const std::string& line);

}  // namespace uikit_probe
