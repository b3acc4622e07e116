/*
 * Passes the command line to RunPelloranti, whose result becomes the exit code.
 */
#include "StartUp.h"

int main(int argc, char *argv[])
{
    return RunPelloranti(argc, argv);
}
