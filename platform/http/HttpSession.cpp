#include "platform/http/HttpSession.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "platform/dispatch/DispatchQueue.h"

namespace corvane::http {

namespace {

constexpr const char* kAllowedProtocols = "http,https";
constexpr int kFileCreationAttempts = 8;

void ensureCurlInitialised() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Error makeError(std::string description) {
    return Error{kErrorDomain, 0, std::move(description)};
}

Error uploadFileError(const std::filesystem::path& file, int number) {
    return Error{kUploadFileErrorDomain, 0,
                 "Cannot read the upload file " + file.string() + ": " + std::strerror(number)};
}

// The file to upload, opened read-only, with its size.
Result<std::pair<int, curl_off_t>> openUploadFile(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return uploadFileError(file, errno);
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        const int number = errno;
        ::close(fd);
        return uploadFileError(file, number);
    }
    return std::make_pair(fd, static_cast<curl_off_t>(status.st_size));
}

// The size of a file handed over open.
Result<curl_off_t> handedFileSize(int fd, const std::filesystem::path& name) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return uploadFileError(name, errno);
    }
    return static_cast<curl_off_t>(status.st_size);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool hasHeader(const HeaderList& headers, std::string_view name) {
    return std::any_of(headers.begin(), headers.end(), [name](const auto& header) {
        return equalsIgnoringCase(header.first, name);
    });
}

std::string_view trimmed(std::string_view text) {
    const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && isBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::string randomHex(std::size_t length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::random_device device;
    std::uniform_int_distribution<int> digit(0, 15);
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        text += kDigits[digit(device)];
    }
    return text;
}

// A fresh file for one download; never follows or reuses an existing name.
Result<std::pair<int, std::filesystem::path>> createDownloadFile(
    const std::filesystem::path& configuredFolder) {
    std::error_code ignored;
    const std::filesystem::path folder =
        configuredFolder.empty() ? std::filesystem::temp_directory_path(ignored) : configuredFolder;
    int lastErrno = 0;
    for (int attempt = 0; attempt < kFileCreationAttempts; ++attempt) {
        const std::filesystem::path file = folder / ("download-" + randomHex(16) + ".tmp");
        const int fd =
            ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            return std::make_pair(fd, file);
        }
        lastErrno = errno;
        if (lastErrno != EEXIST) {
            break;
        }
    }
    return makeError("Cannot create the download file in " + folder.string() + ": " +
                     std::strerror(lastErrno));
}

// What transfers to the same server share: scheme, host and port. An address libcurl cannot read
// is its own key; its transfer fails as soon as it starts.
std::string hostKey(const std::string& url) {
    CURLU* parsed = curl_url();
    if (parsed == nullptr) {
        return url;
    }
    std::string key = url;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        char* port = nullptr;
        if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
            curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
            key = std::string(scheme) + "://" + host + ":" + port;
        }
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(parsed);
    return key;
}

}  // namespace

