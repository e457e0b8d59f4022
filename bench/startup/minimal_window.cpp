// The floor for start-up and memory: a bare Qt Widgets window of the main window's size with a
// few controls. Without arguments it quits at its first paint; with --idle it stays up.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <cstring>

namespace {

class MinimalWindow : public QWidget {
  public:
    explicit MinimalWindow(bool quitAtFirstPaint) : quitAtFirstPaint_(quitAtFirstPaint) {
        setWindowTitle(QStringLiteral("Minimal"));
        setFixedSize(273, 326);
        const char* texts[] = {"Play", "Stop", "Options", "Exit"};
        int top = 8;
        for (const char* text : texts) {
            auto* button = new QPushButton(QString::fromLatin1(text), this);
            button->setGeometry(181, top, 76, 24);
            top += 38;
        }
        auto* label = new QLabel(QStringLiteral("Version " SONVERO_VERSION), this);
        label->move(12, 308);
    }

  protected:
    void paintEvent(QPaintEvent* event) override {
        QWidget::paintEvent(event);
        if (quitAtFirstPaint_ && !quitScheduled_) {
            quitScheduled_ = true;
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
    }

  private:
    bool quitAtFirstPaint_;
    bool quitScheduled_ = false;
};

} // namespace

int main(int argc, char* argv[]) {
    const bool idle = argc > 1 && std::strcmp(argv[1], "--idle") == 0;
    QApplication app(argc, argv);
    MinimalWindow window(!idle);
    window.show();
    return QApplication::exec();
}
