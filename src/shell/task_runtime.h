// The asynchronous task runtime: a small pool of worker threads that run spawned tasks in order of arrival.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vn::shell {

class TaskRuntime {
public:
    explicit TaskRuntime(unsigned workers = 0);  // 0: as many as processors, at least 2
    ~TaskRuntime();
    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;

    // Queues the task; a worker runs it. Exceptions that escape a task are swallowed.
    void spawn(std::function<void()> task);

private:
    void work();

    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> threads_;
    bool stopping_ = false;
};

}  // namespace vn::shell
