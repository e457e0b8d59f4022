#pragma once

#include "files/browser.h"
#include "files/name_list.h"

#include <QAbstractListModel>
#include <QPixmap>
#include <functional>
#include <string>
#include <vector>

namespace sonvero {

// The file list's rows: names kept as raw bytes, decoded only when a row is drawn.
class FileListModel : public QAbstractListModel {
    Q_OBJECT
  public:
    using QAbstractListModel::QAbstractListModel;

    void setNames(NameList names);
    // Shows the names `change` answers, kept elsewhere and left alone until the next change;
    // `change` runs while the views know the rows are being replaced.
    void viewNames(const std::function<const NameList*()>& change);
    const NameList& names() const { return *shown_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

  private:
    NameList names_;
    const NameList* shown_ = &names_;
};

// The folder list's rows: the way down from the mount point, then the subfolders.
class FolderListModel : public QAbstractListModel {
    Q_OBJECT
  public:
    explicit FolderListModel(QObject* parent = nullptr);

    void setRows(std::vector<FolderRow> rows);
    const std::vector<FolderRow>& rows() const { return rows_; }
    int currentRow() const { return currentRow_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

  private:
    std::vector<FolderRow> rows_;
    int currentRow_ = -1;
    QPixmap openFolder_; // drawn once: asked for on every row painted
    QPixmap closedFolder_;
};

} // namespace sonvero

#include <QStyledItemDelegate>

class QKeyEvent;
class QListView;

namespace sonvero {

// Keys that walk a folder list, as file managers have them: Right or Alt+Down enters the
// highlighted folder; Left, Backspace or Alt+Up goes to the parent. Enter is left alone.
enum class FolderKey { None, Enter, Parent };
FolderKey folderKeyAction(const QKeyEvent& key);

// A list as the program's lists are: rows of a fixed height (the given one), one chosen at a
// time, nothing edited, long names cut short at the right without a horizontal scroll bar.
void setUpRowList(QListView* list, int rowHeight = 16);

// Rows of a fixed height, as the window's lists are laid out. A name cut short by its row
// shows whole in a tooltip (the accessible text, without the folder list's indentation).
class FixedRowDelegate : public QStyledItemDelegate {
  public:
    FixedRowDelegate(int height, QObject* parent) : QStyledItemDelegate(parent), height_(height) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(height_);
        return size;
    }
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
    // The whole name when the row shows it cut short, else an empty string.
    QString cutShortName(const QStyleOptionViewItem& option, const QModelIndex& index) const;

  private:
    int height_;
};

} // namespace sonvero