std::optional<std::string> Response::value(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

// One request from submission to completion. Owned by the engine's worker while it runs.
struct Transfer {
    Request request;
    std::string host;  // hostKey() of the request's address
    bool isDownload = false;
    bool isUpload = false;
    std::function<void(DataResult)> dataCompletion;
    std::function<void(DownloadResult)> downloadCompletion;

    Clock* clock = nullptr;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    Response response;
    std::string received;
    int fd = -1;                 // the download's file, or the upload's
    std::filesystem::path file;  // as above
    bool writeFailed = false;
    int readErrno = 0;  // of the upload's file
    // The upload's size taken at its start, and how much of it has been read.
    curl_off_t uploadSize = 0;
    curl_off_t uploadRead = 0;
    Clock::TimePoint lastActivity;
    curl_off_t lastDownloaded = 0;
    curl_off_t lastUploaded = 0;

    Transfer() = default;
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    ~Transfer() {
        releaseHandles();
        closeFile();
    }

    void releaseHandles() {
        if (easy != nullptr) {
            curl_easy_cleanup(easy);
            easy = nullptr;
        }
        if (headerList != nullptr) {
            curl_slist_free_all(headerList);
            headerList = nullptr;
        }
    }
    void closeFile() {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
    void noteActivity() { lastActivity = clock->now(); }

    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self) {
        auto& transfer = *static_cast<Transfer*>(self);
        transfer.noteActivity();
        const std::string_view line(data, size * count);
        if (line.starts_with("HTTP/")) {
            // A new response begins (after a redirect or an interim reply): keep only the last.
            transfer.response.headers.clear();
        } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            transfer.response.headers.emplace_back(std::string(trimmed(line.substr(0, colon))),
                                                   std::string(trimmed(line.substr(colon + 1))));
        }
        return size * count;
    }

    static std::size_t onData(char* data, std::size_t size, std::size_t count, void* self) {
        auto& transfer = *static_cast<Transfer*>(self);
        transfer.noteActivity();
        const std::size_t length = size * count;
        if (!transfer.isDownload) {
            transfer.received.append(data, length);
            return length;
        }
        std::size_t written = 0;
        while (written < length) {
            const ssize_t result = ::write(transfer.fd, data + written, length - written);
            if (result < 0) {
                if (errno == EINTR) {
                    continue;
                }
                transfer.writeFailed = true;
                return 0;
            }
            written += static_cast<std::size_t>(result);
        }
        return length;
    }

    // Reads at an offset of its own, so that a descriptor shared with another process is read
    // from its start whatever that process does with the shared position; and no further than the
    // size announced.
    static std::size_t onRead(char* buffer, std::size_t size, std::size_t count, void* self) {
        auto& transfer = *static_cast<Transfer*>(self);
        const auto left = static_cast<std::size_t>(transfer.uploadSize - transfer.uploadRead);
        for (;;) {
            const ssize_t result =
                ::pread(transfer.fd, buffer, std::min(size * count, left), transfer.uploadRead);
            if (result >= 0) {
                transfer.uploadRead += result;
                return static_cast<std::size_t>(result);
            }
            if (errno != EINTR) {
                transfer.readErrno = errno;
                return CURL_READFUNC_ABORT;
            }
        }
    }

    static int onProgress(void* self, curl_off_t, curl_off_t downloaded, curl_off_t,
                          curl_off_t uploaded) {
        auto& transfer = *static_cast<Transfer*>(self);
        if (downloaded != transfer.lastDownloaded || uploaded != transfer.lastUploaded) {
            transfer.lastDownloaded = downloaded;
            transfer.lastUploaded = uploaded;
            transfer.noteActivity();
        }
        return 0;
    }
};

// The worker of one session: a libcurl multi handle driven by one thread, which holds a reference
// to the engine while it runs. Fields marked "worker" are touched only by that thread.
class Session::Engine : public std::enable_shared_from_this<Engine> {
  public:
    explicit Engine(const SessionConfiguration& configuration)
        : configuration_(configuration),
          clock_(configuration.clock != nullptr ? *configuration.clock : Clock::system()),
          callbacks_(DispatchQueue::serial("com.brimlow.http." + configuration.label)),
          maxPerHost_(std::max<std::size_t>(configuration.maxConnectionsPerHost, 1)) {
        ensureCurlInitialised();
        multi_ = curl_multi_init();
    }

    ~Engine() { curl_multi_cleanup(multi_); }

    void startWorker() {
        std::thread([self = shared_from_this()] { self->run(); }).detach();
    }

    void submit(std::unique_ptr<Transfer> transfer) {
        {
            std::lock_guard lock(mutex_);
            pending_.push_back(std::move(transfer));
        }
        curl_multi_wakeup(multi_);
    }

    void invalidate() {
        {
            std::lock_guard lock(mutex_);
            invalidated_ = true;
        }
        curl_multi_wakeup(multi_);
    }

  private:
    void run() {
        for (;;) {
            adoptPending();
            if (timerFired_.exchange(false)) {
                timerPending_ = false;
                expireIdleTransfers();
            }
            int running = 0;
            curl_multi_perform(multi_, &running);
            collectFinished();
            // Handles added here make the poll below return at once, so they start this turn.
            startWaiting();
            if (!timerPending_ && !active_.empty()) {
                scheduleIdleTimer();
            }
            {
                std::lock_guard lock(mutex_);
                if (invalidated_ && pending_.empty() && active_.empty() && hosts_.empty()) {
                    break;
                }
            }
            curl_multi_poll(multi_, nullptr, 0,
                            active_.empty() ? http_limits::kIdleWorkerPollMilliseconds
                                            : http_limits::kWorkerPollMilliseconds,
                            nullptr);
        }
    }

