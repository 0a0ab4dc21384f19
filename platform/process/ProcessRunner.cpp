#include "platform/process/ProcessRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <span>
#include <utility>

#include "platform/base/WakeEvent.h"
#include "platform/base/WriteAll.h"
#include "platform/process/CollectedOutput.h"
#include "platform/process/Descendants.h"
#include "platform/process/ProcessLimits.h"

namespace corvane::process {

namespace {

// What the clock's callbacks share with the running thread; they may fire after run() returned.
class RunSignals {
  public:
    bool valid() const { return wake_.valid(); }
    int descriptor() const { return wake_.descriptor(); }
    void raise(std::atomic<bool>& flag) {
        flag.store(true);
        wake_.raise();
    }
    void drain() { wake_.drain(); }

    std::atomic<bool> timedOut{false};
    std::atomic<bool> stopReading{false};

  private:
    WakeEvent wake_;
};

struct ReadOutcome {
    bool open;  // false once the pipe has ended (or failed)
    std::size_t bytes;
};

// Reads what the pipe holds now into `into` until it is full or the pipe is empty. A read that
// returns less than it asked for has emptied the pipe: asking again would only be told so.
ReadOutcome fill(int fd, std::span<char> into) {
    std::size_t filled = 0;
    while (filled < into.size()) {
        const std::size_t wanted = into.size() - filled;
        const ssize_t count = ::read(fd, into.data() + filled, wanted);
        if (count > 0) {
            filled += static_cast<std::size_t>(count);
            if (static_cast<std::size_t>(count) < wanted) {
                break;
            }
            continue;
        }
        if (count < 0 && errno == EINTR) {
            continue;
        }
        return ReadOutcome{count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK), filled};
    }
    return ReadOutcome{true, filled};
}

// Reads what the pipe holds now, at most one piece, and hands it on; returning after each piece
// lets the caller look at its time limits even while a writer keeps the pipe full. Collected
// output is read straight into its text's free room, and through `buffer` only when that room is
// short.
ReadOutcome readAvailable(int fd, std::span<char> buffer, const RunRequest& request,
                          CollectedOutput& collected) {
    if (!request.onOutput) {
        if (const std::span<char> room = collected.freeRoom(); !room.empty()) {
            const ReadOutcome outcome = fill(fd, room);
            collected.commit(outcome.bytes);
            return outcome;
        }
    }
    const ReadOutcome outcome = fill(fd, buffer);
    if (outcome.bytes == 0) {
        return outcome;
    }
    const std::string_view piece(buffer.data(), outcome.bytes);
    if (request.onOutput) {
        request.onOutput(piece);
    } else {
        collected.append(piece);
    }
    return outcome;
}

// The pipe that carries RunRequest::input; both ends close-on-exec, so no other child started
// meanwhile keeps the writing end open and the child always sees the end of its input.
class InputPipe {
  public:
    InputPipe() = default;
    InputPipe(InputPipe&& other) noexcept
        : readEnd(std::exchange(other.readEnd, -1)),
          writeEnd_(std::exchange(other.writeEnd_, -1)) {}
    InputPipe& operator=(InputPipe&&) = delete;
    ~InputPipe() {
        closeReadEnd();
        closeEnd(writeEnd_);
    }

    static Result<InputPipe> open() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            return Error{kErrorDomain, errno,
                         std::string("Could not create a pipe: ") + std::strerror(errno)};
        }
        InputPipe pipe;
        pipe.readEnd = ends[0];
        pipe.writeEnd_ = ends[1];
        return pipe;
    }
    void closeReadEnd() { closeEnd(readEnd); }
    // The text fits the pipe's capacity, so this never waits for the child to read. A child that
    // has already ended makes the write fail with EPIPE; the SIGPIPE it raises is blocked on this
    // thread meanwhile and taken back, so it never reaches the process.
    void writeAndClose(std::string_view text) {
        if (writeEnd_ >= 0) {
            ::fcntl(writeEnd_, F_SETFL, ::fcntl(writeEnd_, F_GETFL) | O_NONBLOCK);
            sigset_t pipeSignal;
            sigemptyset(&pipeSignal);
            sigaddset(&pipeSignal, SIGPIPE);
            sigset_t previous;
            ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
            if (!writeAll(writeEnd_, text) && errno == EPIPE) {
                const timespec none{};
                ::sigtimedwait(&pipeSignal, nullptr, &none);
            }
            ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        }
        closeEnd(writeEnd_);
    }

    int readEnd = -1;

  private:
    static void closeEnd(int& fd) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
    int writeEnd_ = -1;
};

