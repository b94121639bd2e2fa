/*
 * Runs the command line on the light ports, with the account status and sign-out entries set to
 * the stored snapshot's functions.
 */
#include <cstdio>

#include "src/account/account_snapshot.h"
#include "src/cli/cli.h"
#include "src/cli/cli_exec.h"

int main(int argc, char** argv) {
  varnel::CliPorts ports = varnel::light_cli_ports();
  ports.account_status = varnel::account::stored_account_view;
  ports.clear_account = varnel::account::clear_stored_account;
  const int code = varnel::cli_main(varnel::cli_args_from_argv(argc, argv), ports);
  std::fflush(stdout);
  return code;
}
