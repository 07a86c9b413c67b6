#include "base/prelude.hpp"

int main() { return 0; }