    void adoptPending() {
        std::vector<std::unique_ptr<Transfer>> adopted;
        {
            std::lock_guard lock(mutex_);
            adopted.swap(pending_);
        }
        for (auto& transfer : adopted) {
            transfer->host = hostKey(transfer->request.url);
            hosts_[transfer->host].waiting.push_back(std::move(transfer));
        }
    }

    // Starts waiting transfers, in their order, on each host with room for them. A transfer that
    // fails to start gives its room back at once, so the next one takes it in the same pass.
    void startWaiting() {
        for (auto it = hosts_.begin(); it != hosts_.end();) {
            HostTransfers& host = it->second;
            while (host.running < maxPerHost_ && !host.waiting.empty()) {
                std::unique_ptr<Transfer> transfer = std::move(host.waiting.front());
                host.waiting.pop_front();
                ++host.running;
                begin(std::move(transfer));
            }
            if (host.running == 0 && host.waiting.empty()) {
                it = hosts_.erase(it);
            } else {
                ++it;
            }
        }
    }

    void begin(std::unique_ptr<Transfer> transfer) {
        transfer->clock = &clock_;
        transfer->easy = curl_easy_init();
        if (transfer->easy == nullptr) {
            deliver(std::move(transfer), makeError("Cannot create a transfer"));
            return;
        }
        if (transfer->isDownload) {
            auto file = createDownloadFile(configuration_.temporaryFolder);
            if (!file.ok()) {
                deliver(std::move(transfer), file.error());
                return;
            }
            transfer->fd = file.value().first;
            transfer->file = file.value().second;
        }
        if (transfer->isUpload && transfer->fd >= 0) {
            auto size = handedFileSize(transfer->fd, transfer->file);
            if (!size.ok()) {
                deliver(std::move(transfer), size.error());
                return;
            }
            transfer->uploadSize = size.value();
        } else if (transfer->isUpload) {
            auto file = openUploadFile(transfer->file);
            if (!file.ok()) {
                deliver(std::move(transfer), file.error());
                return;
            }
            transfer->fd = file.value().first;
            transfer->uploadSize = file.value().second;
        }
        const curl_off_t uploadSize = transfer->uploadSize;

        CURL* easy = transfer->easy;
        Transfer* self = transfer.get();
        const Request& request = transfer->request;
        curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(easy, CURLOPT_PRIVATE, self);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->errorBuffer);
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, kAllowedProtocols);
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols);
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, http_limits::kMaxRedirects);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        if (configuration_.caFile) {
            curl_easy_setopt(easy, CURLOPT_CAINFO, configuration_.caFile->c_str());
        }
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, self);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onData);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, self);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, self);
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);

        const bool isPost = !transfer->isUpload && request.method == "POST";
        if (transfer->isUpload && request.method == "POST") {
            // POST with the body read from the file as it is sent.
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
            curl_easy_setopt(easy, CURLOPT_READFUNCTION, &Transfer::onRead);
            curl_easy_setopt(easy, CURLOPT_READDATA, self);
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, uploadSize);
        } else if (transfer->isUpload) {
            curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(easy, CURLOPT_READFUNCTION, &Transfer::onRead);
            curl_easy_setopt(easy, CURLOPT_READDATA, self);
            curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, uploadSize);
        } else if (isPost) {
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(request.body.size()));
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
        } else if (request.method == "HEAD") {
            curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        } else if (request.method == "GET") {
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        } else {
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }

        // "Name:" would tell libcurl to drop a header, "Name;" sends it empty.
        for (const auto& [key, value] : request.headers) {
            const std::string line = value.empty() ? key + ";" : key + ": " + value;
            transfer->headerList = curl_slist_append(transfer->headerList, line.c_str());
        }
        for (const char* name : {"Expect", "Accept"}) {
            if (!hasHeader(request.headers, name)) {
                transfer->headerList =
                    curl_slist_append(transfer->headerList, (std::string(name) + ":").c_str());
            }
        }
        if (request.method == "POST" && !hasHeader(request.headers, "Content-Type")) {
            transfer->headerList = curl_slist_append(transfer->headerList, "Content-Type:");
        }
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headerList);

        transfer->noteActivity();
        if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
            deliver(std::move(transfer), makeError("Cannot start the transfer"));
            return;
        }
        active_.emplace(easy, std::move(transfer));
    }

    void collectFinished() {
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
            if (message->msg == CURLMSG_DONE) {
                finish(message->easy_handle, message->data.result);
            }
        }
    }

    void finish(CURL* easy, CURLcode code) {
        auto found = active_.find(easy);
        if (found == active_.end()) {
            return;
        }
        std::unique_ptr<Transfer> transfer = takeActive(found);

        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        char* effectiveUrl = nullptr;
        curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effectiveUrl);
        if (status != 0) {
            transfer->response.statusCode = status;
            transfer->response.url = effectiveUrl != nullptr ? effectiveUrl : transfer->request.url;
        }

        std::optional<Error> error;
        if (code != CURLE_OK) {
            std::string description = transfer->errorBuffer[0] != '\0'
                                          ? std::string(transfer->errorBuffer)
                                          : std::string(curl_easy_strerror(code));
            if (transfer->writeFailed) {
                description = "Cannot write the download file: " + description;
            }
            error = transfer->readErrno != 0 ? uploadFileError(transfer->file, transfer->readErrno)
                                             : makeError(std::move(description));
        } else if (status != 0 && !transfer->response.isSuccess()) {
            error = makeError("HTTP status " + std::to_string(status));
        }
        deliver(std::move(transfer), std::move(error), code == CURLE_OK && status != 0);
    }

    void expireIdleTransfers() {
        if (active_.empty()) {
            return;
        }
        const Clock::TimePoint now = clock_.now();
        std::vector<CURL*> expired;
        for (const auto& [easy, transfer] : active_) {
            if (now - transfer->lastActivity >= configuration_.idleTimeout) {
                expired.push_back(easy);
            }
        }
        for (CURL* easy : expired) {
            deliver(takeActive(active_.find(easy)), makeError(kTimedOutDescription));
        }
    }

    // Takes a transfer out of libcurl's hands. The clock may end with the last completion, so
    // the idle timer goes before that completion is delivered.
    std::unique_ptr<Transfer> takeActive(
        std::map<CURL*, std::unique_ptr<Transfer>>::iterator found) {
        std::unique_ptr<Transfer> transfer = std::move(found->second);
        curl_multi_remove_handle(multi_, found->first);
        active_.erase(found);
        if (active_.empty() && timerPending_) {
            clock_.cancel(timer_);
            timerPending_ = false;
        }
        return transfer;
    }

    void scheduleIdleTimer() {
        Clock::TimePoint earliest = Clock::TimePoint::max();
        for (const auto& entry : active_) {
            earliest = std::min(earliest, entry.second->lastActivity);
        }
        timerPending_ = true;
        timer_ = clock_.callAt(earliest + configuration_.idleTimeout, [weak = weak_from_this()] {
            if (auto self = weak.lock()) {
                self->timerFired_ = true;
                curl_multi_wakeup(self->multi_);
            }
        });
    }

    // Hands the outcome to the callback queue. `replied` says a whole response arrived.
    void deliver(std::unique_ptr<Transfer> transfer, std::optional<Error> error,
                 bool replied = false) {
        transfer->releaseHandles();
        transfer->closeFile();
        --hosts_.at(transfer->host).running;
        std::optional<Response> response;
        if (replied) {
            response = std::move(transfer->response);
        }
        std::shared_ptr<Transfer> done(std::move(transfer));
        if (done->isDownload) {
            DownloadResult result{std::nullopt, std::move(response), std::move(error)};
            if (result.error || !replied) {
                if (!done->file.empty()) {
                    ::unlink(done->file.c_str());
                }
            } else {
                result.location = done->file;
            }
            callbacks_->async([done, result = std::move(result)] {
                done->downloadCompletion(result);
                if (result.location) {
                    ::unlink(result.location->c_str());
                }
            });
            return;
        }
        DataResult result{std::nullopt, std::move(response), std::move(error)};
        if (replied) {
            result.data = std::move(done->received);
        }
        callbacks_->async([done, result = std::move(result)] { done->dataCompletion(result); });
    }

    const SessionConfiguration configuration_;
    Clock& clock_;
    const std::shared_ptr<DispatchQueue> callbacks_;
    CURLM* multi_ = nullptr;  // thread-safe only for curl_multi_wakeup; otherwise worker

    std::mutex mutex_;
    std::vector<std::unique_ptr<Transfer>> pending_;  // guarded by mutex_
    bool invalidated_ = false;                        // guarded by mutex_

    // Transfers of one host: those begun and not yet delivered, and those waiting for room.
    struct HostTransfers {
        std::size_t running = 0;
        std::deque<std::unique_ptr<Transfer>> waiting;
    };
    const std::size_t maxPerHost_;
    std::map<std::string, HostTransfers> hosts_;         // worker
    std::map<CURL*, std::unique_ptr<Transfer>> active_;  // worker
    bool timerPending_ = false;                          // worker
    TimerId timer_ = 0;                                  // worker
    std::atomic<bool> timerFired_{false};                // set by the clock, taken by the worker
};

