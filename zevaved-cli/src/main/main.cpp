#include "zevaved_cli/entry.h"

int main(int argc, char** argv) { return zevaved_cli::run(argc, argv); }
