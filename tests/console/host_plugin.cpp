// A component library for the host's tests: a control with members to call
// by name, an object that is not a control, and a listed class it never makes.
#include <QWidget>
#include <QtPlugin>

#include "ComponentRegistry.h"

class TestControl : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString caption READ caption)

public:
    using QWidget::QWidget;
    QString caption() const { return "Test control"; }
    Q_INVOKABLE QString echo(const QString& text) { return text; }
    Q_INVOKABLE int add(int a, int b) { return a + b; }
    Q_INVOKABLE bool setSnapIn(QObject* snapIn, const QString& consoleId) {
        setProperty("snapInSeen", snapIn != nullptr);
        setProperty("consoleId", consoleId);
        return true;
    }
    Q_INVOKABLE QVariant any(const QVariant& v) { return v; }

public slots:
    void Terminate() { setProperty("terminated", true); }
};

class TestFactory : public QObject, public ComponentFactory {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID ComponentFactory_iid FILE "host_plugin.json")
    Q_INTERFACES(ComponentFactory)

public:
    QObject* createComponent(const QString& clsid, QObject* parent) override {
        if (clsid.compare("{A1B2C3D4-0000-4000-8000-000000000001}", Qt::CaseInsensitive) == 0) {
            return new TestControl(qobject_cast<QWidget*>(parent));
        }
        if (clsid.compare("{A1B2C3D4-0000-4000-8000-000000000002}", Qt::CaseInsensitive) == 0)
            return new QObject(parent);
        return nullptr;
    }
};

#include "host_plugin.moc"
