// Carries the test programs' shared precompiled headers: a test program without tests, never run.
