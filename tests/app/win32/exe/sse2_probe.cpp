/* A program with SSE2 arithmetic outside any kernel, which the CPU floor check
   must refuse. */
#include <cstdlib>

__attribute__((noinline)) double scaled(double x) { return x * 1.5 + 0.25; }

int main(int argc, char** argv) { return (int)scaled(argc > 1 ? std::atof(argv[1]) : 1.0); }
