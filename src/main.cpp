// The program: one main form and the event loop.
#include "MainUnit.h"
#include "ui/Application.h"

int main(int argc, char** argv) {
  TApplication Application(argc, argv);
  Application.CreateForm(MainForm);
  return Application.Run();
}
