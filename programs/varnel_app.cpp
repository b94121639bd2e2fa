#include <cstdio>

int main() {
  std::fputs("varnel_app: the application is not wired yet\n", stderr);
  return 1;
}
