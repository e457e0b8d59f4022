#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <deque>
#include <functional>
#include <string>
#include <vector>

// Answers the program's modal windows as a person would: each modal window that opens is
// recorded and handed to the next step in line, or closed with Escape when none is left.
class ModalDriver {
  public:
    struct Seen {
        QString title;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QString className;
    };
    using Step = std::function<void(QWidget*)>;

    ModalDriver() {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start();
    }

    void then(Step step) { steps_.push_back(std::move(step)); }
    // Clicks the message box button whose text is `buttonText`.
    void thenClick(const QString& buttonText) {
        then([buttonText](QWidget* w) {
            for (QPushButton* b : w->findChildren<QPushButton*>())
                if (b->text() == buttonText) {
                    b->click();
                    return;
                }
            w->close();
        });
    }

    std::vector<Seen> seen;

  private:
    void poll() {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || w == handled_)
            return;
        handled_ = w;
        // A window deleted later (deleteLater) must not make the one handled since count twice.
        QObject::connect(w, &QObject::destroyed, &timer_, [this, w] {
            if (handled_ == w)
                handled_ = nullptr;
        });
        Seen s;
        s.title = w->windowTitle();
        s.className = QString::fromLatin1(w->metaObject()->className());
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            s.text = box->text();
            s.icon = box->icon();
        }
        seen.push_back(s);
        Step step;
        if (!steps_.empty()) {
            step = std::move(steps_.front());
            steps_.pop_front();
        } else {
            step = [](QWidget* widget) { widget->close(); };
        }
        QPointer<QWidget> guard(w);
        QTimer::singleShot(0, w, [step, guard] {
            if (guard)
                step(guard);
        });
    }

    QTimer timer_;
    std::deque<Step> steps_;
    QWidget* handled_ = nullptr;
};
