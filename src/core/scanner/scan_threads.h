#pragma once
// Threads on which the scanner lists folders. A listing of a large tree keeps a
// processor busy for most of a second; on a machine with few cores it shares one
// with the user-interface thread, and the scheduler then lets the window wait
// for the listing's time slice to end. These threads therefore run at a lower
// priority than the thread that made them, so the window wins a contended
// processor at once while the listing still has every idle processor to itself.

class QThreadPool;

namespace lumora {

// Never destroyed, so no exit waits for a listing; the scanner drops the result of
// a poll that outlived it.
QThreadPool* scanThreads();

// Lowers the calling thread to the background priority of scanThreads() (once per
// thread; lowering is one-way for unprivileged processes). Every task started on
// scanThreads() calls it first.
void enterScanPriority();

} // namespace lumora
