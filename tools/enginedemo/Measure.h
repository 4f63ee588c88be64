#pragma once
// Timed runs of the engine in its window, for the benchmarks: each prints
// "name=value" lines on stdout and returns the exit code.
namespace enginedemo {

// Unpaced frames of a typical game frame: a 720p picture uploaded and drawn,
// the page overlay, the present. Prints frame_p50_ms, frame_p99_ms, fps.
int MeasureEngineFrames(int frames);
// The same work as a bare GL loop in its own window: upload, draw, swap. Prints fps.
int MeasureRawGlFrames(int frames);
// The paced loop at 60 frames a second. Prints interval_err_p99_ms,
// interval_p50_ms and cpu_s_per_s (the process's CPU time per second of wall time).
int MeasurePacedFrames(int frames);

}  // namespace enginedemo
