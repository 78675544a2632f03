/*
 * Starts the program by passing its arguments to runApplication, whose result becomes the exit
 * status.
 */
#include "app/startup.h"

int main(int argc, char** argv) {
    return vimbrel::runApplication(argc, argv);
}
