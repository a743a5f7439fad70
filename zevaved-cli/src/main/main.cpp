#include <cstdio>

int main(int argc, char** argv) {
  std::printf("zevaved %s\n", ZEVAVED_VERSION);
  return 0;
}
