#pragma once
// The process entry: arguments in, one printed result and an exit status out.
#include <string>
#include <vector>

#include "zevaved_cli/output.h"

namespace zevaved_cli {

// The exit status of a failed command, by kind alone (0 is success).
int exit_status(zevaved_core::ErrorKind kind);

// What the entry writes for a command's result, and the status it exits with.
struct Printed {
  std::string out;  // standard output
  std::string err;  // standard error
  int status = 0;
};
Printed print_result(const CommandResult& result, bool json);

// Runs one command line (the arguments after the program name) up to its
// result: installation commands first, then the option grammar and routing.
CommandResult evaluate(const std::vector<std::string>& arguments);

// The whole run of the program: evaluates, prints, and returns the exit status.
int run(int argc, char** argv);

}  // namespace zevaved_cli
