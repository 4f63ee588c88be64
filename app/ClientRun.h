#pragma once
// A run of the client: the browser start-up (the run function of the web
// layer) over the real headless browser, with the application part given as
// a runner: construct the application object (a second instance ends inside
// it), run the engine's frame loop, destroy it. Returns the exit code: 0
// after the window closed, 1 when the launch failed.
int RunClientApplication(int argc, char** argv);
