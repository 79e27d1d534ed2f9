#pragma once
// The writer of the kept file. The frame loop hands it each new state and goes on at
// once; a thread of its own writes, at most one write in flight, the newest state
// winning over any it has not begun. Idle, the thread sleeps and the disk is left alone.
//
// Another game may keep in the same folder at the same time. A write carries only the
// members its caller changed (see KeptMember) and merges them into the file as it is on
// the disk then, under the folder's lock; the best score only grows. The caller takes the
// merged state back with take_merged and reads the file again with refresh, so it never
// resumes or writes back a member another game has changed since.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "base/kept_file.h"
#include "base/mutex.h"
#include "store/kept_state.h"

class Keeper {
public:
    // Keeps in `folder` (created when missing); "" keeps nothing: then `why` is said once.
    // `files` is the platform's unless a test puts its own in front.
    explicit Keeper(std::string folder, std::string why = {}, kept_file::Files& files = kept_file::system_files());
    ~Keeper();  // writes what is still pending first
    Keeper(const Keeper&) = delete;
    Keeper& operator=(const Keeper&) = delete;

    // Whatever can be read: the kept file, else its backup, else nothing. A file that
    // cannot be read or used is set aside (".bad-<time>") and said in one console line; one
    // that cannot even be set aside is left alone, and then nothing is written this run.
    // A member that fails its checks is dropped with one line. Temporary files of writes
    // that never finished are removed first.
    KeptState load();

    // Queues what differs in `state` from what the caller had before (its last submit, or
    // what it took from the file) and returns at once.
    void submit(const KeptState& state);

    // Brings `kept`, the caller's state, up to what the file now holds: the newest merged
    // write of this keeper and what another game wrote since. Members the caller changed
    // and this keeper has not yet written stay as they are; the best score only grows.
    // take_merged only takes the merged write; refresh reads the file again first.
    void take_merged(KeptState& kept);
    void refresh(KeptState& kept);

    // Waits until everything submitted so far is on the disk or written off as failed,
    // or `limit` passes; true when nothing is left.
    bool flush(std::chrono::milliseconds limit);

    const std::string& path() const { return path_; }
    std::uint64_t writes() const;         // files put in place
    std::uint64_t bytes_written() const;  // their sizes, summed

private:
    // Sets aside a file that cannot be read or used, saying so in one line; when it cannot
    // be moved, nothing is written from then on and false is returned.
    bool set_aside(const std::string& file, const std::string& reason);
    void writer_loop();
    // Merges `members` of `state` into the file; the state now on the disk, if any.
    std::optional<KeptState> write(const KeptState& state, unsigned members);
    void say_fault(const std::string& line);  // once per kind until the next success
    // `kept` and view_ take `from`, a state of the file observed as the `seen`-th, but for
    // the members in `own` and those the caller changed since its last write.
    void bring_up_to(KeptState& kept, const KeptState& from, std::uint64_t seen, unsigned own) REQUIRES(mutex_);

    std::string folder_;
    std::string path_;
    kept_file::Files& files_;
    mutable Mutex mutex_;
    ConditionVariable wake_;
    ConditionVariable done_;
    // The caller's state as this keeper last had it from the caller or gave it back.
    KeptState view_ GUARDED_BY(mutex_);
    unsigned pending_ GUARDED_BY(mutex_) = 0;  // members changed in view_, not yet taken by the writer
    unsigned writing_ GUARDED_BY(mutex_) = 0;  // members the writer is writing now
    unsigned unsaved_ GUARDED_BY(mutex_) = 0;  // members whose write failed: tried again with the next
    // The file as this keeper last read or wrote it; a write merges into it when the file
    // has gone missing.
    KeptState known_ GUARDED_BY(mutex_);
    // Observations of the file, counted, so that an older one never overrides a newer.
    std::uint64_t seen_ GUARDED_BY(mutex_) = 0;
    std::uint64_t taken_ GUARDED_BY(mutex_) = 0;  // the newest one the caller has taken
    std::optional<KeptState> merged_ GUARDED_BY(mutex_);  // the newest write, not yet taken
    unsigned merged_members_ GUARDED_BY(mutex_) = 0;      // the members the caller wrote in it
    std::uint64_t merged_seen_ GUARDED_BY(mutex_) = 0;
    bool frozen_ GUARDED_BY(mutex_) = false;  // a file that could be neither read nor set aside is there
    std::uint64_t submitted_ GUARDED_BY(mutex_) = 0;
    std::uint64_t finished_ GUARDED_BY(mutex_) = 0;
    std::uint64_t writes_ GUARDED_BY(mutex_) = 0;
    std::uint64_t bytes_ GUARDED_BY(mutex_) = 0;
    bool stopping_ GUARDED_BY(mutex_) = false;
    std::string last_fault_;         // writer thread only
    std::string last_backup_fault_;  // writer thread only
    std::thread writer_;
};
