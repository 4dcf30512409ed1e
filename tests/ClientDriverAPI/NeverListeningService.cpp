// A service program that never listens: copied into a scratch directory as
// "OstrilanDriver.exe", it is what a connect starts there and then waits for
// in vain. Each start adds a line to "starts.log" in the current directory,
// so that a test can count the starts; the program ends at once.
#include <fstream>

int main() {
    std::ofstream("starts.log", std::ios::app) << "started\n";
    return 0;
}
