#pragma once

#include "projects/AppSettings.h"
#include "sources/RecordSource.h"

// What the record sources take from the settings: the ODBC driver of SQL Server sources and the
// code page of Access 97 databases. Every reader of a mailing's records uses the same, so the run,
// its resume check, the preview and the failed export read the records alike.
inline SourceSettings sourceSettingsOf(const AppSettings& settings)
{
    SourceSettings source;
    source.odbcDriver = settings.odbcDriver;
    source.accessCodePage = settings.accessCodePage;
    return source;
}
