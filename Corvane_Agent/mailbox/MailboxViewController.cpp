#include "Corvane_Agent/mailbox/MailboxViewController.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "Corvane_Agent/core/Logger.h"
#include "platform/datetime/DateFormatter.h"

namespace corvane::mailbox {

using namespace mailbox_list;

namespace {

// The text as a decimal integer with an optional sign; none unless the whole text is one.
std::optional<long long> wholeNumber(const std::string& text) {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
    }
    long long value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

// The body's first line stands under the title.
std::string firstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

}  // namespace

std::shared_ptr<MailboxViewController> MailboxViewController::make(Collaborators collaborators) {
    return std::shared_ptr<MailboxViewController>(
        new MailboxViewController(std::move(collaborators)));
}

MailboxViewController::MailboxViewController(Collaborators collaborators)
    : c_(std::move(collaborators)) {}

MailboxViewController::~MailboxViewController() {
    if (refreshObserver_ != 0) {
        c_.notifications.removeObserver(refreshObserver_);
    }
}

void MailboxViewController::viewDidLoad() {
    if (refreshObserver_ != 0) {
        return;
    }
    refreshObserver_ = c_.notifications.addObserver(kRefreshMessages, &c_.mainQueue,
                                                    [weak = weak_from_this()](const Notification&) {
                                                        if (const auto self = weak.lock()) {
                                                            self->loadData();
                                                        }
                                                    });
}

void MailboxViewController::loadData() {
    load(false);
}

void MailboxViewController::load(bool stepBackWhenEmpty) {
    updatePaginationControls(false);
    const std::weak_ptr<MailboxViewController> weak = weak_from_this();
    DispatchQueue& mainQueue = c_.mainQueue;
    c_.mailbox.countMessages(false, [weak, &mainQueue](int count) {
        mainQueue.async([weak, count] {
            if (const auto self = weak.lock()) {
                ui::ControlState next = self->totalLabel_;
                next.text = "Total: " + std::to_string(count);
                ui::updateControl(self->totalLabel_, kTotalLabel, std::move(next), self->observer_);
            }
        });
    });
    std::optional<std::string> text;
    if (!searchText_.empty()) {
        text = searchText_;
    }
    c_.mailbox.searchMailboxMessages(
        text, currentPage_, pageSize_,
        [weak, &mainQueue, stepBackWhenEmpty](std::vector<MailboxMessage> page, bool hasMore) {
            mainQueue.async([weak, stepBackWhenEmpty, page = std::move(page), hasMore]() mutable {
                const auto self = weak.lock();
                if (!self) {
                    return;
                }
                if (stepBackWhenEmpty && page.empty() && self->currentPage_ > 0) {
                    --self->currentPage_;
                    self->loadData();
                    return;
                }
                self->messages_ = std::move(page);
                self->changed(kMessages);
                self->updatePaginationControls(hasMore);
            });
        });
}

void MailboxViewController::updatePaginationControls(bool hasMore) {
    setSelectAllChecked(false);
    const auto n = static_cast<long long>(messages_.size());
    const long long first = currentPage_ * pageSize_ + (n > 0 ? 1 : 0);
    const long long last =
        n >= pageSize_ ? (currentPage_ + 1) * pageSize_ : first + std::max(n - 1, 0LL);
    ui::ControlState showing = showingLabel_;
    showing.text = "Showing " + std::to_string(first) + " - " + std::to_string(last);
    ui::updateControl(showingLabel_, kShowingLabel, std::move(showing), observer_);
    ui::ControlState previous = previousBtn_;
    previous.enabled = currentPage_ != 0;
    ui::updateControl(previousBtn_, kPreviousBtn, std::move(previous), observer_);
    ui::ControlState next = nextBtn_;
    next.enabled = hasMore;
    ui::updateControl(nextBtn_, kNextBtn, std::move(next), observer_);
    ui::ControlState selectAll = selectAllCheckbox_;
    selectAll.enabled = n > 0;
    ui::updateControl(selectAllCheckbox_, kSelectAllCheckbox, std::move(selectAll), observer_);
    updateDeleteButton();
}

std::optional<MessageCell> MailboxViewController::cellFor(long row) const {
    if (row < 0 || row >= numberOfRows()) {
        return std::nullopt;
    }
    const MailboxMessage& message = messages_[static_cast<std::size_t>(row)];
    return MessageCell{
        .title = message.title,
        .subTitle = firstLine(message.message),
        .date = DateFormatter("d MMM").format(message.date),
        .dateToolTip = DateFormatter("yyyy-MM-dd HH:mm:ss").format(message.date),
        .time = DateFormatter("HH:mm").format(message.date),
        .bold = !message.isRead,
        .selected = message.isSelected,
    };
}

void MailboxViewController::didPressButton(long index) {
    if (index < 0 || index >= numberOfRows()) {
        return;
    }
    open(messages_[static_cast<std::size_t>(index)], MessageType::detail, kCannotOpenFromRow);
}

void MailboxViewController::tableViewDoubleClick(long row) {
    if (row < 0 || row >= numberOfRows()) {
        return;
    }
    open(messages_[static_cast<std::size_t>(row)], MessageType::detail, kCannotInstantiate);
}

void MailboxViewController::onNewMessagePress() {
    open(std::nullopt, MessageType::newMessage, kCannotInstantiate);
}

bool MailboxViewController::open(const std::optional<MailboxMessage>& message, MessageType type,
                                 const char* failureLine) {
    if (c_.presenter.presentDetailSheet(message, type)) {
        return true;
    }
    LOG_INFO(failureLine);
    return false;
}

void MailboxViewController::didToggleCheckbox(long index, bool on) {
    if (index < 0 || index >= numberOfRows()) {
        return;
    }
    messages_[static_cast<std::size_t>(index)].isSelected = on;
    updateSelectAllState();
}

void MailboxViewController::updateSelectAllState() {
    setSelectAllChecked(std::all_of(messages_.begin(), messages_.end(),
                                    [](const MailboxMessage& m) { return m.isSelected; }));
    updateDeleteButton();
}

void MailboxViewController::selectAllCheckboxToggled(bool on) {
    for (MailboxMessage& message : messages_) {
        message.isSelected = on;
    }
    setSelectAllChecked(on);
    updateDeleteButton();
    changed(kMessages);
}

int MailboxViewController::selectedMessageCount() const {
    return static_cast<int>(std::count_if(messages_.begin(), messages_.end(),
                                          [](const MailboxMessage& m) { return m.isSelected; }));
}

void MailboxViewController::onDeleteBtnPressed() {
    std::vector<MailboxMessage> selected;
    std::copy_if(messages_.begin(), messages_.end(), std::back_inserter(selected),
                 [](const MailboxMessage& m) { return m.isSelected; });
    if (selected.empty()) {
        return;
    }
    c_.mailbox.deleteMailboxMessages(selected,
                                     [weak = weak_from_this(), &mainQueue = c_.mainQueue](bool) {
                                         mainQueue.async([weak] {
                                             if (const auto self = weak.lock()) {
                                                 self->load(true);
                                             }
                                         });
                                     });
}

void MailboxViewController::comboBoxSelectionDidChange(const std::string& text) {
    const std::optional<long long> size = wholeNumber(text);
    pageSize_ = size && *size >= 1 ? *size : kFallbackPageSize;
    currentPage_ = 0;
    loadData();
}

void MailboxViewController::onPreviousButtonPressed() {
    if (currentPage_ > 0) {
        --currentPage_;
    }
    loadData();
}

void MailboxViewController::onNextButtonPressed() {
    ++currentPage_;
    loadData();
}

void MailboxViewController::setSelectAllChecked(bool on) {
    if (selectAllChecked_ != on) {
        selectAllChecked_ = on;
        changed(kSelectAllCheckbox);
    }
}

void MailboxViewController::updateDeleteButton() {
    ui::ControlState next = deleteBtn_;
    next.enabled = selectedMessageCount() > 0;
    ui::updateControl(deleteBtn_, kDeleteBtn, std::move(next), observer_);
}

const ui::ControlState* MailboxViewController::control(std::string_view name) const {
    return ui::findControl(name, {{kNextBtn, &nextBtn_},
                                  {kPreviousBtn, &previousBtn_},
                                  {kDeleteBtn, &deleteBtn_},
                                  {kSelectAllCheckbox, &selectAllCheckbox_},
                                  {kTotalLabel, &totalLabel_},
                                  {kShowingLabel, &showingLabel_}});
}

void MailboxViewController::changed(const char* name) {
    if (observer_) {
        observer_(name);
    }
}

}  // namespace corvane::mailbox
