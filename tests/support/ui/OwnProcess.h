#pragma once

// A test alone in a process of its own. The framework measures each font once per process, through
// the renderer of the first application that asks, and keeps it until the process ends: a test
// that draws with another renderer than the tests run before or after it in one process would see,
// or leave, metrics of the wrong renderer.

namespace sim
{

// true when the calling test is the only one this process runs: it runs here. Otherwise runs it in
// a new process of this test program, adds a failure when it fails or does not run there, and
// answers false.
bool RunsInOwnProcess();

} // namespace sim
