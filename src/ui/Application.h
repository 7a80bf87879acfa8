// SPDX-License-Identifier: MIT
// The application object: program entry, event loop, title, and the default exception dialog.
//
// Every handler that user input reaches runs through Dispatch, which shows an escaping Exception
// in the default exception dialog, so no exception ever unwinds into a Qt frame.
#pragma once

#include <QApplication>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <thread>

// For the scope of a command that holds the window: the wait cursor and its status. Gone before
// an error dialog shows, since the guard ends as the exception leaves the handler.
class TBusyCommand {
 public:
  explicit TBusyCommand(const QString& status);
  ~TBusyCommand();
  TBusyCommand(const TBusyCommand&) = delete;
  TBusyCommand& operator=(const TBusyCommand&) = delete;
};

class TApplication {
 public:
  TApplication(int& argc, char** argv);
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;
  ~TApplication();

  // Creates the main form, which Run shows; the program has no other.
  template <typename TFormClass>
  void CreateForm(TFormClass*& reference) {
    auto form = std::make_unique<TFormClass>();
    reference = form.get();
    SetMainForm(form.get());
    FMainForm = std::move(form);
  }

  // Hands the main form to the window that shows it (under a menu bar), which owns it from then
  // on; Run shows that window.
  template <typename TWindowClass, typename TFormClass, typename... TArguments>
  TWindowClass& CreateMainWindow(TFormClass*& reference, TArguments&... arguments) {
    std::unique_ptr<TFormClass> form(static_cast<TFormClass*>(FMainForm.release()));
    reference = form.get();
    auto window = std::make_unique<TWindowClass>(std::move(form), arguments...);
    TWindowClass& shown = *window;
    SetMainForm(window.get());
    FMainForm = std::move(window);
    return shown;
  }

  // Shows the main form and runs the event loop until the main form is closed.
  int Run();

  // The application title: TitleOf the program file.
  static QString Title();
  // A program file's name without folder, cut before its first '.', every character after the
  // first in lower case.
  static QString TitleOf(const QString& programFile);
  // Runs a handler; an Exception (or any std::exception) it raises is shown, not passed on.
  static void Dispatch(const std::function<void()>& handler);
  // The default exception dialog: modal, error icon, one OK button, the title as caption; its
  // parent is DialogOwner().
  static void ShowException(const std::string& message);
  // The window a message box belongs to: the active window, or the main form when none is active
  // (right after the file dialog closes), so the box is centred on it and stays above it.
  static QWidget* DialogOwner();
  // The main form, as CreateForm makes it (tests name their own).
  static void SetMainForm(QWidget* form);
  // The dialog's text: the message, with a full stop appended when its last character is above '.'.
  static QString ExceptionText(const std::string& message);
  // Where a long command's state goes while it holds the window ("Running Validate All…", then
  // empty), shown at once: the window sets it.
  static void SetCommandStatusSink(std::function<void(const QString&)> sink);
  static void ShowCommandStatus(const QString& text);

 private:
  // Reads the font configuration while FQt connects to the display (see the constructor).
  std::thread FFontConfiguration;
  QApplication FQt;
  // Loads the image-format plug-ins while the form is built (see the constructor).
  std::thread FImagePlugins;
  std::unique_ptr<QWidget> FMainForm;
};
