#include "src/lib.h"

int main() { return varnel::run(); }
