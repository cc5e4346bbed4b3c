/*
 * Has the Excel and Access backends register their reader jobs.
 */
#include "Isolated.h"
#include "SourceBackend.h"

void registerSourceJobs()
{
    backend::registerExcelJobs();
    backend::registerAccessJobs();
}
