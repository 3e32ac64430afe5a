#include "tasks.h"

#include <memory>

#include "gobject.h"

namespace quorel::shell {

namespace {

void run_task(gpointer data, gpointer) {
    std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(data));
    (*task)();
}

}  // namespace

Tasks::Tasks() {
    // Not exclusive and unbounded: threads are made on demand and idle ones
    // are shared and retired by GLib.
    pool_ = g_thread_pool_new(run_task, nullptr, -1, FALSE, nullptr);
}

Tasks::~Tasks() {
    g_thread_pool_free(pool_, FALSE, TRUE);
}

void Tasks::spawn(std::function<void()> task) {
    g_thread_pool_push(pool_, new std::function<void()>(std::move(task)), nullptr);
}

void Tasks::run_on_main(std::function<void()> task) {
    // Always queued, never run on the spot: GLib's invoke would run it at once
    // on whichever thread can take the main context, and once the loop has
    // stopped that is any worker, which would then touch windows and the web
    // engine beside the main thread's teardown. A task queued after the run
    // is over is never dispatched.
    GSourcePtr source(g_idle_source_new());
    g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source.get(),
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source.get(), nullptr);
}

}  // namespace quorel::shell
