// The precompiled header the test programs share is built with this file's flags (cmake/Velkoran.cmake).
