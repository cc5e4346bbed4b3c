// brevanto-reader: reads Excel and Access files for the program in a process of its own, so that
// a damaged file that makes a reading library fault or loop ends only this process. It runs the
// one job named on its command line; see sources/Isolated.h.

#include "sources/Isolated.h"

int main(int argc, char** argv)
{
    registerSourceJobs();
    return readerMain(argc, argv);
}
