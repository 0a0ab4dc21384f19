#include "Corvane_Agent/helper_client/FileMonitor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "shared/Utf8.h"

namespace corvane {

FileMonitor::FileMonitor(Url fileURL, std::shared_ptr<DispatchQueue> queue)
    : fileURL(std::move(fileURL)), queue_(std::move(queue)) {}

FileMonitor::~FileMonitor() {
    cancel();
}

bool FileMonitor::start() {
    const std::string path = fileURL.filePath().string();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const off_t end = ::lseek(fd, 0, SEEK_END);
    auto source = FileWatchSource::watchWrites(path, *queue_, [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->readNewData();
        }
    });
    if (end < 0 || !source) {
        ::close(fd);
        return false;
    }
    std::lock_guard lock(mutex_);
    fd_ = fd;
    lastOffset_ = static_cast<std::uint64_t>(end);
    source_ = std::move(source.value());
    return true;
}

void FileMonitor::readNewData() {
    // onChange may drop the last other reference to this monitor.
    const auto self = shared_from_this();
    std::string piece;
    {
        std::lock_guard lock(mutex_);
        if (fd_ < 0) {
            return;
        }
        struct stat status {};
        if (::fstat(fd_, &status) != 0 ||
            static_cast<std::uint64_t>(status.st_size) <= lastOffset_) {
            return;
        }
        const std::uint64_t end = static_cast<std::uint64_t>(status.st_size);
        piece = std::move(heldBack_);
        heldBack_.clear();
        const std::size_t start = piece.size();
        piece.resize(start + static_cast<std::size_t>(end - lastOffset_));
        std::size_t filled = start;
        while (filled < piece.size()) {
            const ssize_t got = ::pread(fd_, piece.data() + filled, piece.size() - filled,
                                        static_cast<off_t>(lastOffset_));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;  // the file shrank meanwhile
            }
            filled += static_cast<std::size_t>(got);
            lastOffset_ += static_cast<std::uint64_t>(got);
        }
        piece.resize(filled);
        const std::size_t tail = utf8::incompleteTail(piece);
        heldBack_.assign(piece, piece.size() - tail, tail);
        piece.resize(piece.size() - tail);
    }
    if (piece.empty() || !utf8::isValid(piece)) {
        return;
    }
    if (onChange) {
        onChange(piece);
    }
}

void FileMonitor::cancel() {
    std::shared_ptr<FileWatchSource> source;
    {
        std::lock_guard lock(mutex_);
        source = std::move(source_);
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    if (source) {
        source->cancel();
    }
}

std::uint64_t FileMonitor::lastOffset() const {
    std::lock_guard lock(mutex_);
    return lastOffset_;
}

}  // namespace corvane
