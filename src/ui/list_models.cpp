/*
 * Feeds the file and folder lists from raw-byte names and turns a name into text only when a view
 * asks for its row. The file model reads through a pointer, to its own names or to a list kept
 * elsewhere; the folder model keeps its rows and the index of the current one. Both swap contents
 * inside a model reset. Beside them stand the setup the lists share, the keys that walk folders
 * and the delegate that shows cut names in a tooltip.
 */
#include "ui/list_models.h"

#include "files/names.h"
#include "ui/pictures.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QListView>
#include <QToolTip>

namespace sonvero {

void FileListModel::setNames(NameList names) {
    beginResetModel();
    names_ = std::move(names);
    shown_ = &names_;
    endResetModel();
}

// `change` must answer a non-null list that stays alive while it is shown, since rowCount and data
// read through the pointer. The model's own names are dropped unless they are what is shown.
void FileListModel::viewNames(const std::function<const NameList*()>& change) {
    beginResetModel();
    shown_ = change();
    if (shown_ != &names_)
        names_ = {};
    endResetModel();
}

int FileListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(shown_->size());
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(shown_->size()))
        return {};
    if (role == Qt::DisplayRole)
        return QString::fromUtf8(displayName((*shown_)[static_cast<std::size_t>(index.row())]));
    return {};
}

void setUpRowList(QListView* list, int rowHeight) {
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setUniformItemSizes(true);
    // setItemDelegate takes no ownership; the list frees the delegate as its parent.
    list->setItemDelegate(new FixedRowDelegate(rowHeight, list));
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setTextElideMode(Qt::ElideRight);
}

FolderListModel::FolderListModel(QObject* parent)
    : QAbstractListModel(parent), openFolder_(folderPicture(true)),
      closedFolder_(folderPicture(false)) {}

void FolderListModel::setRows(std::vector<FolderRow> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    // With several rows marked current the last one wins; with none the -1 stays and every folder
    // is drawn closed.
    currentRow_ = -1;
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].current)
            currentRow_ = static_cast<int>(i);
    endResetModel();
}

int FolderListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant FolderListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size()))
        return {};
    const FolderRow& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        // Two spaces a level: depth 3 puts six before the name.
        return QString(row.depth * 2, QLatin1Char(' ')) + QString::fromUtf8(displayName(row.name));
    case Qt::AccessibleTextRole: // read without the indentation
        return QString::fromUtf8(displayName(row.name));
    case Qt::DecorationRole: {
        // The way down to the current folder shows open folders, its subfolders closed ones.
        const bool open = index.row() <= currentRow_;
        // With currentRow_ 2, rows 0 to 2 get the open picture and row 3 the closed one.
        return open ? openFolder_ : closedFolder_;
    }
    default:
        return {};
    }
}

FolderKey folderKeyAction(const QKeyEvent& key) {
    // Arrow keys can carry the keypad flag; left in, it would make them match neither case below.
    const Qt::KeyboardModifiers modifiers = key.modifiers() & ~Qt::KeypadModifier;
    if (modifiers == Qt::NoModifier) {
        switch (key.key()) {
        case Qt::Key_Right:
            return FolderKey::Enter;
        case Qt::Key_Left:
        case Qt::Key_Backspace:
            return FolderKey::Parent;
        default:
            return FolderKey::None;
        }
    }
    if (modifiers == Qt::AltModifier) {
        if (key.key() == Qt::Key_Down)
            return FolderKey::Enter;
        if (key.key() == Qt::Key_Up)
            return FolderKey::Parent;
    }
    return FolderKey::None;
}

QString FixedRowDelegate::cutShortName(const QStyleOptionViewItem& option,
                                       const QModelIndex& index) const {
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    const QWidget* view = item.widget;
    QStyle* style = view ? view->style() : QApplication::style();
    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &item, view);
    // The style keeps a margin on each side of the text.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    const int room = textRect.width() - 2 * margin;
    // Eliding gives back the same text when it fits, so equality means nothing was cut.
    if (item.fontMetrics.elidedText(item.text, Qt::ElideRight, room) == item.text)
        return {};
    // The file list's model has no accessible text, so its rows fall back to the text drawn.
    const QString name = index.data(Qt::AccessibleTextRole).toString();
    return name.isEmpty() ? item.text : name;
}

bool FixedRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                 const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (event->type() != QEvent::ToolTip || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const QString name = cutShortName(option, index);
    if (name.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(event->globalPos(), name, view, option.rect);
    return true;
}

} // namespace sonvero
