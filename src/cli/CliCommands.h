#pragma once

struct CliContext;

// The commands of brevanto-cli, one function each; Cli.cpp lists them in its command table.
int runValidate(CliContext& ctx);
int runSend(CliContext& ctx);
int runTestSend(CliContext& ctx);
int runList(CliContext& ctx);
int runPreview(CliContext& ctx);
int runFailed(CliContext& ctx);
