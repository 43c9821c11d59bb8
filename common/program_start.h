// What every program of the project does first in main, before it opens a file or loads a library.
#pragma once

// Opens the null device onto any standard stream the program was started without, so that no file
// opened later (by the program or by the SDK) takes its place and receives the report; makes a
// write to a pipe whose reader has gone (SIGPIPE) or past a file-size limit (SIGXFSZ) fail with an
// error, which the program reports, instead of ending the process. Gives the reason the report on
// standard output is lost from the start (EBADF when the program was started with it closed), or 0:
// finishReport's `firstError`.
int startProgram();
