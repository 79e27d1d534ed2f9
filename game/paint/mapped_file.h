#pragma once
// A font file mapped into memory. SDL_ttf reading a file itself seeks before every read,
// thousands of system calls per font; from memory the five fonts open in a blink and
// share the pages. mapped_file_posix.cpp and mapped_file_win32.cpp do the mapping.
#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "base/mutex.h"
#include "base/status.h"

class MappedFile {
public:
    // The file at `path` (UTF-8), shared with whoever still holds it mapped; a failure
    // names the file and what went wrong.
    static Result<std::shared_ptr<const MappedFile>> open(const std::string& path) {
        static Mutex mutex;
        static std::map<std::string, std::weak_ptr<const MappedFile>> open_files;
        MutexLock lock(mutex);
        if (auto known = open_files[path].lock()) return known;
        Result<std::shared_ptr<const MappedFile>> file = map(path);
        if (file) open_files[path] = file.value();
        return file;
    }
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    const void* data() const { return data_; }
    int size() const { return static_cast<int>(size_); }

private:
    static Result<std::shared_ptr<const MappedFile>> map(const std::string& path);
    MappedFile(void* data, std::size_t size) : data_(data), size_(size) {}
    void* data_;
    std::size_t size_;
};
