#include "src/app/lib.h"

int main() { return varnel::run(); }
