/*
 * Hands the command line to TarvoEntry::main, whose result becomes the exit code.
 */
#include "App/TarvoEntry.h"

int main(int argc, char** argv)
{
    return tarvo::TarvoEntry::main(argc, argv);
}
