#include "platform/system/workpool.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace zv {

namespace {

// More threads than this gain little on a picture-sized job and take cores from the decoders.
constexpr int32_t kMaxThreads = 4;

// One ParallelFor call. Workers hold it through a shared pointer, so a worker that finishes the last
// piece may still signal after the caller has returned.
struct Job {
    int32_t count = 0;
    const std::function<void(int32_t)>* fn = nullptr;
    std::atomic<int32_t> next{0};
    std::atomic<int32_t> done{0};
    std::atomic<bool> failed{false};
    std::mutex m;
    std::condition_variable finished;
    std::exception_ptr error;
};

// Claims and runs pieces until none is left. fn is only called for a claimed piece, and the caller
// waits for every claimed piece, so fn is alive whenever it is called.
void runPieces(Job& job) {
    for (;;) {
        const int32_t i = job.next.fetch_add(1);
        if (i >= job.count) return;
        if (!job.failed.load()) {
            try {
                (*job.fn)(i);
            } catch (...) {
                std::lock_guard<std::mutex> lock(job.m);
                if (!job.error) job.error = std::current_exception();
                job.failed.store(true);
            }
        }
        if (job.done.fetch_add(1) + 1 == job.count) {
            // Taking the lock orders this notice after the caller's check of done, so it is not lost.
            std::lock_guard<std::mutex> lock(job.m);
            job.finished.notify_all();
        }
    }
}

// The processors this process may run on (taskset, a container's share), which the machine's count
// overstates: on one of them the workers only take turns with the caller, and work split for them
// (the JPEG bands, which each read the coded data above them again) costs more than it saves.
int32_t usableProcessors() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    const unsigned hw = std::thread::hardware_concurrency();
    return hw == 0 ? 1 : static_cast<int32_t>(hw);
}

// Set once the pool has been destroyed at exit; constant-initialised, so it outlives the pool.
std::atomic<bool> poolGone{false};

class Pool {
public:
    Pool() {
        const int32_t threads = std::clamp<int32_t>(usableProcessors(), 1, kMaxThreads);
        workers_.reserve(size_t(threads - 1));
        for (int32_t k = 1; k < threads; ++k) workers_.emplace_back([this] { serve(); });
    }
    ~Pool() {
        {
            std::lock_guard<std::mutex> lock(m_);
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : workers_) t.join();
        poolGone.store(true);
    }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    int32_t size() const { return static_cast<int32_t>(workers_.size()) + 1; }

    // Offers the job to up to `helpers` workers; false once the pool is stopping.
    bool offer(const std::shared_ptr<Job>& job, int32_t helpers) {
        {
            std::lock_guard<std::mutex> lock(m_);
            if (stop_) return false;
            for (int32_t k = 0; k < helpers; ++k) queue_.push_back(job);
        }
        if (helpers == 1)
            wake_.notify_one();
        else
            wake_.notify_all();
        return true;
    }

private:
    void serve() {
        for (;;) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock<std::mutex> lock(m_);
                wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
                if (stop_) return;
                job = std::move(queue_.front());
                queue_.pop_front();
            }
            // A job whose pieces the caller and other workers have already taken ends at once.
            runPieces(*job);
        }
    }

    std::mutex m_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Job>> queue_;
    bool stop_ = false;
    std::vector<std::thread> workers_;
};

Pool* pool() {
    if (poolGone.load()) return nullptr;
    // Joined by its destructor when the program exits.
    static Pool p;
    return &p;
}

}  // namespace

int32_t WorkPoolSize() {
    Pool* p = pool();
    return p ? p->size() : 1;
}

void RunOnOwnThreads(int32_t count, const std::function<void(int32_t)>& fn) {
    std::vector<std::thread> others;
    try {
        for (int32_t k = 1; k < count; ++k) others.emplace_back(fn, k);
    } catch (const std::system_error&) {
        // The pieces no thread could be had for run here.
    }
    if (count > 0) fn(0);
    for (auto k = static_cast<int32_t>(others.size()) + 1; k < count; ++k) fn(k);
    for (std::thread& t : others) t.join();
}

void ParallelFor(int32_t count, const std::function<void(int32_t)>& fn) {
    if (count <= 0) return;
    Pool* p = count > 1 ? pool() : nullptr;
    if (p == nullptr || p->size() == 1) {
        for (int32_t i = 0; i < count; ++i) fn(i);
        return;
    }
    auto job = std::make_shared<Job>();
    job->count = count;
    job->fn = &fn;
    if (!p->offer(job, std::min(count, p->size()) - 1)) {
        for (int32_t i = 0; i < count; ++i) fn(i);
        return;
    }
    runPieces(*job);
    {
        std::unique_lock<std::mutex> lock(job->m);
        job->finished.wait(lock, [&job] { return job->done.load() == job->count; });
    }
    if (job->error) std::rethrow_exception(job->error);
}

}  // namespace zv
