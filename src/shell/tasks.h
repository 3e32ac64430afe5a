#pragma once
// Work off the main thread, and the way back to it. Blocking work (engine
// start, HTTP, dialogs waited for, file I/O) runs on the worker pool; windows
// and web views are only ever touched on the main thread.
#include <glib.h>

#include <functional>

namespace quorel::shell {

class Tasks {
  public:
    Tasks();
    ~Tasks();  // waits for the queued tasks to finish
    Tasks(const Tasks&) = delete;
    Tasks& operator=(const Tasks&) = delete;

    // Runs `task` on a worker thread. The pool grows as needed, so a task
    // that waits (for a dialog, for the engine) never holds up another.
    void spawn(std::function<void()> task);

    // Queues `task` for the main thread, through the default main context; it
    // runs on a later turn of the loop, never inside this call.
    static void run_on_main(std::function<void()> task);

  private:
    GThreadPool* pool_ = nullptr;
};

}  // namespace quorel::shell
