#include "cli/Vxprog.h"

int main(int argc, char** argv) { return vxcli::VxprogMain(argc, argv); }
