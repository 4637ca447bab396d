#pragma once
// The worker pool every scan and Arrow batch of this process shares.

namespace ostra {

class WorkerPool;

/// The process-wide pool, built on first use with one thread per hardware thread, and built
/// anew in a child process after fork().
WorkerPool& global_pool();

}  // namespace ostra