std::shared_ptr<Session> Session::shared() {
    static const auto* session = new std::shared_ptr<Session>(make(SessionConfiguration{}));
    return *session;
}

std::shared_ptr<Session> Session::make(SessionConfiguration configuration) {
    auto engine = std::make_shared<Engine>(configuration);
    engine->startWorker();
    return std::shared_ptr<Session>(new Session(std::move(configuration), std::move(engine)));
}

Session::Session(SessionConfiguration configuration, std::shared_ptr<Engine> engine)
    : configuration_(std::move(configuration)), engine_(std::move(engine)) {}

Session::~Session() {
    engine_->invalidate();
}

void Session::dataTask(Request request, std::function<void(DataResult)> completion) {
    auto transfer = std::make_unique<Transfer>();
    transfer->request = std::move(request);
    transfer->dataCompletion = std::move(completion);
    engine_->submit(std::move(transfer));
}

namespace {

std::unique_ptr<Transfer> uploadTransfer(Request request,
                                         std::function<void(DataResult)> completion) {
    auto transfer = std::make_unique<Transfer>();
    transfer->request = std::move(request);
    if (transfer->request.method != "POST") {
        transfer->request.method = "PUT";
    }
    transfer->request.body.clear();
    transfer->isUpload = true;
    transfer->dataCompletion = std::move(completion);
    return transfer;
}

}  // namespace

