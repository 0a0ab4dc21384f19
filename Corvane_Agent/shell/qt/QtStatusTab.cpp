#include "Corvane_Agent/shell/qt/QtStatusTab.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include "Corvane_Agent/shell/qt/Clickable.h"
#include "Corvane_Agent/shell/qt/ShellIcons.h"
#include "platform/ui/qt/ControlBinding.h"

namespace corvane::shell::qt {

namespace {

constexpr int kStatusIconSize = 28;
constexpr int kEyeSize = 18;

// The value line; the enroll link becomes an anchor over its range.
QLabel* subTitleLabel(const StatusCell& cell) {
    auto* label = new QLabel;
    label->setObjectName("subTitle");
    label->setWordWrap(true);
    if (cell.linkRange) {
        const auto [at, length] = *cell.linkRange;
        label->setTextFormat(Qt::RichText);
        label->setText(ui::qt::qs(cell.subTitle.substr(0, at)).toHtmlEscaped() + "<a href=\"" +
                       ui::qt::qs(cell.linkUrl).toHtmlEscaped() + "\">" +
                       ui::qt::qs(cell.subTitle.substr(at, length)).toHtmlEscaped() + "</a>" +
                       ui::qt::qs(cell.subTitle.substr(at + length)).toHtmlEscaped());
    } else {
        label->setTextFormat(Qt::PlainText);
        label->setText(ui::qt::qs(cell.subTitle));
    }
    label->setVisible(!cell.subTitleHidden);
    return label;
}

QLabel* titleLabel(const StatusCell& cell) {
    auto* title = new QLabel(ui::qt::qs(cell.title));
    title->setObjectName("title");
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    return title;
}

// A status row's icon, its title over its value, and its progress indicator and side label when
// the cell shows them.
void addStatusParts(QHBoxLayout& line, QLabel& title, QLabel& value, const StatusCell& cell) {
    auto* image = new QLabel;
    image->setObjectName("image");
    image->setFixedSize(kStatusIconSize, kStatusIconSize);
    if (!cell.image.empty()) {
        image->setPixmap(statusTabIcon(cell.image).pixmap(kStatusIconSize, kStatusIconSize));
    }
    line.addWidget(image);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addStretch(1);
    texts->addWidget(&title);
    texts->addWidget(&value);
    texts->addStretch(1);
    line.addLayout(texts, 1);
    if (cell.progressRunning) {
        auto* progress = new QProgressBar;
        progress->setObjectName("progressIndicator");
        progress->setRange(0, 0);
        progress->setFixedWidth(60);
        progress->setTextVisible(false);
        line.addWidget(progress);
    }
    if (cell.sideLabel) {
        auto* side = new QLabel(ui::qt::qs(*cell.sideLabel));
        side->setObjectName("lblServiceaccountStatus");
        side->setContentsMargins(0, 0, 0, static_cast<int>(-cell.sideLabelOffset));
        line.addWidget(side);
    }
}

QFrame* rowSeparator(const StatusCell& cell) {
    auto* separator = new QFrame;
    separator->setObjectName("horizontalLineSeperator");
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Sunken);
    separator->setVisible(!cell.separatorHidden);
    return separator;
}

}  // namespace

QtStatusTab::QtStatusTab(std::shared_ptr<StatusTabViewController> model)
    : model_(std::move(model)), refresh_(new QPushButton("Refresh")), rows_(new QVBoxLayout) {
    setObjectName(main_tab::kStatusPage);
    refresh_->setObjectName(kRefreshButton);
    refresh_->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    refresh_->setToolTip("Check the connection to the Corvane server again");
    connect(refresh_, &QPushButton::clicked, this, [this] { model_->refreshButtonPressed(); });
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(16, 8, 16, 0);
    bar->addStretch(1);
    bar->addWidget(refresh_);

    auto* content = new QWidget;
    rows_->setContentsMargins(16, 8, 16, 8);
    rows_->setSpacing(0);
    content->setLayout(rows_);
    auto* scroll = new QScrollArea;
    scroll->setObjectName("statusRows");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setWidget(content);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(bar);
    layout->addWidget(scroll);

    model_->setReloadObserver([this] { reloadData(); });
    model_->viewDidLoad();
    reloadData();
}

QtStatusTab::~QtStatusTab() {
    model_->setReloadObserver(nullptr);
}

void QtStatusTab::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model_->viewWillAppear();
}

void QtStatusTab::reloadData() {
    refresh_->setEnabled(!model_->isStatusCheckRunning());
    while (auto* item = rows_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const auto count = static_cast<int>(model_->visibleRows().size());
    for (int index = 0; index < count; ++index) {
        if (const auto cell = model_->cellFor(index)) {
            rows_->addWidget(makeRow(*cell, index));
        }
    }
    rows_->addStretch(1);
}

QWidget* QtStatusTab::makeRow(const StatusCell& cell, int index) {
    std::weak_ptr<StatusTabViewController> weak = model_;
    // The row reports a click anywhere outside its own buttons and links.
    auto* row = new Clickable<QFrame>([weak, index] {
        if (const auto model = weak.lock()) {
            model->tableViewDoubleClick(index);
        }
    });
    row->setObjectName(QStringLiteral("row%1").arg(index));
    row->setFixedHeight(static_cast<int>(model_->heightOfRow(index)));
    auto* outer = new QVBoxLayout(row);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* line = new QHBoxLayout;
    line->setSpacing(10);
    outer->addLayout(line, 1);

    auto* title = titleLabel(cell);
    auto* value = subTitleLabel(cell);
    connect(value, &QLabel::linkActivated, this, [weak](const QString&) {
        if (const auto model = weak.lock()) {
            model->openEnrollLink();
        }
    });
    if (const auto keyValue = model_->keyValueCellFor(index)) {
        addKeyValueParts(*line, *title, *value, cell, keyValue);
    } else {
        addStatusParts(*line, *title, *value, cell);
    }
    outer->addWidget(rowSeparator(cell));
    return row;
}

void QtStatusTab::addKeyValueParts(QHBoxLayout& line, QLabel& title, QLabel& value,
                                   const StatusCell& cell,
                                   const std::shared_ptr<CustomKeyValueVisibleCell>& keyValue) {
    title.setFixedWidth(190);
    line.addWidget(&title);
    value.setToolTip(ui::qt::qs(keyValue->subTitle));
    line.addWidget(&value, 1);
    if (cell.eyeShown) {
        auto* eye = new QPushButton;
        eye->setObjectName("eye");
        eye->setFlat(true);
        eye->setIcon(statusTabIcon(keyValue->eyeImage));
        eye->setIconSize(QSize(kEyeSize, kEyeSize));
        connect(eye, &QPushButton::clicked, this, [keyValue, eye, value = &value] {
            keyValue->toggleEyeStatus();
            eye->setIcon(statusTabIcon(keyValue->eyeImage));
            value->setText(ui::qt::qs(keyValue->subTitle));
            value->setToolTip(ui::qt::qs(keyValue->subTitle));
        });
        line.addWidget(eye);
    }
    if (cell.detailButtonShown) {
        auto* detail = new QPushButton(QStringLiteral("›"));
        detail->setObjectName("detail");
        detail->setFlat(true);
        connect(detail, &QPushButton::clicked, this,
                [keyValue] { keyValue->detailsButtonPressed(); });
        line.addWidget(detail);
    }
}

}  // namespace corvane::shell::qt
