// Mapping a file with mmap.
#include "paint/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

Result<std::shared_ptr<const MappedFile>> MappedFile::map(const std::string& path) {
    // O_CLOEXEC keeps the descriptor from leaking into a program the process may exec meanwhile.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    void* data = MAP_FAILED;
    int failure = EINVAL;  // an empty file
    if (fd < 0 || fstat(fd, &info) != 0)
        failure = errno;
    else if (info.st_size > 0 &&
             (data = mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0)) == MAP_FAILED)
        failure = errno;
    // The mapping outlives its descriptor, so this close serves success and failure alike. The
    // errno wanted for the message is already in `failure`, out of reach of whatever close does to
    // it.
    if (fd >= 0) close(fd);
    if (data == MAP_FAILED) return Status::failure(path + ": " + std::strerror(failure));
    // The private constructor rules out make_shared. The size kept here is the length the
    // destructor hands to munmap.
    return std::shared_ptr<const MappedFile>(new MappedFile(data, static_cast<std::size_t>(info.st_size)));
}

MappedFile::~MappedFile() { munmap(data_, size_); }
