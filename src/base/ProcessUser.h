#pragma once

// True when the program runs with the system's administrator rights (root), where some components
// (the HTML view's sandbox) refuse to start unless told otherwise.
bool runningAsSuperuser();
