// The cryptographic library that SHA-256, random bytes and TLS rest on.
#pragma once

namespace korvane {

// Starts it as this build needs it, before anything else can start it
// otherwise; the process's set-up calls it first thing.
void startCryptoLibrary();

}  // namespace korvane
