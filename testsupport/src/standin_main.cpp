// zevaved-cloud-standin [--port N] [--configuration FILE]
// Serves the cloud stand-in on 127.0.0.1, prints its origin and runs until
// SIGTERM or SIGINT.
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "zevaved_testsupport/cloud_standin.h"

namespace {

int usage() {
  std::cerr << "usage: zevaved-cloud-standin [--port N] [--configuration FILE]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  zevaved_testsupport::StandInOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) return usage();
    const std::string value = argv[++i];
    if (arg == "--port") {
      try {
        const unsigned long port = std::stoul(value);
        if (port > 65535) return usage();
        options.port = static_cast<std::uint16_t>(port);
      } catch (...) {
        return usage();
      }
    } else if (arg == "--configuration") {
      std::ifstream in(value, std::ios::binary);
      if (!in) {
        std::cerr << "zevaved-cloud-standin: cannot read " << value << "\n";
        return 1;
      }
      std::ostringstream text;
      text << in.rdbuf();
      options.configuration = text.str();
    } else {
      return usage();
    }
  }

  // The server's threads inherit the blocked set; only sigwait sees the signals.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  auto standin = zevaved_testsupport::CloudStandIn::start(options);
  if (!standin) {
    std::cerr << "zevaved-cloud-standin: " << standin.error() << "\n";
    return 1;
  }
  std::cout << (*standin)->origin() << std::endl;
  int signal = 0;
  sigwait(&stop, &signal);
  return 0;
}
