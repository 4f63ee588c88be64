#pragma once
// The application part of a run of the client: construct the application
// object (a second instance ends inside it), run the engine's frame loop,
// then destroy it and shut the web view down. Returns the exit code: 0 after
// the window closed, 1 when the launch failed.
int RunClientApplication();
