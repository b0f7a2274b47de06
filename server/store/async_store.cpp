// The store's worker: one thread, jobs in submission order, those that queued up meanwhile in
// one batch of the backend's, completions signalled on an eventfd once per batch.
#include "store/async_store.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace xq {

AsyncStore::AsyncStore(Store& backend, Mode mode, bool batches)
    : backend_(backend), mode_(mode), batches_on_(batches) {
    if (mode_ == Mode::INLINE) return;
    fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd_ < 0) throw StoreError(std::string("eventfd: ") + std::strerror(errno));
    thread_ = std::thread([this] { worker(); });
}

AsyncStore::~AsyncStore() {
    if (thread_.joinable()) {
        {
            std::lock_guard lock(mu_);
            stopping_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    if (fd_ >= 0) ::close(fd_);
}

void AsyncStore::submit(std::unique_ptr<Job> job) {
    ++outstanding_;
    {
        std::lock_guard lock(mu_);
        jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
}

bool AsyncStore::ready() const {
    std::lock_guard lock(mu_);
    return mode_ == Mode::INLINE ? !jobs_.empty() : !done_.empty();
}

size_t AsyncStore::batches() const {
    std::lock_guard lock(mu_);
    return batches_;
}

size_t AsyncStore::batched_jobs() const {
    std::lock_guard lock(mu_);
    return batched_jobs_;
}

void AsyncStore::run_jobs(Jobs& jobs) {
    if (batches_on_ && jobs.size() > 1) {
        const bool wait_for_disk = std::any_of(jobs.begin(), jobs.end(), [](const auto& j) {
            return j->durability == Durability::DISK;
        });
        for (int attempt = 0;; ++attempt) {
            std::unique_ptr<StoreBatch> batch;
            try {
                batch = backend_.batch(wait_for_disk, attempt);
            } catch (const std::exception& e) {
                for (auto& j : jobs)
                    j->fail(e.what());
                return;
            }
            if (!batch) break;
            bool intact = true;
            for (auto& j : jobs)
                if (!batch->run([&] { return j->run(backend_); })) {
                    intact = false;
                    break;
                }
            if (intact && batch->commit()) {
                std::lock_guard lock(mu_);
                ++batches_;
                batched_jobs_ += jobs.size();
                return;
            }
        }
    }
    // One job, or a backend that runs each on its own (or lost the batch for good).
    for (auto& j : jobs)
        j->run(backend_);
}

void AsyncStore::run_completions() {
    Jobs done;
    if (mode_ == Mode::INLINE) {
        std::deque<std::unique_ptr<Job>> queued;
        {
            std::lock_guard lock(mu_);
            queued.swap(jobs_);
        }
        while (!queued.empty()) {
            Jobs batch;
            while (!queued.empty() && batch.size() < MAX_BATCH) {
                batch.push_back(std::move(queued.front()));
                queued.pop_front();
            }
            run_jobs(batch);
            for (auto& j : batch)
                done.push_back(std::move(j));
        }
    } else {
        uint64_t v;
        [[maybe_unused]] const ssize_t n = read(fd_, &v, sizeof v);
        std::lock_guard lock(mu_);
        done.swap(done_);
    }
    // A completion may submit more jobs; they run on a later pass.
    for (auto& j : done) {
        --outstanding_;
        j->complete();
    }
}

void AsyncStore::drain() {
    while (outstanding_ > 0) {
        if (mode_ == Mode::THREAD) {
            std::unique_lock lock(mu_);
            idle_cv_.wait(lock, [&] { return jobs_.empty() && !busy_; });
        }
        run_completions();
    }
}

void AsyncStore::worker() {
    for (;;) {
        Jobs batch;
        {
            std::unique_lock lock(mu_);
            cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            // Jobs still queued at the end run first: a finished game is never dropped.
            if (jobs_.empty()) return;
            while (!jobs_.empty() && batch.size() < MAX_BATCH) {
                batch.push_back(std::move(jobs_.front()));
                jobs_.pop_front();
            }
            busy_ = true;
        }
        run_jobs(batch);
        bool signal;
        {
            std::lock_guard lock(mu_);
            // The loop is told once for all that wait: it takes them all when it wakes.
            signal = done_.empty();
            for (auto& j : batch)
                done_.push_back(std::move(j));
            busy_ = false;
        }
        idle_cv_.notify_all();
        if (signal) {
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = write(fd_, &one, sizeof one);
        }
    }
}

} // namespace xq
