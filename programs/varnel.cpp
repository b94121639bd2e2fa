#include <cstdio>

#include "src/cli/cli.h"
#include "src/cli/cli_exec.h"

int main(int argc, char** argv) {
  const int code = varnel::cli_main(varnel::cli_args_from_argv(argc, argv), varnel::light_cli_ports());
  std::fflush(stdout);
  return code;
}
