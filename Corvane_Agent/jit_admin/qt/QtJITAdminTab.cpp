#include "Corvane_Agent/jit_admin/qt/QtJITAdminTab.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "Corvane_Agent/jit_admin/JITRequestDisplay.h"
#include "Corvane_Agent/jit_admin/qt/QtJITRequestSheet.h"

namespace corvane::ui::qt {

namespace {

using Model = jit::CorvaneJITAdminController;

QString qtText(const std::string& value) {
    return QString::fromStdString(value);
}

int remainingColumn() {
    const auto& columns = Model::columns();
    for (std::size_t index = 0; index < columns.size(); ++index) {
        if (std::string_view(columns[index].identifier) == jit::kRemainingTimeColumn) {
            return static_cast<int>(index);
        }
    }
    return -1;
}

}  // namespace

QtJITAdminTab::QtJITAdminTab(std::shared_ptr<jit::JITAdminPage> page)
    : page_(std::move(page)),
      guide_(new QLabel),
      controls_(new QWidget),
      search_(new QLineEdit),
      create_(new QPushButton(QStringLiteral("Request Admin Access"))),
      extension_(new QPushButton(QStringLiteral("Request Extension"))),
      note_(new QLabel),
      table_(new QTableWidget) {
    setObjectName(kObjectName);
    guide_->setWordWrap(true);
    search_->setPlaceholderText(QStringLiteral("Search"));
    search_->setClearButtonEnabled(true);
    note_->setWordWrap(true);
    note_->setStyleSheet(QStringLiteral("color: #d70015"));

    const auto& columns = Model::columns();
    table_->setColumnCount(static_cast<int>(columns.size()));
    QStringList titles;
    for (const auto& column : columns) {
        titles << QString::fromUtf8(column.title);
    }
    table_->setHorizontalHeaderLabels(titles);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table_->verticalHeader()->setVisible(false);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(search_, 1);
    row->addWidget(create_);
    row->addWidget(extension_);
    auto* controlsLayout = new QVBoxLayout(controls_);
    controlsLayout->setContentsMargins(0, 0, 0, 0);
    controlsLayout->addLayout(row);
    controlsLayout->addWidget(note_);
    controlsLayout->addWidget(table_, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(guide_);
    layout->addWidget(controls_, 1);

    connect(search_, &QLineEdit::textEdited, this,
            [this](const QString& typed) { model().setSearchText(typed.toStdString()); });
    connect(search_, &QLineEdit::returnPressed, this,
            [this] { model().onSearchEnterKeyPressed(); });
    connect(create_, &QPushButton::clicked, this, [this] { model().createRequestPressed(); });
    connect(extension_, &QPushButton::clicked, this, [this] { model().requestExtensionPressed(); });
    connect(table_, &QTableWidget::itemSelectionChanged, this, [this] {
        const auto selected = table_->selectionModel()->selectedRows();
        model().tableViewSelectionDidChange(
            selected.isEmpty() ? std::nullopt
                               : std::optional(static_cast<std::size_t>(selected.front().row())));
    });
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                if (state == Qt::ApplicationActive) {
                    model().appDidBecomeActive();
                } else {
                    model().appWillResignActive();
                }
            });

    page_->setSheetOpener([this](auto sheet) { openSheet(std::move(sheet)); });
    model().setChangeObserver([this](const std::string& name) { bind(name); });
    model().viewDidLoad();
    for (const char* name :
         {Model::kCreateJITReqBtn, Model::kRequestExtensionBtn, Model::kSearchField,
          Model::kSubJITUI, Model::kGuideLable, Model::kNoteDisplayArea, Model::kRows}) {
        bind(name);
    }
}

QtJITAdminTab::~QtJITAdminTab() {
    page_->setSheetOpener(nullptr);
    model().setChangeObserver(nullptr);
    model().viewWillDisappear();
}

void QtJITAdminTab::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model().viewWillAppear();
}

void QtJITAdminTab::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    model().viewWillDisappear();
}

void QtJITAdminTab::bind(const std::string& name) {
    const auto apply = [](QWidget& widget, const ui::ControlState& state) {
        widget.setEnabled(state.enabled);
        widget.setVisible(!state.hidden);
    };
    if (name == Model::kCreateJITReqBtn) {
        apply(*create_, model().createJITReqBtn());
    } else if (name == Model::kRequestExtensionBtn) {
        apply(*extension_, model().requestExtensionBtn());
    } else if (name == Model::kSearchField) {
        if (search_->text().toStdString() != model().searchField().text) {
            search_->setText(qtText(model().searchField().text));
        }
    } else if (name == Model::kSubJITUI) {
        controls_->setVisible(!model().subJITUI().hidden);
    } else if (name == Model::kGuideLable) {
        guide_->setText(qtText(model().guideLable().text));
    } else if (name == Model::kNoteDisplayArea) {
        note_->setText(qtText(model().noteDisplayArea().text));
        note_->setVisible(!model().noteDisplayArea().text.empty());
    } else if (name == Model::kRows) {
        showRows();
    } else if (name.starts_with(Model::kRemainingTimeCell)) {
        const int row = std::stoi(name.substr(std::string_view(Model::kRemainingTimeCell).size()));
        if (auto* item = table_->item(row, remainingColumn())) {
            item->setText(qtText(model().remainingTimeCell(static_cast<std::size_t>(row))));
        }
    }
}

void QtJITAdminTab::showRows() {
    const QSignalBlocker blocker(table_);
    const auto& columns = Model::columns();
    const auto count = model().jobs().size();
    table_->setRowCount(static_cast<int>(count));
    for (std::size_t row = 0; row < count; ++row) {
        const QString tip = qtText(model().toolTip(row));
        for (std::size_t column = 0; column < columns.size(); ++column) {
            const std::string identifier = columns[column].identifier;
            const std::string shown = identifier == jit::kRemainingTimeColumn
                                          ? model().remainingTimeCell(row)
                                          : model().cellText(row, identifier);
            auto* item = new QTableWidgetItem(qtText(shown));
            item->setToolTip(tip);
            table_->setItem(static_cast<int>(row), static_cast<int>(column), item);
        }
    }
    if (const auto selected = model().selectedRow(); selected && *selected < count) {
        table_->selectRow(static_cast<int>(*selected));
    } else {
        table_->clearSelection();
    }
}

void QtJITAdminTab::openSheet(std::shared_ptr<jit::CreateJITRequestController> sheet) {
    auto* dialog = new QtJITRequestSheet(std::move(sheet), window());
    dialog->open();
}

}  // namespace corvane::ui::qt
