/*
 * Builds a small fixed-size dialog for the language and deletion choices, fills it from the
 * settings file and writes the choices back. The constructor creates and places the controls
 * first; FormCreate then sets the texts and loads the stored choices, which needs the finished
 * widgets. Saving has two ways in that share one guard, saved_: the click on Save, and the event
 * filter seeing Save get the focus. The same filter turns plain arrow keys into focus moves along
 * arrowOrder, so an arrow that lands on Save stores the choices and closes the dialog.
 */
#include "ui/option.h"

#include "language/language.h"
#include "settings/settings.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyleOptionButton>

namespace sonvero {

namespace {

QPixmap drawOptionsIcon(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Coordinates count in sixteenths of the side, so one drawing serves each size: at 48 pixels
    // unit is 3 and the sheet measures 39 by 45 pixels, starting at (4.5, 1.5).
    const double unit = size / 16.0;
    // A sheet with two ticked lines: a list of choices.
    painter.setPen(QPen(QColor(60, 60, 90), unit));
    painter.setBrush(QColor(250, 250, 240));
    painter.drawRoundedRect(QRectF(1.5 * unit, 0.5 * unit, 13 * unit, 15 * unit), unit, unit);
    painter.setPen(QPen(QColor(20, 130, 40), 1.6 * unit, Qt::SolidLine, Qt::RoundCap));
    // At 16 pixels the first tick runs (3.5, 4.5), (5, 6), (7.5, 3). The text lines drawn
    // afterwards lie at y + 0.5, level with where the ticks start.
    for (double y : {4.0, 10.0}) {
        QPainterPath tick;
        tick.moveTo(3.5 * unit, (y + 0.5) * unit);
        tick.lineTo(5 * unit, (y + 2) * unit);
        tick.lineTo(7.5 * unit, (y - 1) * unit);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(tick);
    }
    painter.setPen(QPen(QColor(40, 70, 160), 1.2 * unit, Qt::SolidLine, Qt::RoundCap));
    for (double y : {4.5, 10.5})
        painter.drawLine(QPointF(9 * unit, y * unit), QPointF(12.5 * unit, y * unit));
    return pixmap;
}

} // namespace

QIcon optionsIcon() {
    QIcon icon;
    for (int size : {16, 32, 48})
        icon.addPixmap(drawOptionsIcon(size));
    return icon;
}

TfrmOpt::TfrmOpt(QWidget* parent, std::filesystem::path settingsFile, std::string language,
                 std::function<void(const std::string&)> showError)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      settingsFile_(std::move(settingsFile)), language_(std::move(language)),
      showError_(std::move(showError)) {
    setObjectName(QStringLiteral("frmOpt"));
    setWindowTitle(QStringLiteral("Options"));
    setFixedSize(201, 262);
    setWindowIcon(optionsIcon());
    // The size is in pixels, not points, because the geometry below is fixed in pixels and would
    // not grow with the text.
    QFont font(QStringLiteral("Verdana"));
    font.setPixelSize(11);
    setFont(font);

    cmdCancel = new QPushButton(this);
    // The group box comes before the radio buttons so that they lie over its frame.
    RadioGroup1 = new QGroupBox(QStringLiteral("Langues / Languages"), this);
    chkConfir = new QCheckBox(this);
    chkRecycle = new QCheckBox(this);
    optFranc = new QRadioButton(QString::fromUtf8("Français / French"), this);
    optAng = new QRadioButton(QStringLiteral("Anglais / English"), this);
    cmdSave = new QPushButton(this);
    Label1 = new QLabel(this);

    // Label1 has no size here: ApplyLanguage moves it and fits it to its text.
    const struct {
        QWidget* widget;
        const char* name;
        QRect geometry;
    } layout[] = {
        {cmdCancel, "cmdCancel", {108, 220, 79, 25}},
        {RadioGroup1, "RadioGroup1", {24, 16, 153, 93}},
        {chkConfir, "chkConfir", {28, 140, 161, 17}},
        {chkRecycle, "chkRecycle", {28, 176, 157, 21}},
        {optFranc, "optFranc", {44, 44, 121, 17}},
        {optAng, "optAng", {44, 76, 121, 17}},
        {cmdSave, "cmdSave", {16, 220, 81, 25}},
        {Label1, "Label1", {46, 156, 0, 0}},
    };
    for (const auto& item : layout) {
        item.widget->setObjectName(QLatin1String(item.name));
        item.widget->setFont(font);
        item.widget->setGeometry(item.geometry);
    }
    RadioGroup1->setFocusPolicy(Qt::NoFocus); // reached by the arrow keys only
    optFranc->setChecked(true);
    chkConfir->setChecked(true);
    chkRecycle->setChecked(true);
    // Enter presses Save, except while Cancel has the focus: auto-default then makes Cancel the
    // button that Enter presses.
    cmdSave->setDefault(true);
    cmdCancel->setAutoDefault(true);
    // moveFocusBy looks the watched widget up in arrowOrder, so the filter goes on exactly these
    // widgets.
    for (QWidget* control : arrowOrder())
        control->installEventFilter(this);
    // Each call puts its second widget right after its first, so the chain is built from front to
    // back. Keep it in step with arrowOrder.
    setTabOrder(optFranc, optAng);
    setTabOrder(optAng, chkConfir);
    setTabOrder(chkConfir, chkRecycle);
    setTabOrder(chkRecycle, cmdSave);
    setTabOrder(cmdSave, cmdCancel);
    setTabOrder(cmdCancel, RadioGroup1);

    connect(cmdSave, &QPushButton::clicked, this, &TfrmOpt::cmdSaveClick);
    connect(cmdCancel, &QPushButton::clicked, this, &TfrmOpt::cmdCancelClick);

    // Centred on the screen, not over the main window.
    if (QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));

