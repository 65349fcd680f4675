/*
 * Hands the command line to CProgrammerApp and returns Run's result as the exit code.
 */
#include "ui/qt/ProgrammerApp.h"

int main(int argc, char** argv) {
  CProgrammerApp app;
  return app.Run(argc, argv);
}
