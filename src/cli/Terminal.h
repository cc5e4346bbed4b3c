#pragma once

// Whether the file with this handle (0 standard input, 1 output, 2 error) is a terminal a person
// can answer at.
bool isTerminal(int handle);
