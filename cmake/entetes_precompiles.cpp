// Carries the shared precompiled headers (see CMakeLists.txt); compiles to nothing.
