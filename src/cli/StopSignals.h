#pragma once

class SendRun;

// While a run goes on, Ctrl-C and SIGTERM ask it to stop after the record under way, so the logs
// are closed properly. The handler is taken back after one use: a second Ctrl-C ends the program
// at once, for the user who cannot wait for a slow server. One at a time per process.
class StopOnSignals
{
public:
    explicit StopOnSignals(SendRun& run);
    ~StopOnSignals();
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;

private:
    struct Saved;
    Saved* m_saved;
};