    // Must stay last: ApplyLanguage measures chkConfir with the font and position set above.
    FormCreate();
}

void TfrmOpt::FormCreate() {
    ApplyLanguage();
    OptionChoices choices;
    const std::vector<std::string> errors = readOptionChoices(settingsFile_, choices);
    (choices.french ? optFranc : optAng)->setChecked(true);
    chkConfir->setChecked(choices.confirmation);
    chkRecycle->setChecked(choices.recycle);
    // Reported after the controls are set and before the dialog is visible, since the constructor
    // makes this call.
    for (const std::string& error : errors)
        if (showError_)
            showError_(error);
}

void TfrmOpt::ApplyLanguage() {
    const OptionTexts& texts = optionTexts(language_);
    chkConfir->setText(QString::fromUtf8(texts.chkConfir));
    Label1->setText(QString::fromUtf8(texts.label1));
    chkRecycle->setText(QString::fromUtf8(texts.chkRecycle));
    cmdSave->setText(QString::fromUtf8(texts.save));
    cmdCancel->setText(QString::fromUtf8(texts.cancel));
    // The second line of the confirmation choice starts where the check box's text starts.
    QStyleOptionButton option;
    option.initFrom(chkConfir);
    // If the style starts the text at 20, the label goes to x = 28 + 20 = 48, replacing the 46 of
    // the layout table.
    const int textLeft =
        style()->subElementRect(QStyle::SE_CheckBoxContents, &option, chkConfir).left();
    Label1->move(chkConfir->x() + textLeft, 156);
    Label1->adjustSize();
}

void TfrmOpt::cmdSaveClick() {
    if (saved_)
        return;
    // Set before the save and left set even when it throws, so a second call, also one that
    // arrives while a message is open, returns at once.
    saved_ = true;
    const OptionChoices choices{optFranc->isChecked(), chkConfir->isChecked(),
                                chkRecycle->isChecked()};
    // Both texts are held back until the dialog has closed. A notice comes from a save that
    // returned, an error from one that threw, so at most one of them is filled.
    std::string notice;
    std::string error;
    try {
        notice = saveOptionChoices(settingsFile_, choices);
    } catch (const std::exception& failure) {
        error = failure.what();
    }
    reject(); // closes in every case; the caller reloads whatever happened
    if (showError_ && !notice.empty())
        showError_(notice);
    if (!error.empty()) {
        if (showError_)
            showError_(error);
        return;
    }
    if (QWidget* owner = parentWidget())
        owner->repaint();
}

void TfrmOpt::cmdCancelClick() {
    reject();
}

// Focus starts on the checked language. Were it to start on Save, the event filter would store the
// choices and close the dialog at once.
void TfrmOpt::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    (optAng->isChecked() ? optAng : optFranc)->setFocus(Qt::OtherFocusReason);
}

std::array<QWidget*, 7> TfrmOpt::arrowOrder() const {
    return {optFranc, optAng, chkConfir, chkRecycle, cmdSave, cmdCancel, RadioGroup1};
}

void TfrmOpt::moveFocusBy(QWidget* from, int step) {
    const std::array<QWidget*, 7> order = arrowOrder();
    const int count = static_cast<int>(order.size());
    int at = 0;
    while (at < count && order[at] != from)
        ++at;
    // In C++ the remainder keeps the sign of the dividend, hence the added count. From optFranc
    // (0) with step -1: -1 % 7 is -1, plus 7 gives 6, the group box; step 1 from there gives 7 % 7
    // = 0, optFranc again.
    const int next = ((at + step) % count + count) % count;
    order[next]->setFocus(step > 0 ? Qt::TabFocusReason : Qt::BacktabFocusReason);
}

bool TfrmOpt::eventFilter(QObject* watched, QEvent* event) {
    if (watched == cmdSave && event->type() == QEvent::FocusIn) {
        cmdSaveClick();
        // False lets the button handle its own focus-in as well.
        return false;
    }
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Qt marks arrows of the numeric keypad with KeypadModifier, so that one is ignored. With
        // Shift, Ctrl or Alt held the key goes on to the base class; a plain arrow is consumed
        // here and does not reach the control.
        if ((key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            // Arrows walk the controls one by one; they never change the radio selection.
            switch (key->key()) {
            case Qt::Key_Right:
            case Qt::Key_Down:
                moveFocusBy(static_cast<QWidget*>(watched), 1);
                return true;
            case Qt::Key_Left:
            case Qt::Key_Up:
                moveFocusBy(static_cast<QWidget*>(watched), -1);
                return true;
            default:
                break;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace sonvero
