// The loop's side of the store: jobs on a Store run in order on a worker thread that owns the
// backend's connection, and their outcomes come back through an eventfd the loop watches, so
// that no disk write or database round trip ever waits on the loop's thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "store/store.h"

namespace xq {

// What a job gave: its value, or the text of the StoreError that ended it.
template <class R> struct StoreOutcome {
    std::optional<R> value;
    std::string error;
    bool ok() const { return value.has_value(); }
};
template <> struct StoreOutcome<void> {
    bool done = false;
    std::string error;
    bool ok() const { return done; }
};

class AsyncStore {
  public:
    // THREAD: a worker thread runs the jobs and signals fd(). INLINE: the jobs run on the
    // caller's thread in run_completions(), one pass of the loop after they were submitted (for
    // the lobby's tests, which move their own clock; the order is the same).
    enum class Mode { THREAD, INLINE };
    // What a job's writes outlive once its completion runs: DISK, a power cut (the commit waits
    // for the disk); PROCESS, a crash of this process but perhaps not of the machine (a game's
    // moves, many a second). A job that writes more than moves is DISK.
    enum class Durability { DISK, PROCESS };
    // backend must outlive this object. batches: whether the jobs that queue up run together
    // where the backend can (below); without, each runs on its own.
    AsyncStore(Store& backend, Mode mode, bool batches = true);
    // Finishes every job submitted so far, then stops the worker.
    ~AsyncStore();
    AsyncStore(const AsyncStore&) = delete;
    AsyncStore& operator=(const AsyncStore&) = delete;

    // Runs job(store) after every job submitted before it; done(outcome) then runs on the loop's
    // thread, in run_completions(). A job must not touch the loop's state: it gets copies. The
    // jobs that queue up while the worker is busy run together in one batch of the backend's
    // (Store::batch), each in a savepoint of its own, and their completions run once it is
    // committed; a job may then run more than once (when a batch is lost and run again), so it
    // does nothing but its calls on the store.
    template <class R>
    void call(std::function<R(Store&)> job, std::function<void(StoreOutcome<R>)> done,
              Durability durability = Durability::DISK) {
        submit(std::make_unique<Task<R>>(std::move(job), std::move(done), durability));
    }

    // The backend itself, for tests and start-up while no job is outstanding.
    Store& backend() { return backend_; }
    // Readable while completions wait (-1 in INLINE mode).
    int fd() const { return fd_; }
    // Whether run_completions() has something to do now.
    bool ready() const;
    // Jobs submitted whose completion has not run yet.
    size_t outstanding() const { return outstanding_; }
    // On the loop's thread: runs the completions of the jobs done so far, in submission order.
    void run_completions();
    // Blocks until every job submitted so far has run and runs their completions (at shutdown,
    // and for one-shot paths that have no loop).
    void drain();
    // How many batches of more than one job were committed so far, and the jobs in them.
    size_t batches() const;
    size_t batched_jobs() const;

    // The most jobs one batch takes.
    static constexpr size_t MAX_BATCH = 256;

  private:
    // A job with its completion; run() may be called again after a lost batch.
    struct Job {
        explicit Job(Durability d) : durability(d) {}
        virtual ~Job() = default;
        // Runs the job on s and keeps its outcome; false when it failed.
        virtual bool run(Store& s) = 0;
        // The job did not run: the store could not be reached.
        virtual void fail(const std::string& why) = 0;
        // On the loop's thread, once.
        virtual void complete() = 0;
        const Durability durability;
    };
    template <class R> struct Task final : Job {
        Task(std::function<R(Store&)> j, std::function<void(StoreOutcome<R>)> d, Durability du)
            : Job(du), job(std::move(j)), done(std::move(d)) {}
        bool run(Store& s) override {
            out = {};
            try {
                if constexpr (std::is_void_v<R>) {
                    job(s);
                    out.done = true;
                } else {
                    out.value.emplace(job(s));
                }
            } catch (const std::exception& e) {
                out = {};
                out.error = e.what();
            }
            return out.ok();
        }
        void fail(const std::string& why) override {
            out = {};
            out.error = why;
        }
        void complete() override {
            if (done) done(std::move(out));
        }
        std::function<R(Store&)> job;
        std::function<void(StoreOutcome<R>)> done;
        StoreOutcome<R> out;
    };
    using Jobs = std::vector<std::unique_ptr<Job>>;

    void submit(std::unique_ptr<Job> job);
    void worker();
    // Runs jobs, in one batch where there are several and the backend can, else one by one.
    void run_jobs(Jobs& jobs);

    Store& backend_;
    const Mode mode_;
    const bool batches_on_;
    int fd_ = -1;
    size_t outstanding_ = 0; // the loop's thread only
    mutable std::mutex mu_;
    std::condition_variable cv_;      // the worker waits for jobs
    std::condition_variable idle_cv_; // drain() waits for the worker
    std::deque<std::unique_ptr<Job>> jobs_;
    Jobs done_;
    bool busy_ = false; // the worker is running jobs
    bool stopping_ = false;
    size_t batches_ = 0, batched_jobs_ = 0; // under mu_
    std::thread thread_;
};

} // namespace xq
