/*
 * Runs the application object and returns its result as exit code.
 */
#include "ui/ProgrammerApp.h"

int main(int argc, char** argv) {
  CProgrammerApp app;
  return app.Run(argc, argv);
}