// No pipe (readEnd -1) when the request has no input.
Result<InputPipe> openInput(const RunRequest& request) {
    if (!request.input) {
        return InputPipe{};
    }
    if (request.input->size() > kInputBytes) {
        return Error{kErrorDomain, EINVAL, "The input for the program is too long"};
    }
    return InputPipe::open();
}

// The environment entry that marks every process of one run: a name of ours and a random value
// no other run shares.
std::string runMark() {
    unsigned char bytes[16] = {};
    std::size_t filled = 0;
    while (filled < sizeof bytes) {
        const ssize_t count = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (count > 0) {
            filled += static_cast<std::size_t>(count);
        } else if (errno != EINTR) {
            break;
        }
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string mark(kRunMarkVariable);
    mark += '=';
    for (const unsigned char byte : bytes) {
        mark += kDigits[byte >> 4];
        mark += kDigits[byte & 0x0f];
    }
    // Unique within this process even without random bytes.
    static std::atomic<unsigned long> runs{0};
    return mark + "-" + std::to_string(::getpid()) + "-" + std::to_string(++runs);
}

// A started child, and the mark its run's processes carry when the run ends whole.
struct Started {
    std::shared_ptr<ChildProcess> child;
    std::string mark;
};

// Starts the child and hands it its input, whose pipe holds all of it.
Result<Started> startChild(const RunRequest& request, bool endsWhole) {
    auto input = openInput(request);
    if (!input) {
        return input.error();
    }
    SpawnRequest spawnRequest{request.arguments,
                              request.resolution,
                              /*ownProcessGroup=*/request.timeout.has_value(),
                              request.discardErrorOutput,
                              input->readEnd,
                              request.runAs};
    spawnRequest.variables = request.variables;
    std::string mark = endsWhole ? runMark() : std::string();
    if (endsWhole) {
        spawnRequest.variables.push_back(mark);
    }
    auto spawned = spawn(spawnRequest);
    input.value().closeReadEnd();
    if (!spawned) {
        return spawned.error();
    }
    input.value().writeAndClose(*request.input);
    return Started{std::move(spawned).value(), std::move(mark)};
}

// Reading a running child's output: each round waits for whichever comes first of its output,
// its exit and the clock's signals, until the child has exited and its output has ended or is
// no longer read.
class OutputLoop {
  public:
    OutputLoop(Clock& clock, const RunRequest& request, ChildProcess& child,
               std::shared_ptr<RunSignals> signals, std::span<char> buffer, bool endsWhole,
               const std::string& mark, RunResult& result)
        : clock_(clock),
          request_(request),
          child_(child),
          signals_(std::move(signals)),
          buffer_(buffer),
          endsWhole_(endsWhole),
          mark_(mark),
          result_(result),
          output_(child.output()) {}

    void run() {
        while (!finished()) {
            if (!waitOnce()) {
                break;
            }
        }
        drainPipe();
    }

    bool exited() const { return exited_; }
    bool killSeen() const { return killSeen_; }
    TimerId stopTimer() const { return stopTimer_; }
    std::string takeOutput() { return collected_.take(); }

  private:
    bool finished() const { return exited_ && (!pipeOpen_ || signals_->stopReading.load()); }

    // One round; false when waiting itself failed.
    bool waitOnce() {
        pollfd watched[3];
        nfds_t count = 0;
        const bool readPipe = pipeOpen_ && !signals_->stopReading.load();
        if (readPipe) {
            watched[count++] = pollfd{output_, POLLIN, 0};
        }
        if (!exited_) {
            watched[count++] = pollfd{child_.exitDescriptor(), POLLIN, 0};
        }
        watched[count++] = pollfd{signals_->descriptor(), POLLIN, 0};
        if (::poll(watched, count, -1) < 0) {
            return errno == EINTR;
        }
        nfds_t index = 0;
        if (readPipe && (watched[index++].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            pipeOpen_ = readAvailable(output_, buffer_, request_, collected_).open;
        }
        if (!exited_ && (watched[index++].revents & POLLIN) != 0) {
            takeExit();
        }
        if ((watched[index].revents & POLLIN) != 0) {
            takeSignals();
        }
        return true;
    }

    void takeExit() {
        if (auto termination = child_.tryWait()) {
            result_.termination = *termination;
            exited_ = true;
            if (request_.graceAfterExit && pipeOpen_) {
                stopReadingAfter(*request_.graceAfterExit);
            }
        }
    }

    // The time limit's signal: the run is ended, and its output read a while longer.
    void takeSignals() {
        signals_->drain();
        if (signals_->timedOut.load() && !killSeen_) {
            killSeen_ = true;
            if (endsWhole_) {
                endRun(child_.pid(), mark_, *request_.stopGrace);
            }
            if (stopTimer_ == 0) {
                stopReadingAfter(kReadAfterKill);
            }
        }
    }

    void stopReadingAfter(Clock::Duration wait) {
        stopTimer_ = clock_.callAt(clock_.now() + wait,
                                   [signals = signals_] { signals->raise(signals->stopReading); });
    }

    // What the pipe holds at the moment reading stops still belongs to the run; what a writer adds
    // after that does not.
    void drainPipe() {
        for (std::size_t drained = 0;
             pipeOpen_ && drained < static_cast<std::size_t>(kPipeBytes);) {
            const ReadOutcome outcome = readAvailable(output_, buffer_, request_, collected_);
            pipeOpen_ = outcome.open && outcome.bytes > 0;
            drained += outcome.bytes;
        }
    }

    Clock& clock_;
    const RunRequest& request_;
    ChildProcess& child_;
    const std::shared_ptr<RunSignals> signals_;
    const std::span<char> buffer_;
    const bool endsWhole_;
    const std::string& mark_;
    RunResult& result_;
    const int output_;
    CollectedOutput collected_;
    bool pipeOpen_ = true;
    bool exited_ = false;
    bool killSeen_ = false;
    TimerId stopTimer_ = 0;
};

}  // namespace

Result<RunResult> SystemProcessRunner::run(const RunRequest& request) {
    auto signals = std::make_shared<RunSignals>();
    if (!signals->valid()) {
        return Error{kErrorDomain, errno,
                     std::string("Could not create an event: ") + std::strerror(errno)};
    }
    // Left uninitialised: only the pages that output reaches are ever touched.
    const std::unique_ptr<char[]> storage(new char[kReadChunkBytes]);
    const std::span<char> buffer(storage.get(), kReadChunkBytes);
    const bool endsWhole =
        request.timeout && request.stopGrace && request.resolution == Resolution::likeEnv;
    auto started = startChild(request, endsWhole);
    if (!started) {
        return started.error();
    }
    const std::shared_ptr<ChildProcess> child = std::move(started.value().child);
    const std::string mark = std::move(started.value().mark);

    RunResult result;
    result.pid = child->pid();
    TimerId timeoutTimer = 0;
    if (request.timeout) {
        timeoutTimer = clock_.callAt(clock_.now() + *request.timeout, [signals, child, endsWhole] {
            // Flagged before the kill: the run may end as soon as the group dies, and must not
            // read the flag before it is set.
            signals->raise(signals->timedOut);
            // A run that ends whole is ended on the running thread, which may wait for it.
            if (!endsWhole) {
                child->sendSignal(SIGKILL);
            }
        });
    }
    if (request.onStarted) {
        request.onStarted(child->pid());
    }

    OutputLoop loop(clock_, request, *child, signals, buffer, endsWhole, mark, result);
    loop.run();
    if (!loop.exited()) {
        result.termination = child->wait();
    }
    clock_.cancel(timeoutTimer);
    // A child ended by a signal (the caller's own kill at its time limit, say) did not end on its
    // own either: what it started goes with it.
    if (endsWhole && !loop.killSeen() &&
        (signals->timedOut.load() || result.termination.bySignal)) {
        endRun(child->pid(), mark, *request.stopGrace);
    }
    clock_.cancel(loop.stopTimer());
    result.timedOut = signals->timedOut.load();
    result.output = loop.takeOutput();
    return result;
}

}  // namespace corvane::process
