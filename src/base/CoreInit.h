#pragma once

// Sets up the libraries the core uses (GMime, libsodium) once per process.
// Safe to call more than once and from any thread.
void initCore();
