// Does nothing: its run time is a program's start-up and exit alone, which
// under wine is wine's own cost (bench/windows_vs_linux.sh).
int main() { return 0; }
