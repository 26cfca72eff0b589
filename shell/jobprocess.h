// The tool's process around its window: the command line, the signals that end it,
// Qt's own log lines, the message loop and the way the process ends.
#pragma once

#include <string>

class TJobWindow;

// The application's command-line arguments as bytes, copied before Qt sees them.
void SetArguments(int argc, char **argv);
// Argument index of the command line; the empty text past its end.
std::string ParamStr(int index);

// Starts a tool: picks Qt's platform, creates the window with create(), runs the
// message loop and ends the process. Returns nothing: the process always ends here.
// desktopFile names the tool's installed desktop entry (without ".desktop"): the
// desktop knows the window by it.
[[noreturn]] void RunJobTool(int argc, char **argv, const char *caption, const char *desktopFile,
                             TJobWindow *(*create)());

// Ends the process at once with the given code, without tearing down the window: the
// worker may still be inside the engine, and the engine cleans up after itself.
[[noreturn]] void EndProcess(int code);
