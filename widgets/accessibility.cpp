/*
 * Supplies Qt's accessibility layer with interfaces for a progress bar, a file label and a
 * top-level job window. Once the factory is installed, Qt hands it a class name and an object, and
 * it answers with a matching interface or null. The interfaces keep no copies of the widget's
 * data: each query reads the current position or file name from the widget.
 */
#include "accessibility.h"

#include "filelbl.h"
#include "gradprogress.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

#include <mutex>

namespace {

QString FromBytes(const std::string &text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// QAccessibleWidget covers geometry, parent and state; the second base adds the numeric value.
// Values are reported raw and the text as a percentage, so Position 50 with MaxValue 200 gives a
// current value of 50, a maximum of 200 and the text "25%".
class TGradProgressAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit TGradProgressAccessible(TGradProgress *bar) : QAccessibleWidget(bar, QAccessible::ProgressBar) {}

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // With two bases the value part sits at its own address, so the cast must name that base
        // before the pointer turns into void *.
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value) {
            const int max = Bar()->MaxValue();
            // The long long factor keeps 100 * Position from overflowing int, and a MaxValue of
            // zero or less gives 0% instead of a division by zero. The division drops the
            // fraction: 1 of 3 gives 33%.
            const int percent = max > 0 ? static_cast<int>(100LL * Bar()->Position() / max) : 0;
            return QString::number(percent) + QLatin1Char('%');
        }
        return QAccessibleWidget::text(t);
    }

    QVariant currentValue() const override { return Bar()->Position(); }
    // The bar shows the work's progress; nobody sets it from outside.
    void setCurrentValue(const QVariant &) override {}
    QVariant maximumValue() const override { return Bar()->MaxValue(); }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 0; }

private:
    // The cast needs no check because the constructor accepts only a TGradProgress.
    TGradProgress *Bar() const { return static_cast<TGradProgress *>(widget()); }
};

class TFileLabelAccessible : public QAccessibleWidget {
public:
    explicit TFileLabelAccessible(TFileLabel *label) : QAccessibleWidget(label, QAccessible::StaticText) {}

    QString text(QAccessible::Text t) const override
    {
        // The caption on screen may be shortened with "..."; a listener gets the whole path.
        if (t == QAccessible::Name || t == QAccessible::Value)
            return FromBytes(Label()->FileName());
        return QAccessibleWidget::text(t);
    }

private:
    TFileLabel *Label() const { return static_cast<TFileLabel *>(widget()); }
};

// Null means "not mine", and Qt then goes on to other factories and base class names. A job window
// embedded in another widget fails isWindow() and ends up there too.
QAccessibleInterface *Factory(const QString &className, QObject *object)
{
    // The progress window is a plain QWidget, which Qt would present as a filler; a
    // screen reader looks for a window named by its title.
    if (className == QLatin1String("TJobWindow"))
        if (auto *window = qobject_cast<QWidget *>(object); window && window->isWindow())
            return new QAccessibleWidget(window, QAccessible::Window);
    if (className == QLatin1String("TGradProgress"))
        if (auto *bar = qobject_cast<TGradProgress *>(object))
            return new TGradProgressAccessible(bar);
    if (className == QLatin1String("TFileLabel"))
        if (auto *label = qobject_cast<TFileLabel *>(object))
            return new TFileLabelAccessible(label);
    return nullptr;
}

} // namespace

void InstallWidgetAccessibility()
{
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(Factory); });
}
