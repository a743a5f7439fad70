// Runs the registered test class named by the first argument (the CTest test
// of that class), or every class in turn; further arguments go to QTest.
#include <QCoreApplication>
#ifdef RUROZ_TEST_WIDGETS
#include <QApplication>
#endif
#include <QTest>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "qtest_main.h"
#include "zevaved_testsupport/private_home.h"

namespace ruroz_test {
namespace {
std::map<std::string, Factory>& registry() {
  static std::map<std::string, Factory> all;
  return all;
}
}  // namespace

bool add(const char* name, Factory factory) {
  registry().emplace(name, std::move(factory));
  return true;
}
}  // namespace ruroz_test

int main(int argc, char** argv) {
  // Before Qt reads the environment: no test may reach the real user's home,
  // Qt's own settings (a file dialog's history) included.
  const zevaved_testsupport::PrivateHome home;
  if (home.path().empty()) {
    std::fprintf(stderr, "cannot make the tests' own home folder\n");
    return 1;
  }
#ifdef RUROZ_TEST_WIDGETS
  QApplication app(argc, argv);
#else
  QCoreApplication app(argc, argv);
#endif
  auto& all = ruroz_test::registry();
  std::vector<std::string> names;
  std::vector<char*> rest{argv[0]};
  int first = 1;
  if (argc > 1 && all.contains(argv[1])) {
    names.push_back(argv[1]);
    first = 2;
  } else {
    for (const auto& [name, _] : all) names.push_back(name);
  }
  for (int i = first; i < argc; ++i) rest.push_back(argv[i]);
  int failed = 0;
  for (const auto& name : names) {
    auto test = all.at(name)();
    failed += QTest::qExec(test.get(), static_cast<int>(rest.size()), rest.data()) != 0 ? 1 : 0;
  }
  return failed == 0 ? 0 : 1;
}
