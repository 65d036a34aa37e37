/*
 * Runs queued callables on a fixed pool of threads. spawn appends under the mutex and wakes one
 * worker, and each worker takes tasks from the front. The destructor sets stopping_, wakes all
 * workers and joins them, and workers first drain every task still queued.
 */
#include "shell/task_runtime.h"

#include <algorithm>

namespace vn::shell {

TaskRuntime::TaskRuntime(unsigned workers) {
    if (workers == 0) workers = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
}

TaskRuntime::~TaskRuntime() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
}

void TaskRuntime::spawn(std::function<void()> task) {
    {
        std::lock_guard lock(mu_);
        queue_.push_back(std::move(task));
    }
    cv_.notify_one();
}

void TaskRuntime::work() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mu_);
            cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // With stopping_ set, a worker exits only once the queue is empty.
            if (queue_.empty()) return;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        try {
            task();
        } catch (...) {}
    }
}

}  // namespace vn::shell
