// Nothing here matches the Python rules: this file is left alone.
#include <cstdio>

int main() { std::puts("native"); }
