/*
 * Gives Qt's accessibility layer its own interfaces for marked sliders and for links. A slider is
 * marked through a dynamic property, which the factory reads when Qt asks for an interface. The
 * slider's interface converts between its raw range and percent on each call and stores no value
 * of its own.
 */
#include "ui/accessibility.h"

#include "ui/link_label.h"

#include <QAbstractSlider>
#include <QAccessibleWidget>
#include <cmath>

namespace sonvero {

namespace {

constexpr const char* percentProperty = "sonveroReadInPercent";

class PercentSliderAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
  public:
    explicit PercentSliderAccessible(QAbstractSlider* slider)
        : QAccessibleWidget(slider, QAccessible::Slider) {}

    // Qt finds the value interface through this call. The cast matters because the result is a
    // void pointer and must point at the second base, not at the start of the object.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value)
            return QString::number(percent()) + QLatin1Char('%');
        return QAccessibleWidget::text(kind);
    }

    QVariant currentValue() const override { return percent(); }
    // The inverse of percent(): with a range of 20 to 220, 25 becomes 20 + 50 = 70. On a coarse
    // range the value read back can differ: with 0 to 3, 50 sets 2, which reads as 67. The slider
    // itself clamps results outside its range.
    void setCurrentValue(const QVariant& value) override {
        const double span = slider()->maximum() - slider()->minimum();
        slider()->setValue(slider()->minimum() +
                           static_cast<int>(std::lround(value.toDouble() * span / 100.0)));
    }
    QVariant maximumValue() const override { return 100; }
    QVariant minimumValue() const override { return 0; }
    // Left unrounded, since a step can be under one percent: a single step of 1 over a span of 200
    // gives 0.5.
    QVariant minimumStepSize() const override {
        const int span = slider()->maximum() - slider()->minimum();
        return span > 0 ? 100.0 * slider()->singleStep() / span : 0.0;
    }

  private:
    QAbstractSlider* slider() const { return static_cast<QAbstractSlider*>(widget()); }
    int percent() const {
        const int span = slider()->maximum() - slider()->minimum();
        // An empty range reads as 0 and never reaches the division.
        if (span <= 0)
            return 0;
        return static_cast<int>(
            std::lround(100.0 * (slider()->value() - slider()->minimum()) / span));
    }
};

class LinkAccessible : public QAccessibleWidget {
  public:
    explicit LinkAccessible(LinkLabel* link) : QAccessibleWidget(link, QAccessible::Link) {}

    // An accessible name set on the widget wins over the link's visible text.
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name && widget()->accessibleName().isEmpty())
            return static_cast<LinkLabel*>(widget())->text();
        return QAccessibleWidget::text(kind);
    }
    QStringList actionNames() const override {
        return QStringList(pressAction()) + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        if (action == pressAction())
            static_cast<LinkLabel*>(widget())->activate();
        else
            QAccessibleWidget::doAction(action);
    }
};

// Qt calls this with the object's own class name first, then each base class's. A slider matches
// only on its own name, a link on LinkLabel's, so classes derived from it match too. Null lets Qt
// look further.
QAccessibleInterface* makeInterface(const QString& className, QObject* object) {
    if (auto* slider = qobject_cast<QAbstractSlider*>(object);
        slider && slider->property(percentProperty).toBool() &&
        className == QLatin1String(object->metaObject()->className()))
        return new PercentSliderAccessible(slider);
    if (auto* link = qobject_cast<LinkLabel*>(object);
        link && className == QLatin1String(LinkLabel::staticMetaObject.className()))
        return new LinkAccessible(link);
    return nullptr;
}

} // namespace

void readSliderInPercent(QAbstractSlider* slider) {
    slider->setProperty(percentProperty, true);
}

void installAccessibleInterfaces() {
    static const bool installed = [] {
        QAccessible::installFactory(makeInterface);
        return true;
    }();
    (void)installed;
}

} // namespace sonvero
