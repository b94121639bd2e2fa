#include <cstdio>

int main() {
  std::fputs("varnel: the command line is not wired yet\n", stderr);
  return 1;
}