void Session::uploadTask(Request request, std::filesystem::path file,
                         std::function<void(DataResult)> completion) {
    auto transfer = uploadTransfer(std::move(request), std::move(completion));
    transfer->file = std::move(file);
    engine_->submit(std::move(transfer));
}

void Session::uploadTask(Request request, OwnedDescriptor file, std::string name,
                         std::function<void(DataResult)> completion) {
    auto transfer = uploadTransfer(std::move(request), std::move(completion));
    transfer->fd = file.release();
    transfer->file = std::move(name);
    engine_->submit(std::move(transfer));
}

void Session::downloadTask(Request request, std::function<void(DownloadResult)> completion) {
    auto transfer = std::make_unique<Transfer>();
    transfer->request = std::move(request);
    transfer->isDownload = true;
    transfer->downloadCompletion = std::move(completion);
    engine_->submit(std::move(transfer));
}

bool isAbsoluteHttpUrl(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) {
        return false;
    }
    ensureCurlInitialised();
    CURLU* url = curl_url();
    if (url == nullptr) {
        return false;
    }
    bool valid = false;
    if (curl_url_set(url, CURLUPART_URL, std::string(text).c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        if (curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
            const std::string_view schemeText(scheme);
            valid = (schemeText == "http" || schemeText == "https") && host[0] != '\0';
        }
        curl_free(scheme);
        curl_free(host);
    }
    curl_url_cleanup(url);
    return valid;
}

}  // namespace corvane::http
