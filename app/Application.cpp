#include "Application.h"

#include "lattica/platform/CodePage.h"
#include "lattica/platform/Exceptions.h"

#include <QMessageBox>
#include <QWidget>

#include <string>
#include <utility>

namespace lattica::app {

namespace {

// The error message box: modal, over the active window, titled with the program's name.
void ShowErrorBox(const QString& message) {
    QMessageBox::critical(QApplication::activeWindow(), QCoreApplication::applicationName(),
                          message);
}

ErrorPresenter& Presenter() {
    static ErrorPresenter presenter;
    return presenter;
}

} // namespace

QString DisplayString(std::string_view bytes) {
    const std::string utf8 = DisplayUtf8(bytes);
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

void Application::ShowExceptionNoThrow(const std::exception_ptr& error) noexcept {
    try {
        ShowException(error);
    } catch (...) {
        // Showing failed as well (out of memory); the message loop must still go on.
    }
}

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ShowExceptionNoThrow(std::current_exception());
        return false;
    }
}

int Application::Run(QWidget& mainForm) {
    mainForm.show();
    return exec();
}

void Application::SetErrorPresenter(ErrorPresenter presenter) {
    Presenter() = std::move(presenter);
}

void Application::ShowException(const std::exception_ptr& error) {
    const QString message = ExceptionMessage(error);
    // A copy: the presenter may replace itself while it runs.
    if (const ErrorPresenter presenter = Presenter())
        presenter(message);
    else
        ShowErrorBox(message);
}

void Application::Dispatch(const std::function<void()>& handler) noexcept {
    try {
        handler();
    } catch (...) {
        ShowExceptionNoThrow(std::current_exception());
    }
}

QString Application::ExceptionMessage(const std::exception_ptr& error) {
    if (!error)
        return QStringLiteral("Unknown error");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        // A parse error shows its line and column before the message.
        return DisplayString(DescribeError(e));
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

} // namespace lattica::app
